/*
 * Checks how AppFolders picks and prepares the runtime, config and data folders from the XDG
 * variables and HOME, setting them through ScopedEnvironment in each test. A runtime folder must
 * end with mode owner_all and must not be a link or a plain file. runtime and runtimeCandidate
 * take a root of per-user session folders, so the tests pass a folder of their own instead of the
 * system one. An XDG_RUNTIME_DIR value that cannot be used leads to a run folder under the cache
 * home.
 */
#include "platform/app_folders.hpp"

#include "support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <system_error>

namespace inkwarden {
namespace {

using testing_support::ScopedEnvironment;
using testing_support::TemporaryFolder;

TEST(AppFoldersTest, TheRuntimeFolderIsPrivateAndNeverALink) {
    TemporaryFolder folder;
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", folder.path().string());
    auto made = AppFolders::runtime();
    EXPECT_EQ(made, folder / "inkwarden");
    // Masking with perms::all keeps only the read, write and execute bits of owner, group and
    // others.
    EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

    // A folder left open to others is closed again.
    std::filesystem::permissions(made, std::filesystem::perms::all);
    // Calling again on the existing folder brings its mode back to owner_all.
    AppFolders::runtime();
    EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

    // A link planted in its place is refused, whatever it points to.
    std::filesystem::remove(made);
    std::filesystem::create_directory(folder / "elsewhere");
    std::filesystem::create_directory_symlink(folder / "elsewhere", made);
    // Both a link to a folder and a plain file at that path make runtime throw std::system_error.
    EXPECT_THROW(AppFolders::runtime(), std::system_error);
    std::filesystem::remove(made);
    std::ofstream(made) << "a file";
    EXPECT_THROW(AppFolders::runtime(), std::system_error);
}

TEST(AppFoldersTest, WithoutARuntimeFolderThePrivateFolderIsInTheUsersCacheNeverInTmp) {
    TemporaryFolder folder;
    ScopedEnvironment home("HOME", folder.path().string());
    // With XDG_CACHE_HOME empty, the cache home is expected under HOME/.cache.
    ScopedEnvironment cache("XDG_CACHE_HOME", "");
    // A session root that does not exist, so no per-user session folder can be found there.
    const auto noSessions = folder / "no-sessions";
    // A folder every user can write, as XDG_RUNTIME_DIR=/tmp names, or another user's: either
    // could hold what they planted.
    const auto shared = folder / "shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const auto foreign = folder / "foreign";
    std::filesystem::create_directory(foreign);
    std::filesystem::permissions(foreign, std::filesystem::perms::owner_all);
    // Only root can hand the folder to another uid.
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    // Empty, relative, missing, writable-by-all and foreign values must each lead to
    // HOME/.cache/inkwarden/run, both as the candidate and as the folder made.
    const std::string runtimeDirs[] = {"", "relative", "/nonexistent/run-dir", shared.string(), foreign.string()};
    for (const auto& runtimeDir : runtimeDirs) {
        SCOPED_TRACE(runtimeDir);
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", runtimeDir);
        EXPECT_EQ(AppFolders::runtimeCandidate(noSessions), folder / ".cache/inkwarden/run");
        auto made = AppFolders::runtime(noSessions);
        EXPECT_EQ(made, folder / ".cache/inkwarden/run");
        EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
    }
    // With XDG_CACHE_HOME set and XDG_RUNTIME_DIR removed outright rather than left empty, the
    // fallback moves under the set cache home.
    ScopedEnvironment set("XDG_CACHE_HOME", (folder / "xdg-cache").string());
    ScopedEnvironment unset("XDG_RUNTIME_DIR", "");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(AppFolders::runtime(noSessions), folder / "xdg-cache/inkwarden/run");
}

// A process started without XDG_RUNTIME_DIR (by an AI client that passes a bare environment)
// finds the same folder, and so the same instance lock, as one started from the desktop.
TEST(AppFoldersTest, WithoutTheVariableTheUsersOwnPrivateSessionFolderServes) {
    TemporaryFolder folder;
    ScopedEnvironment home("HOME", folder.path().string());
    ScopedEnvironment cache("XDG_CACHE_HOME", "");
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "");
    ::unsetenv("XDG_RUNTIME_DIR");
    // Stands in for the system's root of session folders; the entry under it is named by the
    // caller's uid.
    const auto sessions = folder / "run-user";
    const auto mine = sessions / std::to_string(::getuid());
    std::filesystem::create_directories(mine);
    const auto fallback = folder / ".cache/inkwarden/run";
    struct Case {
        const char* name;
        std::filesystem::perms mode;
        bool used;
    };
    // Only mode owner_all counts; any group or other bits send userRuntimeFolder to nothing and
    // both other calls to the cache fallback.
    for (const auto& c : {Case{"private", std::filesystem::perms::owner_all, true},
                          Case{"open to the group", std::filesystem::perms::owner_all | std::filesystem::perms::group_all, false},
                          Case{"open to all", std::filesystem::perms::all, false}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::permissions(mine, c.mode);
        EXPECT_EQ(AppFolders::userRuntimeFolder(sessions).has_value(), c.used);
        EXPECT_EQ(AppFolders::runtimeCandidate(sessions), c.used ? mine / "inkwarden" : fallback);
        EXPECT_EQ(AppFolders::runtime(sessions), c.used ? mine / "inkwarden" : fallback);
    }
    // A link in its place is no session folder of the user's.
    std::filesystem::remove_all(mine);
    std::filesystem::create_directory(folder / "elsewhere");
    std::filesystem::permissions(folder / "elsewhere", std::filesystem::perms::owner_all);
    // The uid entry becomes a link to an owner-only folder, which must still not be taken.
    std::filesystem::create_directory_symlink(folder / "elsewhere", mine);
    EXPECT_EQ(AppFolders::runtimeCandidate(sessions), fallback);
    // The variable, when set, still comes first.
    ScopedEnvironment set("XDG_RUNTIME_DIR", (folder / "elsewhere").string());
    EXPECT_EQ(AppFolders::runtimeCandidate(sessions), folder / "elsewhere/inkwarden");
}

TEST(AppFoldersTest, ConfigAndDataFollowTheEnvironmentOrTheHomeFolder) {
    ScopedEnvironment home("HOME", "/home/someone");
    ScopedEnvironment config("XDG_CONFIG_HOME", "");
    // A relative XDG_DATA_HOME is ignored just as the empty XDG_CONFIG_HOME is, so both folders
    // come from HOME.
    ScopedEnvironment data("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(AppFolders::config(), "/home/someone/.config/inkwarden");
    EXPECT_EQ(AppFolders::data(), "/home/someone/.local/share/inkwarden");
    ScopedEnvironment set("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(AppFolders::config(), "/xdg/config/inkwarden");
}

}  // namespace
}  // namespace inkwarden
