/*
 * Tests how a settings watch reacts when the settings file changes on disk: hand edits made in
 * place or by rename, a damaged file, a full disk, and a folder other users can write to. The
 * fixture builds the settings in a temporary folder. Their writer throws ENOSPC while `diskFull`
 * is set. Writes go through the Qt main thread, and the watch's restart callback only counts
 * calls. Each test edits the file, waits with `qWaitFor` for an announced key or a status notice,
 * and then checks the restart count and the held values.
 */
#include "state/settings_watch.hpp"

#include "platform/file_access.hpp"
#include "platform/qt_main_thread.hpp"
#include "platform/settings_trust.hpp"
#include "state/app_settings.hpp"
#include "support/announced_settings.hpp"
#include "support/qt_application.hpp"
#include "support/test_settings.hpp"

#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace inkwarden {
namespace {


// Copies the file's bytes unchanged, so a damaged JSON text can be compared exactly with what was
// written.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

class SettingsWatchTest : public testing::Test {
protected:
    // Waits up to 20 s for the writer to go idle, since the missing file is written through it. It
    // then sets the baseline values and lets the watch take them in.
    SettingsWatchTest() {
        // The watch makes the missing file first, as at a first start.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !writes.busy(); }, 20000));
        EXPECT_TRUE(std::filesystem::exists(settings.file().path()));
        settings.file().update([](boost::json::object& settings) {
            settings["port"] = 40001;
            settings["token"] = "first";
            settings["companyText"] = "ACME";
        });
        watch.settleTime = std::chrono::milliseconds(0);
        watch.check();  // as the application starts with them
        // Zeroed after the baseline check, so each test counts only the restarts and announcements
        // its own edits cause.
        restarts = 0;
        announced.clear();
    }

    /// Writes `json` as an editor would: in place, or as a new file renamed over the old one.
    void edit(const std::string& json, bool replace) {
        // Both ways must be detected. An in-place edit truncates and rewrites the same file. A
        // replace writes a sibling ".edit" file and renames it over the path, so the file the
        // watcher was following is swapped for another.
        const auto path = settings.file().path();
        if (!replace) {
            std::ofstream(path, std::ios::trunc) << json;
            return;
        }
        auto fresh = path;
        fresh += ".edit";
        std::ofstream(fresh) << json;
        // `std::filesystem::rename` replaces an existing target, so readers see either the old
        // file or the new one, never a half-written one.
        std::filesystem::rename(fresh, path);
    }

    bool qt = (testing_support::qtApplication(), true);  // before the watch's file watcher
    testing_support::TemporaryFolder folder;
    /// While set, every write fails as on a full disk.
    std::atomic<bool> diskFull{false};
    FolderWatch folders;
    // Built from an immediately invoked lambda so the test's own writer can be put into the
    // settings place before `AppSettings` is constructed.
    AppSettings settings{[this] {
                             auto place = testing_support::settingsIn(folder.path());
                             place.writer = [this](const std::filesystem::path& path, std::string_view bytes) {
                                 // ENOSPC in the generic category gives the "No space left on
                                 // device" text that the full-disk test expects inside the notice.
                                 if (diskFull) throw std::system_error(ENOSPC, std::generic_category(), path.string());
                                 writeFileAtomically(path, bytes);
                             };
                             return place;
                         }(),
                         folders};
    HostStatus status;
    QtMainThread mainThread;
    // Members are built in declaration order. `writes` needs `mainThread`, `status` and
    // `settings`, and `watch` needs `writes`, so the order here must be kept. `restarts` is
    // declared before `watch`, whose callback increments it.
    SettingsWrites writes{mainThread, status, settings};
    int restarts = 0;
    SettingsWatch watch{status, writes, [this] { ++restarts; }};
    testing_support::AnnouncedSettings announced{settings};
};

// A token or port change must restart the host once. A company text change or a removed key must
// not. Every case must still be announced. All four cases run for both edit modes, making eight
// rounds.
TEST_F(SettingsWatchTest, AHandEditOfThePortOrTokenRestartsTheHostAndEveryChangeIsAnnounced) {
    struct Case {
        const char* name;
        const char* json;
        const char* key;
        int restarts;
    };
    const Case cases[] = {
        {"token", R"({"port":40001,"token":"second","companyText":"ACME"})", "token", 1},
        {"port", R"({"port":40002,"token":"first","companyText":"ACME"})", "port", 1},
        {"company text", R"({"port":40001,"token":"first","companyText":"Other Ltd"})", "companyText", 0},
        {"a key removed", R"({"port":40001,"token":"first"})", "companyText", 0},
    };
    for (bool replace : {false, true}) {
        for (const auto& test : cases) {
            SCOPED_TRACE(testing::Message() << test.name << (replace ? ", replaced" : ", in place"));
            // Each round starts from the first settings, taken in by the watch.
            edit(R"({"port":40001,"token":"first","companyText":"ACME"})", replace);
            watch.check();
            restarts = 0;
            announced.clear();
            edit(test.json, replace);
            // Waits on the announcement rather than on the restart count, because the cases
            // expecting zero restarts would give nothing to wait for.
            EXPECT_TRUE(QTest::qWaitFor([&] { return announced.has(test.key); }, 20000));
            EXPECT_EQ(restarts, test.restarts);
        }
    }
}

// The first token is made by the host as it starts, or by a relay before it: either way the host
// serves it, and a restart would only cut off the clients already connecting.
TEST_F(SettingsWatchTest, AFirstTokenIsNoChangeOfTheOneServed) {
    // The baseline has no token, so the edit below adds a first token instead of changing one.
    edit(R"({"port":40001})", true);
    watch.check();
    restarts = 0;
    announced.clear();
    edit(R"({"port":40001,"token":"made at start"})", true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return announced.has("token"); }, 20000));
    EXPECT_EQ(restarts, 0);
}

