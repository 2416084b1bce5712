#include "platform/settings_trust.hpp"

#include "platform/settings_file.hpp"
#include "support/temporary_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

namespace inkwarden {
namespace {

using std::filesystem::perms;
using testing_support::TemporaryFolder;

/// A home folder with ~/.config/inkwarden/settings.json, all as the user keeps them.
struct Home {
    Home() {
        std::filesystem::create_directories(config());
        std::filesystem::permissions(path(), perms::owner_all | perms::group_read | perms::group_exec |
                                                 perms::others_read | perms::others_exec);
        std::filesystem::permissions(path() / ".config", perms::owner_all);
        std::filesystem::permissions(config(), perms::owner_all);
        std::ofstream(settings()) << R"({"port":8080})";
        std::filesystem::permissions(settings(), perms::owner_read | perms::owner_write);
    }
    std::filesystem::path path() const { return folder.path() / "home"; }
    std::filesystem::path config() const { return path() / ".config/inkwarden"; }
    std::filesystem::path settings() const { return config() / "settings.json"; }

    TemporaryFolder folder;
};

/// What the check says, or "" when it trusts the file.
std::string verdict(const Home& home) {
    try {
        FolderWatch watch;
        checkSettingsTrust(home.settings(), home.path(), watch);
        return "";
    } catch (const UntrustedSettings& error) {
        return error.what();
    }
}

constexpr uid_t kAnotherUser = 65534;

TEST(SettingsTrustTest, TrustsOnlyFilesAndFoldersNoOtherUserCanWrite) {
    struct Case {
        const char* name;
        std::function<void(const Home&)> arrange;
        /// The path the verdict names and why, or nothing when the file is trusted.
        std::function<std::string(const Home&)> refusal;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"as the user keeps them", [](const Home&) {}, [](const Home&) { return std::string(); }},
        {"a missing file in a private folder", [](const Home& h) { std::filesystem::remove(h.settings()); },
         [](const Home&) { return std::string(); }},
        {"a missing config folder", [](const Home& h) { std::filesystem::remove_all(h.config()); },
         [](const Home&) { return std::string(); }},
        {"config folder writable by all",
         [](const Home& h) { std::filesystem::permissions(h.config(), perms::all); },
         [](const Home& h) { return h.config().string() + " is writable by other users"; }},
        {"~/.config writable by the group",
         [](const Home& h) { std::filesystem::permissions(h.path() / ".config", perms::group_write, std::filesystem::perm_options::add); },
         [](const Home& h) { return (h.path() / ".config").string() + " is writable by other users"; }},
        {"~/.config swapped for a folder others can write",
         [](const Home& h) {
             std::filesystem::rename(h.path() / ".config", h.path() / ".config-old");
             std::filesystem::create_directories(h.config());
             std::filesystem::permissions(h.path() / ".config", perms::all);
         },
         [](const Home& h) { return (h.path() / ".config").string() + " is writable by other users"; }},
        {"home writable by all",
         [](const Home& h) { std::filesystem::permissions(h.path(), perms::all); },
         [](const Home& h) { return h.path().string() + " is writable by other users"; }},
        {"file writable by others",
         [](const Home& h) { std::filesystem::permissions(h.settings(), perms::others_write, std::filesystem::perm_options::add); },
         [](const Home& h) { return h.settings().string() + " is writable by other users"; }},
        {"file replaced by a link",
         [](const Home& h) {
             std::ofstream(h.folder.path() / "theirs.json") << R"({"port":6666,"token":"theirs"})";
             std::filesystem::remove(h.settings());
             std::filesystem::create_symlink(h.folder.path() / "theirs.json", h.settings());
         },
         [](const Home& h) { return h.settings().string() + " is a symbolic link"; }},
        {"a folder where the file goes", [](const Home& h) {
             std::filesystem::remove(h.settings());
             std::filesystem::create_directory(h.settings());
         },
         [](const Home& h) { return h.settings().string() + " is not a regular file"; }},
        // A link the user made to a folder of their own is judged by that folder.
        {"config linked to a folder others can write",
         [](const Home& h) {
             std::filesystem::create_directories(h.folder.path() / "shared/inkwarden");
             std::filesystem::permissions(h.folder.path() / "shared", perms::all);
             std::filesystem::remove_all(h.config());
             std::filesystem::create_directory_symlink(h.folder.path() / "shared/inkwarden", h.config());
         },
         [](const Home& h) { return (h.folder.path() / "shared").string() + " is writable by other users"; }},
        // Where the config folder is still missing, the folder it would be made in is judged.
        {"a missing config folder in a linked folder others can write",
         [](const Home& h) {
             std::filesystem::create_directories(h.folder.path() / "shared/config");
             std::filesystem::permissions(h.folder.path() / "shared", perms::all);
             std::filesystem::remove_all(h.path() / ".config");
             std::filesystem::create_directory_symlink(h.folder.path() / "shared/config", h.path() / ".config");
         },
         [](const Home& h) { return (h.folder.path() / "shared").string() + " is writable by other users"; }},
        {"file of another user",
         [](const Home& h) { ASSERT_EQ(::chown(h.settings().c_str(), kAnotherUser, kAnotherUser), 0); },
         [](const Home& h) { return h.settings().string() + " belongs to another user"; }, true},
        {"config folder of another user",
         [](const Home& h) { ASSERT_EQ(::chown(h.config().c_str(), kAnotherUser, kAnotherUser), 0); },
         [](const Home& h) { return h.config().string() + " belongs to another user"; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Changing owners takes root; a user runs the rest.
        if (c.needsRoot && ::getuid() != 0) continue;
        Home home;
        // Trusted before: what was found then must not outlive the change.
        ASSERT_EQ(verdict(home), "");
        c.arrange(home);
        const auto refusal = c.refusal(home);
        const auto said = verdict(home);
        if (refusal.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said.rfind("The settings can't be trusted: " + refusal, 0), 0u) << said;
        }
    }
}

// The folders above the home folder are the system's; a sticky one (/tmp) keeps others from
// replacing what is not theirs.
TEST(SettingsTrustTest, AFileOutsideTheHomeFolderIsJudgedUpToTheRoot) {
    TemporaryFolder folder;
    FolderWatch watch;
    const auto config = folder / "config/inkwarden";
    std::filesystem::create_directories(config);
    std::filesystem::permissions(folder / "config", perms::owner_all);
    EXPECT_NO_THROW(checkSettingsTrust(config / "settings.json", "/nonexistent/home", watch));

    std::filesystem::permissions(folder.path(), perms::all);
    EXPECT_THROW(checkSettingsTrust(config / "settings.json", "/nonexistent/home", watch), UntrustedSettings);
    // With the sticky bit, only root's folder passes: the temporary folder of the test is ours.
    std::filesystem::permissions(folder.path(), perms::all | perms::sticky_bit);
    EXPECT_EQ(::getuid() == 0, [&] {
        try {
            checkSettingsTrust(config / "settings.json", "/nonexistent/home", watch);
            return true;
        } catch (const UntrustedSettings&) {
            return false;
        }
    }());
}

// Whoever may write the folder a link sits in may point it elsewhere at any time, even where it
// leads now is private.
TEST(SettingsTrustTest, APathThroughALinkInAFolderOthersCanWriteIsRefused) {
    TemporaryFolder folder;
    FolderWatch watch;
    std::filesystem::create_directories(folder / "private/inkwarden");
    std::filesystem::permissions(folder / "private", perms::owner_all);
    std::filesystem::permissions(folder / "private/inkwarden", perms::owner_all);
    std::filesystem::create_directories(folder / "shared");
    std::filesystem::create_directory_symlink(folder / "private/inkwarden", folder / "shared/inkwarden");
    const auto settings = folder / "shared/inkwarden/settings.json";
    std::filesystem::permissions(folder / "shared", perms::owner_all);
    EXPECT_NO_THROW(checkSettingsTrust(settings, "/nonexistent/home", watch));

    std::filesystem::permissions(folder / "shared", perms::all);
    try {
        checkSettingsTrust(settings, "/nonexistent/home", watch);
        ADD_FAILURE() << "trusted";
    } catch (const UntrustedSettings& error) {
        EXPECT_EQ(std::string(error.what()), "The settings can't be trusted: " + (folder / "shared").string() +
                                                  " is writable by other users (chmod go-w " +
                                                  (folder / "shared").string() + " fixes it).");
    }
}

TEST(SettingsTrustTest, AFileOthersCanReadIsMadePrivateAndOnlyThat) {
    Home home;
    std::filesystem::permissions(home.settings(), perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    keepSettingsPrivate(home.settings());
    EXPECT_EQ(std::filesystem::status(home.settings()).permissions() & perms::all, perms::owner_read | perms::owner_write);

    // A link is never followed to change what it points to.
    const auto target = home.folder.path() / "elsewhere.json";
    std::ofstream(target) << "{}";
    std::filesystem::permissions(target, perms::owner_read | perms::owner_write | perms::others_read);
    std::filesystem::remove(home.settings());
    std::filesystem::create_symlink(target, home.settings());
    keepSettingsPrivate(home.settings());
    EXPECT_EQ(std::filesystem::status(target).permissions() & perms::all,
              perms::owner_read | perms::owner_write | perms::others_read);
}

// A link planted where the lock file goes would have a write create or lock a file elsewhere.
TEST(SettingsTrustTest, TheLockFileIsNeverOpenedThroughALink) {
    Home home;
    const auto chosen = home.folder.path() / "chosen-by-another";
    auto lock = home.settings();
    lock += ".lock";
    std::filesystem::create_symlink(chosen, lock);
    FolderWatch watch;
    SettingsFile file(home.settings(), watch);
    EXPECT_THROW(file.update([](boost::json::object& object) { object["token"] = "new"; }), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(chosen));
    EXPECT_EQ(file.read().at("port"), 8080);
}

// A lock held for ever (by a stuck writer, or planted by another user) delays a write by the
// wait at most, and another user's lock file is never used.
TEST(SettingsTrustTest, AWriteGivesUpOnALockItCannotHave) {
    Home home;
    auto lockPath = home.settings();
    lockPath += ".lock";
    FolderWatch watch;
    SettingsFile file(home.settings(), watch, {}, std::chrono::milliseconds(50));
    const int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    try {
        file.update([](boost::json::object& object) { object["token"] = "new"; });
        ADD_FAILURE() << "written under another's lock";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::timed_out) << error.what();
    }
    ::close(held);
    EXPECT_NO_THROW(file.update([](boost::json::object& object) { object["token"] = "new"; }));

    if (::getuid() != 0) return;  // changing owners takes root
    ASSERT_EQ(::chown(lockPath.c_str(), kAnotherUser, kAnotherUser), 0);
    EXPECT_THROW(file.update([](boost::json::object& object) { object["token"] = "newer"; }), UntrustedSettings);
    EXPECT_EQ(file.read().at("token"), "new");
}

// The trust check runs on every use, not once: a file that turns untrusted is no longer read.
TEST(SettingsTrustTest, EveryReadAndWriteAsksTheTrustCheck) {
    Home home;
    bool trusted = true;
    FolderWatch watch;
    SettingsFile file(home.settings(), watch, [&](const std::filesystem::path& path) {
        if (!trusted) throw UntrustedSettings(path, "is not trusted in this test");
    });
    EXPECT_EQ(file.read().at("port"), 8080);
    trusted = false;
    EXPECT_TRUE(file.read().empty());
    EXPECT_THROW(file.readTrusted(), UntrustedSettings);
    EXPECT_THROW(file.checkIntact(), UntrustedSettings);
    EXPECT_THROW(file.update([](boost::json::object& object) { object["port"] = 1; }), UntrustedSettings);
    trusted = true;
    EXPECT_EQ(file.readTrusted().at("port"), 8080);
}

}  // namespace
}  // namespace inkwarden
