#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temporary_folder.hpp"

extern char** environ;

namespace testing_support {
namespace {

using namespace std::chrono_literals;

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

/// A child of this test's own that must outlive what a test does to others.
ChildProcess bystander() {
    return ChildProcess({.arguments = {"/bin/sleep", "60"}});
}

/// A shell line's first line of output, read from `fd` (bounded by the pipe's writer ending).
std::string firstLine(int fd) {
    std::string line;
    char byte;
    while (::read(fd, &byte, 1) == 1 && byte != '\n') line += byte;
    return line;
}

// As root, a start that failed must signal nothing: kill(-1) would end every process of the
// machine, and this test's bystander with them.
TEST(ChildProcessTest, AProgramThatDoesNotExistStartsNothingAndSignalsNothing) {
    auto alive = bystander();
    ASSERT_TRUE(alive.started()) << alive.failure();
    {
        ChildProcess missing({.arguments = {"/nonexistent/inkwarden"}});
        EXPECT_FALSE(missing.started());
        EXPECT_EQ(missing.failure(), "could not start /nonexistent/inkwarden: No such file or directory");
        EXPECT_LE(missing.pid(), 0);
        EXPECT_FALSE(missing.signal(SIGTERM));
        EXPECT_FALSE(missing.running());
        EXPECT_EQ(missing.wait(10ms), std::nullopt);
        EXPECT_EQ(missing.end(), std::nullopt);
    }
    EXPECT_FALSE(ChildProcess({.arguments = {}}).started());
    EXPECT_TRUE(alive.running()) << "a failed start signalled another process";
    EXPECT_EQ(alive.end(), 128 + SIGTERM);
}

TEST(ChildProcessTest, GivesTheExitStatusAndWhatTheProgramWrote) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::vector<std::string>> environment;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {"exit code", "echo out; echo err >&2; exit 3", std::nullopt, 3, "out\nerr\n"},
        {"ended by a signal", "kill -KILL $$", std::nullopt, 128 + SIGKILL, ""},
        {"its own environment", "echo \"$ONLY\" \"${HOME-unset}\"", std::vector<std::string>{"ONLY=this"}, 0, "this unset\n"},
        {"this process's environment", "echo \"${INKWARDEN_CHILD_TEST-unset}\"", std::nullopt, 0, "given\n"},
        {"input is /dev/null", "cat; echo end", std::nullopt, 0, "end\n"},
    };
    ScopedEnvironment given("INKWARDEN_CHILD_TEST", "given");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child({.arguments = {"/bin/sh", "-c", c.line}, .environment = c.environment, .output = folder / "out"});
        ASSERT_TRUE(child.started()) << child.failure();
        EXPECT_EQ(child.wait(20s), c.status);
        EXPECT_EQ(contents(folder / "out"), c.output);
        EXPECT_FALSE(child.running());
        EXPECT_FALSE(child.signal(SIGTERM)) << "reaped: nothing left to signal";
        EXPECT_EQ(child.end(), c.status) << "ends once";
    }
}

TEST(ChildProcessTest, HandsOnDescriptors) {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ChildProcess child({.arguments = {"/bin/sh", "-c", "read line; echo \"got $line\""},
                        .descriptors = {{STDIN_FILENO, in[0]}, {STDOUT_FILENO, out[1]}}});
    ::close(in[0]);
    ::close(out[1]);
    ASSERT_TRUE(child.started()) << child.failure();
    ASSERT_EQ(::write(in[1], "x\n", 2), 2);
    EXPECT_EQ(firstLine(out[0]), "got x");
    EXPECT_EQ(child.wait(20s), 0);
    ::close(in[1]);
    ::close(out[0]);
}

