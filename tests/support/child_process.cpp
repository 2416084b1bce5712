/*
 * Starts and tracks child processes for tests. A ChildProcess comes from posix_spawn, from fork
 * running a function, or from adopting a pid that /proc shows as this process's child; each holds
 * a pidfd, so waiting, signalling and reaping go through the descriptor rather than the pid.
 * Destroying or move-assigning one ends its child, SIGTERM first and then SIGKILL, and closes the
 * descriptor. ChildReaper makes this process a subreaper and ends, when it goes, each child whose
 * environment holds its random mark.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

/// What /proc/`pid`/`name` holds; none when it cannot be opened. A process that ends while its
/// file is read makes the read fail (ESRCH): what was read by then is given.
std::optional<std::string> readProcess(pid_t pid, const char* name) {
    const auto path = "/proc/" + std::to_string(pid) + "/" + name;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const auto got = ::read(file, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Zero is the end of the file; any other error stops the loop with the bytes read so far.
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(file);
    return text;
}

/// The parent of `pid` as /proc tells it; -1 when it is gone or unreadable.
pid_t parentOf(pid_t pid) {
    const std::string text = readProcess(pid, "stat").value_or("");
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, the last ')' ends it.
    const auto end = text.rfind(')');
    if (end == std::string::npos) return -1;
    char state = 0;
    pid_t parent = -1;
    // Reading starts after the last ')': for "42 (a) b) S 7 ..." that is the second one, and
    // sscanf reads 'S' and 7.
    if (std::sscanf(text.c_str() + end + 1, " %c %d", &state, &parent) != 2) return -1;
    return parent;
}

bool environmentHolds(pid_t pid, const std::string& entry) {
    // A process in the middle of an exec shows no environment for a moment: asked again.
    std::string text;
    // Up to 200 reads about 1 ms apart; a /proc entry that cannot be opened means the process is
    // gone and gives false at once.
    for (int attempt = 0; attempt < 200 && text.empty(); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto read = readProcess(pid, "environ");
        if (!read) return false;
        text = std::move(*read);
    }
    for (std::size_t start = 0; start < text.size();) {
        // Entries are NUL-separated; the last may lack its NUL, hence the min with the size. Only
        // a whole entry equal to the mark counts, not one it merely begins.
        const auto end = std::min(text.find('\0', start), text.size());
        if (text.compare(start, end - start, entry) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string describe(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// Owns a posix_spawn file-actions list so it is destroyed on every return of the spawning
// constructor.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() noexcept { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

/// Exit status as a shell gives it: the code, or 128 plus the ending signal.
int statusOf(const siginfo_t& info) {
    // For example exit(3) gives 3 and a kill by signal 9 gives 137.
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

}  // namespace

ChildProcess::ChildProcess(const Options& options) {
    if (options.arguments.empty()) {
        failure_ = "nothing to start";
        return;
    }
    // The strings are copied so argv and envp point at writable buffers that last through the
    // spawn.
    std::vector<std::string> arguments = options.arguments;
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    if (options.environment) environment = *options.environment;
    else
        for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    SpawnActions actions;
    bool inputGiven = false;
    // Each pair names the child's descriptor first and ours second; ours is duplicated onto it in
    // the child.
    for (const auto& [theirs, ours] : options.descriptors) {
        posix_spawn_file_actions_adddup2(actions.get(), ours, theirs);
        inputGiven = inputGiven || theirs == STDIN_FILENO;
    }
    // Unless the caller gives one, standard input reads /dev/null instead of being shared with
    // this process.
    if (!inputGiven) posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!options.output.empty()) {
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, options.output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The order matters: this dup2 copies the file just opened on standard output, so both
        // streams go into that file.
        posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = -1;
    // The exec's own failure (a missing program) comes back here too: nothing was started then.
    if (const int error = posix_spawn(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data()); error != 0) {
        failure_ = describe(("could not start " + options.arguments[0]).c_str(), error);
        return;
    }
    *this = own(pid);
}

ChildProcess ChildProcess::fork(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        ChildProcess none;
        none.failure_ = describe("fork", errno);
        return none;
    }
    // Only _exit follows the body in the child, so the parent's copied destructors and exit
    // handlers never run there; an exception gives code 127.
    if (pid == 0) {
        int code = 127;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    return own(pid);
}

ChildProcess ChildProcess::own(pid_t pid) {
    auto child = adopt(pid);
    // A child that cannot be held is killed and reaped here, so no untracked process is left
    // behind.
    if (!child.started()) {
        // Just started and not yet waited for, so the pid is still this child's.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return child;
}

ChildProcess ChildProcess::adopt(pid_t pid) {
    ChildProcess none;
    if (pid <= 0) {
        none.failure_ = "no process " + std::to_string(pid);
        return none;
    }
    // The pidfd stays tied to this one process even if its pid is later reused.
    const int descriptor = ::pidfd_open(pid, 0);
    if (descriptor < 0) {
        none.failure_ = describe(("pidfd_open " + std::to_string(pid)).c_str(), errno);
        return none;
    }
    // Still there after its parent was read: the process read is the one the descriptor holds.
    const bool ours = parentOf(pid) == ::getpid() && ::pidfd_send_signal(descriptor, 0, nullptr, 0) == 0;
    if (!ours) {
        ::close(descriptor);
        none.failure_ = "process " + std::to_string(pid) + " is no child of this process";
        return none;
    }
    return ChildProcess(pid, descriptor);
}

ChildProcess::~ChildProcess() {
    end();
    release();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      failure_(std::move(other.failure_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held before is ended and its descriptor closed before the other's are taken
        // over.
        end();
        release();
        pid_ = std::exchange(other.pid_, -1);
        descriptor_ = std::exchange(other.descriptor_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
        failure_ = std::move(other.failure_);
    }
    return *this;
}

void ChildProcess::release() noexcept {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (!started() || status_) return status_;
    pollfd ended{descriptor_, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A pidfd turns readable when its process exits; the time left is worked out again after
        // each interrupt and never goes below zero.
        const int ready = ::poll(&ended, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (ready == 1) break;
        // A timeout, or any error but an interrupt, gives nothing and leaves the child unreaped.
        if (ready == 0 || errno != EINTR) return std::nullopt;
    }
    siginfo_t info{};
    // waitid reaps the child, so its status is kept and given by every later call.
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(descriptor_), &info, WEXITED) == 0) {
        status_ = statusOf(info);
    } else if (errno == ECHILD) {
        status_ = -1;  // reaped by other code (or by the system, where SIGCHLD is ignored)
    }
    return status_;
}

bool ChildProcess::signal(int signal) {
    if (!started() || status_) return false;
    return ::pidfd_send_signal(descriptor_, signal, nullptr, 0) == 0;
}

// For example, with a 500 ms grace a child that ignores SIGTERM is killed after about 500 ms, then
// waited on for up to 20 s.
std::optional<int> ChildProcess::end(std::chrono::milliseconds grace) {
    if (!started() || status_) return status_;
    signal(SIGTERM);
    if (auto status = wait(grace)) return status;
    signal(SIGKILL);
    return wait(std::chrono::seconds(20));
}

ChildReaper::ChildReaper() {
    int was = 0;
    ::prctl(PR_GET_CHILD_SUBREAPER, &was, 0, 0, 0);
    wasReaper_ = was != 0;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    std::random_device random;
    // Two random numbers make it unlikely that another run's processes carry the same mark.
    mark_ = "INKWARDEN_TEST_MARK=" + std::to_string(random()) + std::to_string(random());
}

ChildReaper::~ChildReaper() {
    for (auto& child : adopted()) child.end();
    ::prctl(PR_SET_CHILD_SUBREAPER, wasReaper_ ? 1 : 0, 0, 0, 0);
}

std::vector<ChildProcess> ChildReaper::adopted() const {
    std::vector<ChildProcess> children;
    std::error_code unreadable;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", unreadable)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        // A process must have this one as parent and carry the mark, so children started without
        // the mark are left alone.
        if (parentOf(pid) != ::getpid() || !environmentHolds(pid, mark_)) continue;
        if (auto child = ChildProcess::adopt(pid); child.started()) children.push_back(std::move(child));
    }
    return children;
}

}  // namespace testing_support
