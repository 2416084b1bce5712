#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace inkwarden {

/// The folders the application keeps its files in, computed from the environment on every call.
namespace AppFolders {

/// $HOME, or "/" when it is unset.
std::filesystem::path home();

/// $XDG_CONFIG_HOME/inkwarden (~/.config/inkwarden): the settings file.
std::filesystem::path config();

/// $XDG_DATA_HOME/inkwarden (~/.local/share/inkwarden): the stored stamp.
std::filesystem::path data();

/// $XDG_CACHE_HOME/inkwarden (~/.cache/inkwarden).
std::filesystem::path cache();

/// Where the system keeps the users' session folders ("/run/user/<uid>").
inline constexpr const char* kUserRuntimeRoot = "/run/user";

/// Why `folder` cannot serve as the user's session folder ("doesn't exist", "is a symbolic
/// link", "is no folder", "belongs to another user", "is open to other users"); none when it is a
/// folder of the user's own that others cannot enter (mode 0700). Another user could plant
/// sockets, locks and files in any other.
std::optional<std::string> sessionFolderProblem(const std::filesystem::path& folder);

/// The user's session folder that the system makes at login, `root`/<uid>, when it has no
/// `sessionFolderProblem`; none otherwise.
std::optional<std::filesystem::path> userRuntimeFolder(const std::filesystem::path& root = kUserRuntimeRoot);

/// The private per-user folder (mode 0700) for files handed to and received from AI clients:
/// $XDG_RUNTIME_DIR/inkwarden when the variable names a session folder without a
/// `sessionFolderProblem` (XDG_RUNTIME_DIR=/tmp names none), else the user's session folder's
/// inkwarden (`userRuntimeFolder(root)`), else
/// $XDG_CACHE_HOME/inkwarden/run: never a name in a shared folder such as /tmp, which another
/// user could take first. Every process of the user finds the same one, whether its starter
/// passed XDG_RUNTIME_DIR or not. Created when missing, with its parents. Throws
/// std::system_error when the folder cannot be made, or when the one found is a link, not a
/// folder, not ours, or open to others: a shared folder would let other users plant or lose files.
std::filesystem::path runtime(const std::filesystem::path& root = kUserRuntimeRoot);

/// Where `runtime` is, without creating or checking it.
std::filesystem::path runtimeCandidate(const std::filesystem::path& root = kUserRuntimeRoot);

}  // namespace AppFolders

}  // namespace inkwarden
