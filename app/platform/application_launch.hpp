#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/session_environment.hpp"

namespace inkwarden {

/// A process `launchDetached` started.
class StartedProcess {
public:
    explicit StartedProcess(pid_t pid, std::string logProblem = {}) noexcept
        : pid_(pid), logProblem_(std::move(logProblem)) {}

    pid_t pid() const noexcept { return pid_; }

    /// Whether it has ended; reaps it then. Also true once the system reaped it by itself (where
    /// the caller ignores SIGCHLD).
    bool hasEnded() const noexcept;

    /// Why its output could not go into the log it was given (it went to /dev/null); empty when
    /// it went there, or when it was given none.
    const std::string& logProblem() const noexcept { return logProblem_; }

private:
    pid_t pid_;
    std::string logProblem_;
};

/// The most a start log keeps: a longer one is moved to "<log>.1" (replacing the one before)
/// when the next start opens it, so the two never hold much more than twice this.
inline constexpr std::uintmax_t kLaunchLogBytes = 256 * 1024;

/// Where a started application's output goes: "inkwarden.log" in the private folder
/// (AppFolders::runtime). Throws std::system_error, saying why, when there is no private folder.
std::filesystem::path applicationLaunchLog();

/// Starts `executable` with no arguments as a process of its own: a link such as /proc/self/exe
/// resolved to the file it names (whose path is also the program's name), in the user's home
/// folder, in a new session (no terminal, no signals of the starter's process group), standard
/// input on /dev/null, its output appended to `log` (made 0600, never through a link; /dev/null
/// when `log` is empty or cannot be opened, see `StartedProcess::logProblem`) and no other
/// descriptor of the caller, so it never writes into a pipe
/// the caller shares with its client. `environment` ("NAME=value" entries) is its environment.
/// Does not wait for it. Throws std::system_error when it cannot be started.
StartedProcess launchDetached(const std::filesystem::path& executable, const std::vector<std::string>& environment,
                              const std::filesystem::path& log);

/// Why a started application ended before it answered, for its starter to pass on: with no
/// display in `environment`, that one is missing (and why the desktop session was not looked up,
/// when it was not); otherwise where its `log` is, or why its output could not be kept
/// (`logProblem`, when not empty). Each says what to do: start it once from the application menu,
/// in the desktop session.
std::string launchEndedText(const SessionEnvironment& environment, const std::filesystem::path& log,
                            const std::string& logProblem = {});

}  // namespace inkwarden
