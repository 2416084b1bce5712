#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace inkwarden {

/// A process `launchDetached` started.
class StartedProcess {
public:
    explicit StartedProcess(pid_t pid) noexcept : pid_(pid) {}

    pid_t pid() const noexcept { return pid_; }

    /// Whether it has ended; reaps it then. Also true once the system reaped it by itself (where
    /// the caller ignores SIGCHLD).
    bool hasEnded() const noexcept;

private:
    pid_t pid_;
};

/// The most a start log keeps: a longer one is moved to "<log>.1" (replacing the one before)
/// when the next start opens it, so the two never hold much more than twice this.
inline constexpr std::uintmax_t kLaunchLogBytes = 256 * 1024;

/// Where a started application's output goes: "inkwarden.log" in the private folder
/// (AppFolders::runtime), or /dev/null when there is none.
std::filesystem::path applicationLaunchLog();

/// Starts `executable` with no arguments as a process of its own: a link such as /proc/self/exe
/// resolved to the file it names (whose path is also the program's name), in the user's home
/// folder, in a new session (no terminal, no signals of the starter's process group), standard
/// input on /dev/null, its output appended to `log` (made 0600, never through a link; /dev/null
/// when it cannot be opened) and no other descriptor of the caller, so it never writes into a pipe
/// the caller shares with its client. `environment` ("NAME=value" entries) is its environment.
/// Does not wait for it. Throws std::system_error when it cannot be started.
StartedProcess launchDetached(const std::filesystem::path& executable, const std::vector<std::string>& environment,
                              const std::filesystem::path& log);

/// Why a started application ended before it answered, for its starter to pass on: with no
/// display in `environment`, that one is missing; otherwise where its `log` is. Both say what to
/// do: start it once from the application menu, in the desktop session.
std::string launchEndedText(const std::vector<std::string>& environment, const std::filesystem::path& log);

}  // namespace inkwarden
