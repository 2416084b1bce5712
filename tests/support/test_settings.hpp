#pragma once

#include <chrono>
#include <filesystem>

#include "platform/app_folders.hpp"
#include "platform/folder_watch.hpp"
#include "state/app_settings.hpp"
#include "support/temporary_folder.hpp"

namespace testing_support {

/// Settings of a test's own in `folder`/inkwarden/settings.json (beside an AppFoldersSandbox's
/// folders: `sandbox.path() / "config"`), trusted as far up as the user's are.
inline inkwarden::AppSettings::Place settingsIn(const std::filesystem::path& folder,
                                                std::chrono::milliseconds lockWait = std::chrono::seconds(1)) {
    return {.file = folder / "inkwarden" / "settings.json", .home = inkwarden::AppFolders::home(), .lockWait = lockWait, .writer = {}};
}

/// Settings in `folder` as `settingsIn` places them, followed by a watch of their own.
class OwnSettings {
public:
    explicit OwnSettings(const std::filesystem::path& folder,
                         std::chrono::milliseconds lockWait = std::chrono::seconds(1))
        : settings(settingsIn(folder, lockWait), watch) {}

    inkwarden::FolderWatch watch;
    inkwarden::AppSettings settings;
};

/// Settings of their own in a temporary folder.
struct TemporarySettings {
    TemporaryFolder folder;
    inkwarden::FolderWatch watch;
    inkwarden::AppSettings settings{settingsIn(folder.path()), watch};
};

}  // namespace testing_support