// A child that does not leave on SIGTERM is killed after the grace; a running child is ended and
// reaped when the object goes, as on a test's early return.
TEST(ChildProcessTest, EndsWithTermThenKillAndOnEveryWayOut) {
    struct Case {
        const char* name;
        std::string line;
        int status;
    };
    const Case cases[] = {
        {"leaves on SIGTERM", "echo ready; exec sleep 60", 128 + SIGTERM},
        {"ignores SIGTERM", "trap '' TERM; echo ready; exec sleep 60", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ChildProcess child({.arguments = {"/bin/sh", "-c", c.line}, .descriptors = {{STDOUT_FILENO, out[1]}}});
        ::close(out[1]);
        ASSERT_TRUE(child.started()) << child.failure();
        EXPECT_EQ(firstLine(out[0]), "ready");  // its trap is set
        EXPECT_EQ(child.wait(20ms), std::nullopt) << "still running";
        EXPECT_EQ(child.end(100ms), c.status);
        ::close(out[0]);
    }

    pid_t pid = -1;
    {
        auto child = bystander();
        ASSERT_TRUE(child.started()) << child.failure();
        pid = child.pid();
        ASSERT_TRUE(ChildProcess::adopt(pid).started());  // taken over and ended again at once
    }
    EXPECT_FALSE(ChildProcess::adopt(pid).started()) << "still a child of this process";
}

// A forked child leaves with its body's result and runs no test code after it, even when the
// body throws.
TEST(ChildProcessTest, AForkedChildLeavesThroughItsBodyOnEveryPath) {
    struct Case {
        const char* name;
        std::function<int()> body;
        int status;
    };
    const Case cases[] = {
        {"returns", [] { return 7; }, 7},
        {"throws", []() -> int { throw std::runtime_error("in the child"); }, 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        auto child = ChildProcess::fork([&] {
            const int status = c.body();
            [[maybe_unused]] auto written = ::write(out[1], "after\n", 6);
            return status;
        });
        ::close(out[1]);
        ASSERT_TRUE(child.started()) << child.failure();
        EXPECT_EQ(child.wait(20s), c.status);
        EXPECT_EQ(firstLine(out[0]), c.status == 127 ? "" : "after");
        ::close(out[0]);
    }
}

TEST(ChildProcessTest, TakesOverOnlyItsOwnChildren) {
    // Not children of this process: its parent, init, and no process at all.
    for (const pid_t other : {::getppid(), pid_t{1}, pid_t{0}, pid_t{-1}}) {
        SCOPED_TRACE(other);
        auto taken = ChildProcess::adopt(other);
        EXPECT_FALSE(taken.started());
        EXPECT_FALSE(taken.signal(0));
    }

    // Started by other code, as the code under test starts the application.
    std::string program = "/bin/sleep", seconds = "60";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    auto child = ChildProcess::adopt(pid);
    ASSERT_TRUE(child.started()) << child.failure();
    EXPECT_EQ(child.end(), 128 + SIGTERM);

    // Reaped by that other code first: the pid may be another process's by now.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    auto reapedElsewhere = ChildProcess::adopt(pid);
    ASSERT_TRUE(reapedElsewhere.started());
    ASSERT_EQ(::kill(pid, SIGKILL), 0);  // not yet waited for: still this test's child
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    EXPECT_FALSE(reapedElsewhere.signal(SIGTERM));
    EXPECT_EQ(reapedElsewhere.wait(20s), -1);
}

// What a child starts and leaves behind becomes this process's child, so it can be ended without
// signalling a pid that may be another's; only processes with the mark are taken.
TEST(ChildReaperTest, AdoptsWhatItsChildrenLeaveBehindAndEndsItOnTheWayOut) {
    TemporaryFolder folder;
    // A shell that starts a sleep and leaves at once, naming it.
    auto leaveOrphan = [&](std::vector<std::string> environment, const char* seconds = "60") {
        environment.push_back(std::string("SECONDS_LEFT=") + seconds);
        ChildProcess parent({.arguments = {"/bin/sh", "-c", "/bin/sleep \"$SECONDS_LEFT\" & echo $!"}, .environment = environment,
                             .output = folder / "orphan"});
        EXPECT_EQ(parent.wait(20s), 0);
        return static_cast<pid_t>(std::stoi("0" + contents(folder / "orphan")));
    };
    pid_t kept = -1;
    {
        ChildReaper reaper;
        const pid_t orphan = leaveOrphan({reaper.mark()});
        ASSERT_GT(orphan, 0);
        const pid_t unmarked = leaveOrphan({"INKWARDEN_TEST_MARK=another"});
        ASSERT_GT(unmarked, 0);
        auto unmarkedChild = ChildProcess::adopt(unmarked);
        EXPECT_TRUE(unmarkedChild.started()) << "adopted by this process";

        auto adopted = reaper.adopted();
        ASSERT_EQ(adopted.size(), 1u);
        EXPECT_EQ(adopted[0].pid(), orphan);
        EXPECT_EQ(adopted[0].end(), 128 + SIGTERM);
        EXPECT_TRUE(reaper.adopted().empty());

        kept = leaveOrphan({reaper.mark()});
        ASSERT_GT(kept, 0);
    }
    EXPECT_FALSE(ChildProcess::adopt(kept).started()) << "left running by the reaper";

    // No longer a reaper: an orphan goes to the system (and soon leaves by itself), which is this
    // process only when it is the first of its PID namespace; it then ends and reaps it here.
    const pid_t away = leaveOrphan({}, "2");
    ASSERT_GT(away, 0);
    EXPECT_EQ(ChildProcess::adopt(away).started(), ::getpid() == 1);
}

}  // namespace
}  // namespace testing_support
