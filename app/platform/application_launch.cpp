/*
 * Starts the application as a detached process with posix_spawn, and words the message for when it
 * ends at once. launchDetached opens the log, rotating it once it passes kLaunchLogBytes, or falls
 * back to /dev/null. It wires the standard streams, closes every other descriptor, starts a new
 * session with default signal handling and an empty mask, and runs the child in the home folder. A
 * log that can't be opened does not stop the start; its problem is carried in the returned
 * StartedProcess. FileActions and Attributes tie the init and destroy of the spawn structures to
 * scope, and launchEndedText builds the text shown when the process has ended.
 */
#include "platform/application_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/app_folders.hpp"
#include "platform/file_access.hpp"
#include "platform/session_environment.hpp"

namespace inkwarden {
namespace {

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    // Copying is deleted because two copies would destroy the same spawn structure twice.
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() noexcept { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class Attributes {
public:
    Attributes() { posix_spawnattr_init(&attributes_); }
    ~Attributes() { posix_spawnattr_destroy(&attributes_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    posix_spawnattr_t* get() noexcept { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Unlike AppFolders::home, this demands an absolute path to an existing directory and otherwise
// gives "/", since a chdir action that fails makes the spawn itself fail.
std::filesystem::path homeFolder() {
    const char* home = std::getenv("HOME");
    std::error_code error;
    if (home && *home == '/' && std::filesystem::is_directory(home, error)) return home;
    return "/";
}

void check(int result, const char* what) {
    // posix_spawn functions return the error number instead of setting errno, so `result` goes
    // straight into system_error.
    if (result != 0) throw std::system_error(result, std::generic_category(), what);
}

/// The log opened for appending, moved aside first when it has grown past its cap; none, with
/// `problem` saying why, when it cannot be.
Descriptor openLog(const std::filesystem::path& log, std::string& problem) {
    struct stat status {};
    // A regular file larger than kLaunchLogBytes is renamed to "<log>.1", replacing any older one,
    // so at most two generations remain.
    if (::lstat(log.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uintmax_t>(status.st_size) > kLaunchLogBytes) {
        auto older = log;
        older += ".1";
        ::rename(log.c_str(), older.c_str());
    }
    // O_NOFOLLOW refuses a link at the log's name, and O_NONBLOCK keeps open from waiting on a
    // FIFO placed there, which the fstat check then rejects. O_CLOEXEC does not affect the child,
    // which gets its own copies through dup2.
    Descriptor file(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (file.get() < 0) {
        problem = pathFailureText(log, errno);
    } else if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = log.string() + " is no regular file: remove it";
        return Descriptor(-1);
    }
    return file;
}

}  // namespace

std::filesystem::path applicationLaunchLog() {
    return AppFolders::runtime() / "inkwarden.log";
}

bool StartedProcess::hasEnded() const noexcept {
    int status = 0;
    const pid_t waited = ::waitpid(pid_, &status, WNOHANG);
    // WNOHANG polls without blocking. ECHILD also counts as ended, for a child that has already
    // been reaped.
    return waited == pid_ || (waited < 0 && errno == ECHILD);
}

StartedProcess launchDetached(const std::filesystem::path& executable, const std::vector<std::string>& environment,
                              const std::filesystem::path& log) {
    FileActions actions;
    std::string logProblem;
    Descriptor output(-1);
    // An empty log path sends output to /dev/null without recording a problem.
    if (!log.empty()) {
        std::string problem;
        output = openLog(log, problem);
        if (output.get() < 0) logProblem = problem;
    }
    check(posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0), "posix_spawn");
    if (output.get() >= 0) {
        check(posix_spawn_file_actions_adddup2(actions.get(), output.get(), STDOUT_FILENO), "posix_spawn");
        check(posix_spawn_file_actions_adddup2(actions.get(), output.get(), STDERR_FILENO), "posix_spawn");
    } else {
        check(posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0), "posix_spawn");
        check(posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0), "posix_spawn");
    }
    // Every descriptor above stderr is closed in the child, including the log's own after the
    // dup2, so only the three standard streams pass on.
    check(posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1), "posix_spawn");

    // The caller may ignore SIGPIPE and SIGCHLD or block signals; the new process starts with the
    // defaults.
    Attributes attributes;
    sigset_t none;
    sigemptyset(&none);
    sigset_t reset;
    sigemptyset(&reset);
    sigaddset(&reset, SIGPIPE);
    sigaddset(&reset, SIGCHLD);
    check(posix_spawnattr_setsigmask(attributes.get(), &none), "posix_spawn");
    check(posix_spawnattr_setsigdefault(attributes.get(), &reset), "posix_spawn");
    // SETSID makes the child lead a new session, detached from the starter's process group and
    // controlling terminal.
    check(posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
          "posix_spawn");

    // Started through the file the link names, so that the process carries the program's own
    // name (ps, top and pkill read it from the file started), not the link's ("exe").
    std::error_code ignored;
    auto program = std::filesystem::canonical(executable, ignored);
    // When the link can't be resolved, the path as given is used.
    if (ignored) program = executable;
    std::string name = program.string();
    // argv holds only the program path. `name` must outlive the spawn call, since `arguments`
    // points into it.
    char* arguments[] = {name.data(), nullptr};

    // In the home folder: the starter's working folder (an AI client's project) is none of its
    // business, and keeping it busy would stop that folder from being unmounted.
    const auto folder = homeFolder();
    check(posix_spawn_file_actions_addchdir_np(actions.get(), folder.c_str()), "posix_spawn");

    // A local copy lets data() give the mutable char* that the envp array needs, ended by nullptr.
    std::vector<std::string> entries = environment;
    std::vector<char*> pointers;
    for (auto& entry : entries) pointers.push_back(entry.data());
    pointers.push_back(nullptr);

    pid_t child = 0;
    check(posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), arguments, pointers.data()),
          "The application couldn't be started");
    return StartedProcess(child, std::move(logProblem));
}

std::string launchEndedText(const SessionEnvironment& environment, const std::filesystem::path& log,
                            const std::string& logProblem) {
    std::string untrusted;
    if (environment.notImported)
        untrusted =
            "your desktop session wasn't looked up, as no session folder can be trusted: " + *environment.notImported;
    // A missing display is reported on its own, with the untrusted-session reason folded into its
    // wording.
    if (!hasDisplay(environment.variables)) {
        const auto where = untrusted.empty() ? "set, here or in your desktop session" : "set here, and " + untrusted;
        return "Inkwarden found no display to show its windows on: neither DISPLAY nor WAYLAND_DISPLAY is " + where +
               ". Start Inkwarden from the application menu once; your AI then reaches it.";
    }
    std::string text = "Inkwarden ended right after it was started";
    if (!untrusted.empty()) text += " (" + untrusted + ")";
    // The text either points to the log or says why the output wasn't kept.
    text += logProblem.empty() ? "; its log is " + log.string() : ", and its output couldn't be kept: " + logProblem;
    return text + ". Start Inkwarden from the application menu once to see why.";
}

}  // namespace inkwarden
