#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_folders.hpp"

namespace inkwarden {

/// An environment as a process receives it: "NAME=value" entries.
using Environment = std::vector<std::string>;

/// The environment of the running process.
Environment currentEnvironment();

/// The value of `name` in `environment`; none when it is unset or empty.
std::optional<std::string> environmentValue(const Environment& environment, std::string_view name);

/// Whether a process started with `environment` can show windows: it names a display (DISPLAY or
/// WAYLAND_DISPLAY), or a Qt platform that needs none ("offscreen", "minimal").
bool hasDisplay(const Environment& environment);

/// Where the user's desktop session is told, for a process whose starter passed only a bare
/// environment (an AI client that hands its servers HOME, PATH and little else).
struct SessionSources {
    /// The folder holding the users' session folders.
    std::filesystem::path userRuntimeRoot = AppFolders::kUserRuntimeRoot;
    /// The systemd user manager's environment as `systemctl --user show-environment` prints it,
    /// asked with XDG_RUNTIME_DIR set to the given folder so that it reaches the manager; none
    /// when it cannot be asked.
    std::function<std::optional<std::string>(const std::filesystem::path& runtimeFolder)> userManager;
};

/// Asks the systemd user manager for its environment: runs `program --user show-environment`
/// with `runtimeFolder` as XDG_RUNTIME_DIR (and no session bus address of the caller's, so that it
/// finds the manager through that folder alone) and gives what it printed; none when it could not
/// be run, failed, or did not finish within `limit` (it is then killed). `program` empty is the
/// system's systemctl by its absolute path (/usr/bin, else /bin): never one found on a PATH that
/// the starter chose.
std::optional<std::string> userManagerEnvironment(const std::filesystem::path& runtimeFolder,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(3),
                                                  const std::filesystem::path& program = {});

/// The variables in `systemctl show-environment` output: "NAME=value" lines, a value in $'...'
/// with its backslash escapes undone.
std::map<std::string, std::string> parseShowEnvironment(std::string_view text);

/// An environment completed from the user's desktop session.
struct SessionEnvironment {
    Environment variables;
    /// Why nothing could be taken from the session that the environment lacked: no session
    /// folder could be trusted (what is wrong with each one looked at). None when the session
    /// was used, or nothing was missing.
    std::optional<std::string> notImported = std::nullopt;
};

/// `environment` completed from the user's session where the desktop's variables are missing:
/// XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, DISPLAY and WAYLAND_DISPLAY unless `environment`
/// already has a display, and XAUTHORITY whenever it is missing and the display is the session's
/// (a client may pass DISPLAY but drop XAUTHORITY, whose name looks like a secret's). Taken from
/// the systemd user manager first, else from what the session folder holds (its bus and Wayland
/// sockets). The session folder is the one XDG_RUNTIME_DIR names when it has no
/// `AppFolders::sessionFolderProblem`, else the user's own under `sources.userRuntimeRoot`, else
/// there is none and nothing is taken: another user could have planted the bus, the display and
/// the manager in any other folder. An XDG_RUNTIME_DIR naming a folder with a problem is never
/// passed on; anything else that is set is kept as it is.
SessionEnvironment withSessionEnvironment(Environment environment, const SessionSources& sources = {});

}  // namespace inkwarden