// The application sets the token itself, and `noteServed` records it as the one being served. The
// later `check` therefore finds no difference and must not restart.
TEST_F(SettingsWatchTest, TheHostsOwnRestartIsNotRepeated) {
    settings.setToken("from the panel");
    watch.noteServed();  // as the panel's reset restarts the host
    EXPECT_TRUE(QTest::qWaitFor([&] { return announced.has("token"); }, 20000));
    watch.check();
    EXPECT_EQ(restarts, 0);
}

// The JSON is cut off after a comma. The watch is expected to move it to a file named
// "settings.json.damaged-" plus a suffix and keep serving the values it already held.
TEST_F(SettingsWatchTest, AFileDamagedWhileRunningIsKeptAsideAndTheHeldSettingsGoOn) {
    const auto path = settings.file().path();
    edit(R"({"port":40001,"token":"first",)", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.notice().has_value(); }, 20000));
    std::filesystem::path aside;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        if (entry.path().filename().string().starts_with("settings.json.damaged-")) aside = entry.path();
    }
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(contents(aside), R"({"port":40001,"token":"first",)");
    EXPECT_EQ(*status.notice(),
              "Your settings file was damaged while Inkwarden ran, so Inkwarden goes on with the settings it had. "
              "The damaged file is kept as " + aside.string() + ".");
    EXPECT_EQ(settings.token(), "first");
    EXPECT_EQ(settings.port(), 40001);
    EXPECT_EQ(settings.companyText(), "ACME");
    EXPECT_EQ(restarts, 0);

    // Said until the file, changed again, reads well: the user's fix.
    watch.check();
    EXPECT_TRUE(status.notice());
    edit(R"({"port":40001,"token":"first","companyText":"ACME Ltd"})", true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !status.notice(); }, 20000));
    EXPECT_EQ(settings.companyText(), "ACME Ltd");
}

// With writes failing, the damaged file must stay in place and unmoved, because moving it would
// need a write of the held settings. Once `diskFull` is cleared, the retries every 10 ms write the
// held values back with no further request. The notice then turns into the damaged-file one, with
// no restart.
TEST_F(SettingsWatchTest, AFileDamagedOnAFullDiskLeavesTheHeldSettingsInUseUntilTheyAreWrittenBack) {
    writes.retryAfter = std::chrono::milliseconds(10);
    diskFull = true;
    const auto path = settings.file().path();
    const std::string damaged = R"({"port":40001,"token":"first",)";
    edit(damaged, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.notice().has_value(); }, 20000));
    EXPECT_EQ(*status.notice(), "Your settings couldn't be saved: " + path.string() +
                                    ": No space left on device. Inkwarden tries again until they are.");
    // Nothing moved: a relay finds the damaged file and makes no token of its own.
    EXPECT_EQ(contents(path), damaged);
    EXPECT_THROW(settings.checkUsable(), DamagedSettingsFile);
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("settings.json.damaged-")) << entry.path();
    // The application goes on with what it held.
    EXPECT_EQ(settings.token(), "first");
    EXPECT_EQ(settings.port(), 40001);
    EXPECT_EQ(settings.companyText(), "ACME");

    diskFull = false;  // room again: written back without anything asked
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return status.notice() && status.notice()->starts_with("Your settings file was damaged while"); }, 20000));
    EXPECT_EQ(settings.file().read().at("token"), "first");
    EXPECT_EQ(settings.file().read().at("port"), 40001);
    EXPECT_EQ(restarts, 0);
}

// A port found in the file reaches `HostStatus` once the watch has read the edit.
TEST_F(SettingsWatchTest, ThePortTheHTTPSettingsWereCopiedWithReachesTheStatus) {
    EXPECT_FALSE(status.httpSettingsPort());
    edit(R"({"port":40001,"token":"first","companyText":"ACME","httpSettingsPort":47292})", true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return status.httpSettingsPort() == 47292; }, 20000));
}

// The notice is cleared first so the one checked comes from this `check`. Making the folder
// writable by all makes every getter throw `UntrustedSettings`. Going back to `owner_all` clears
// the notice and brings back the held values.
TEST_F(SettingsWatchTest, UntrustedSettingsAreSaidInThePanelUntilTheyCanBeTrustedAgain) {
    const auto folder = settings.file().path().parent_path();
    status.setNotice(std::nullopt);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    watch.check();
    ASSERT_TRUE(status.notice());
    EXPECT_EQ(*status.notice(), "The settings can't be trusted: " + folder.string() +
                                    " is writable by other users (chmod go-w " + folder.string() + " fixes it).");
    EXPECT_THROW(settings.companyText(), UntrustedSettings);
    EXPECT_THROW(settings.token(), UntrustedSettings);
    EXPECT_FALSE(status.settingsTrusted()) << "the header says so, not a green \"Connected\"";

    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    watch.check();
    EXPECT_FALSE(status.notice());
    EXPECT_TRUE(status.settingsTrusted());
    EXPECT_EQ(settings.companyText(), "ACME");
}

}  // namespace
}  // namespace inkwarden
