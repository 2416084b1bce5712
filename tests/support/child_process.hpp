#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

/// A process this test owns: one it started, forked, or is the parent of. It is signalled only
/// through a descriptor of the process itself (never by a pid that may have gone to another
/// process), and ended and reaped when the object goes, on every path out of a test.
///
/// Runs as root in CI: a start that failed leaves nothing to signal, and `signal` reaches no
/// process but this one.
class ChildProcess {
public:
    /// What to start.
    struct Options {
        /// The program's path first (not looked up on PATH), then its arguments.
        std::vector<std::string> arguments{};
        /// "NAME=value" entries; this process's own environment when none.
        std::optional<std::vector<std::string>> environment{};
        /// Descriptors of this process the child gets as its own, as {child's number, ours}.
        /// Standard input not named here is /dev/null.
        std::vector<std::pair<int, int>> descriptors{};
        /// A file (created or emptied) that takes standard output and standard error when not
        /// empty.
        std::filesystem::path output{};
    };

    /// None: `started()` is false and there is nothing to end.
    ChildProcess() = default;
    /// Starts `options.arguments`; `started()` says whether it did and `failure()` why not.
    explicit ChildProcess(const Options& options);
    /// Forks a child that runs `body` and leaves with what it returns, through _exit on every
    /// path: an exception leaves with 127, and no test code runs after it in the child. What the
    /// body checks it reports through that status, as the child's gtest results are lost.
    static ChildProcess fork(const std::function<int()>& body);
    /// Takes over a process that this one is the parent of, though other code started it (the
    /// code under test, or a process a `ChildReaper` adopted). Not started when `pid` is no
    /// child of this process.
    static ChildProcess adopt(pid_t pid);

    /// Ends and reaps it (`end`).
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const noexcept { return pid_ > 0; }
    /// Why it did not start; empty when it did.
    const std::string& failure() const noexcept { return failure_; }
    /// Its process id while started, for looking it up in /proc; never to signal it by.
    pid_t pid() const noexcept { return pid_; }

    /// Waits at most `limit` for it to end, and reaps it. Its exit status (the code it left with,
    /// or 128 plus the signal that ended it; -1 when other code reaped it first); none while it
    /// runs or when it never started.
    std::optional<int> wait(std::chrono::milliseconds limit);
    /// Whether it was started and has not ended.
    bool running() { return started() && !wait(std::chrono::milliseconds(0)); }
    /// Sends `signal` to it; false once it has been reaped (by anyone) or when it never started.
    bool signal(int signal);
    /// SIGTERM, `grace` to leave, then SIGKILL; reaps it. Its exit status as `wait` gives it;
    /// none when it never started.
    std::optional<int> end(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    ChildProcess(pid_t pid, int descriptor) noexcept : pid_(pid), descriptor_(descriptor) {}
    /// Takes over `pid`, just started by this process; kills and reaps it when it cannot.
    static ChildProcess own(pid_t pid);
    void release() noexcept;

    pid_t pid_ = -1;
    int descriptor_ = -1;  // the process's own descriptor (pidfd)
    std::optional<int> status_;
    std::string failure_;
};

/// While it lives, this process adopts the orphans of the processes it starts (a subreaper):
/// what a started relay starts in turn becomes this process's child once the relay has ended,
/// and so can be reaped and signalled without a pid that may belong to another process. Give
/// `mark()` to the environment of what is started; on the way out, every child carrying it is
/// ended.
class ChildReaper {
public:
    ChildReaper();
    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    /// The environment entry ("INKWARDEN_TEST_MARK=<random>") that tells this test's processes
    /// from any other's.
    const std::string& mark() const noexcept { return mark_; }
    /// This process's children whose environment holds the mark now, taken over.
    std::vector<ChildProcess> adopted() const;

private:
    std::string mark_;
    bool wasReaper_ = false;
};

}  // namespace testing_support
