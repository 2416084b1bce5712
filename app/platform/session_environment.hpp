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

/// Asks the systemd user manager for its environment: runs `systemctl --user show-environment`
/// (found on PATH) with `runtimeFolder` as XDG_RUNTIME_DIR and gives what it printed; none when it
/// could not be run, failed, or did not finish within `limit` (it is then killed).
std::optional<std::string> userManagerEnvironment(const std::filesystem::path& runtimeFolder,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(3));

/// The variables in `systemctl show-environment` output: "NAME=value" lines, a value in $'...'
/// with its backslash escapes undone.
std::map<std::string, std::string> parseShowEnvironment(std::string_view text);

/// `environment` completed from the user's session where the desktop's variables are missing:
/// XDG_RUNTIME_DIR (the user's own private session folder), DBUS_SESSION_BUS_ADDRESS, and, unless
/// `environment` already has a display, DISPLAY (with XAUTHORITY, which an X server may need) and
/// WAYLAND_DISPLAY. Taken from the systemd user manager first, else from what the session folder
/// holds (its bus and Wayland sockets). Nothing that is set is changed.
Environment withSessionEnvironment(Environment environment, const SessionSources& sources = {});

}  // namespace inkwarden
