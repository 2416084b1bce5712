#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace inkwarden {

/// The name of the claim's lock file in the private folder.
inline constexpr const char* kInstanceLockName = "inkwarden.lock";

/// The one-per-user claim of the running application: an exclusive `flock` on a lock file,
/// held until the object is destroyed or the process ends (the kernel drops it even after a
/// crash, so a stale file never blocks a new start).
class SingleInstance {
public:
    /// Claims `lockFile` (created when missing, never through a link). None when another process
    /// holds it; throws std::runtime_error saying why and what to do when the file cannot be
    /// opened, std::system_error when it cannot be locked.
    static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& lockFile);

    /// Whether a process holds the claim on `lockFile` now, read from the kernel's lock table
    /// without taking it (a probe that took it, however briefly, could turn a starting instance
    /// away). False when the file is missing.
    static bool isHeld(const std::filesystem::path& lockFile);

    /// The user owning the process that holds the claim on `lockFile`; none when nobody holds
    /// it, or when its holder cannot be seen from here.
    static std::optional<uid_t> holderOwner(const std::filesystem::path& lockFile);

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

    /// Knocks on the running instance's `socket`, which shows its panel in answer. Never fails:
    /// without an instance listening, nothing happens.
    static void knock(const std::filesystem::path& socket) noexcept;

private:
    explicit SingleInstance(int fd) noexcept : fd_(fd) {}

    int fd_;
};

}  // namespace inkwarden
