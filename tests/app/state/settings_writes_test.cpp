#include "state/settings_writes.hpp"

#include <QTest>
#include <QTimer>
#include <boost/json/array.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/qt_main_thread.hpp"
#include "platform/settings_file.hpp"
#include "state/app_settings.hpp"
#include "support/announced_settings.hpp"
#include "support/held_settings_lock.hpp"
#include "support/qt_application.hpp"
#include "support/test_settings.hpp"

namespace inkwarden {
namespace {

using namespace std::chrono_literals;
using testing_support::HeldSettingsLock;

class SettingsWritesTest : public testing::Test {
protected:
    /// Makes the settings, whose writes wait `lockWait` for the lock, and their writer.
    void use(std::chrono::milliseconds lockWait) {
        writes.reset();
        settings.emplace(testing_support::settingsIn(folder.path(), lockWait), folders);
        settings->file().update([](boost::json::object& object) { object["port"] = 40001; });
        written.emplace(*settings);
        writes.emplace(mainThread, status, *settings);
    }

    /// What the file holds, without the values still on their way.
    boost::json::object stored() const { return settings->file().read(); }

    bool waitUntilIdle() {
        return QTest::qWaitFor([this] { return !writes->busy(); }, 20000);
    }

    bool qt = (testing_support::qtApplication(), true);
    testing_support::TemporaryFolder folder;
    FolderWatch folders;
    QtMainThread mainThread;
    HostStatus status;
    std::optional<AppSettings> settings;
    std::optional<testing_support::AnnouncedSettings> written;
    std::optional<SettingsWrites> writes;
};

TEST_F(SettingsWritesTest, TheMainThreadGoesOnWhileAWriteWaitsForTheLockWhichThenLands) {
    use(60s);  // only the release ends the wait
    HeldSettingsLock lock(*settings);
    int ended = 0;
    std::exception_ptr failure;
    writes->store("connectSection", boost::json::string("open"), [&](std::exception_ptr error) {
        ++ended;
        failure = error;
    });
    EXPECT_EQ(settings->read().at("connectSection"), "open") << "read as chosen at once";

    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    bool posted = false;
    mainThread.post([&] { posted = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked && posted; }, 20000));
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(writes->busy());
    EXPECT_FALSE(stored().contains("connectSection")) << "nothing is written while the lock is held";

    lock.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 20000));
    EXPECT_FALSE(failure);
    EXPECT_EQ(stored().at("connectSection"), "open");
    EXPECT_EQ(stored().at("port"), 40001);
    EXPECT_FALSE(status.notice());
}

TEST_F(SettingsWritesTest, AWriteThatGetsNoLockIsTriedAgainUntilItLandsAndTheStatusSaysSoMeanwhile) {
    use(50ms);
    writes->retryAfter = 10ms;
    std::optional<HeldSettingsLock> lock(std::in_place, *settings);
    // As the panel asks: nobody waits to hear how it ends.
    writes->store("connectClient", boost::json::string("cursor"));
    writes->run([this] { settings->file().update([](boost::json::object& settings) { settings["after"] = true; }); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.notice().has_value(); }, 20000));
    EXPECT_EQ(*status.notice(), "Your settings couldn't be saved while another program keeps them locked (" +
                                    settings->file().path().string() + ".lock). Inkwarden tries again until they are.");
    EXPECT_EQ(settings->read().at("connectClient"), "cursor") << "what waits is still read as chosen";
    // Tried again a few times while the lock stays taken.
    bool ticked = false;
    QTimer::singleShot(200, [&] { ticked = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticked; }, 20000));
    EXPECT_TRUE(writes->busy());
    EXPECT_FALSE(stored().contains("connectClient"));

    lock.reset();  // the other program lets go: nothing more is asked, and the write lands
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(stored().at("connectClient"), "cursor");
    EXPECT_EQ(stored().at("after"), true) << "what was asked for after it waited, and landed after it";
    EXPECT_FALSE(status.notice()) << "the write that lands clears the failure";

    // A failing value the user changes again gives way to the new one.
    lock.emplace(*settings);
    writes->store("connectClient", boost::json::string("codex"));
    writes->run([] {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.notice().has_value(); }, 20000));
    writes->store("connectClient", boost::json::string("gemini"));
    lock.reset();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(stored().at("connectClient"), "gemini");
    EXPECT_EQ(settings->read().at("connectClient"), "gemini");

    // Another's notice (a damaged file kept aside) is not the writer's to clear.
    status.setNotice("kept aside");
    writes->store("connectClient", boost::json::string("codex"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(status.notice(), "kept aside");
}

// An AI client told that its change was not kept must not find it kept later.
TEST_F(SettingsWritesTest, AFailedWriteWhoseAskerHeardOfItIsTheAskersAndNotTriedAgain) {
    use(50ms);
    writes->retryAfter = 10ms;
    std::optional<HeldSettingsLock> lock(std::in_place, *settings);
    std::vector<std::exception_ptr> told;
    writes->store(AppSettings::kCompanyText, boost::json::string("ACME"), [&](std::exception_ptr error) { told.push_back(error); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }, 20000));
    try {
        std::rethrow_exception(told.front());
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::timed_out);
    }
    EXPECT_FALSE(writes->busy());
    EXPECT_FALSE(settings->read().contains(AppSettings::kCompanyText)) << "what failed is no longer read as stored";
    ASSERT_TRUE(status.notice());
    EXPECT_EQ(*status.notice(), "Your settings couldn't be saved while another program keeps them locked (" +
                                    settings->file().path().string() + ".lock).");
    lock.reset();
    writes->store("connectClient", boost::json::string("cursor"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(stored().contains(AppSettings::kCompanyText));
    EXPECT_EQ(told.size(), 1u);
    EXPECT_FALSE(status.notice()) << "a write that succeeds clears the failure";
}

// A file filled by hand to nearly what Inkwarden reads: a write that would take it past that can
// never land, so it is not tried again and does not hold back the writes after it.
TEST_F(SettingsWritesTest, AWriteTheSettingsCouldNeverHoldEndsAtOnceIsSaidOnceAndLaterWritesGoOn) {
    use(1s);
    writes->retryAfter = 10ms;
    settings->file().update([](boost::json::object& object) { object["notes"] = std::string(kMaxSettingsFileBytes - 200, 'n'); });
    std::vector<std::optional<std::string>> notices;
    QObject::connect(&status, &HostStatus::noticeChanged, [&] { notices.push_back(status.notice()); });

    int tries = 0;
    writes->run([&] {
        ++tries;
        settings->file().update([](boost::json::object& object) { object["more"] = std::string(400, 'm'); });
    });
    // As the panel stores what was typed.
    const std::string typed(AppSettings::kCompanyTextMaxCharacters, 'c');
    writes->store(AppSettings::kCompanyText, boost::json::string(typed));
    writes->store("connectSection", boost::json::string("open"));
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_EQ(tries, 1) << "tried again";
    EXPECT_EQ(stored().at("connectSection"), "open") << "the write after them landed";
    EXPECT_FALSE(stored().contains("more"));
    EXPECT_FALSE(stored().contains(AppSettings::kCompanyText));
    EXPECT_NE(settings->companyText(), typed) << "what failed is no longer read as stored";
    // Each failure told once, and the notice gone once a write lands.
    ASSERT_EQ(notices.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(notices[i]);
        EXPECT_TRUE(notices[i]->starts_with("Your settings couldn't be saved. The settings would be larger than the 1 MiB "
                                            "Inkwarden reads ("))
            << *notices[i];
        EXPECT_TRUE(notices[i]->ends_with("bytes), so " + settings->file().path().string() + " is left as it was."))
            << *notices[i];
    }
    EXPECT_FALSE(notices[2]);
}

TEST_F(SettingsWritesTest, WritesLandInTheOrderAskedForAndTypingMakesOneWrite) {
    use(60s);
    HeldSettingsLock lock(*settings);
    std::vector<int> ended;
    // Each run appends to the file itself, so the file shows the order of the writes->
    for (int i = 0; i < 5; ++i) {
        writes->run(
            [this, i] {
                settings->file().update([i](boost::json::object& settings) {
                    if (!settings.contains("trail")) settings["trail"] = boost::json::array();
                    settings["trail"].as_array().push_back(i);
                });
            },
            [&ended, i](std::exception_ptr error) {
                EXPECT_FALSE(error);
                ended.push_back(i);
            });
        writes->store("connectClient", boost::json::string("client" + std::to_string(i)));
    }
    // Key presses while the lock is held: the last text is what gets written, once.
    const auto before = written->count(AppSettings::kCompanyText);
    int told = 0;
    for (const char* text : {"A", "AC", "ACME"})
        writes->store(AppSettings::kCompanyText, boost::json::string(text), [&told](std::exception_ptr) { ++told; });
    EXPECT_EQ(settings->companyText(), "ACME");

    lock.release();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(stored().at("trail"), (boost::json::array{0, 1, 2, 3, 4}));
    EXPECT_EQ(ended, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(stored().at("connectClient"), "client4");
    EXPECT_EQ(stored().at(AppSettings::kCompanyText), "ACME");
    EXPECT_EQ(told, 3) << "each asker hears the outcome";
    EXPECT_EQ(written->count(AppSettings::kCompanyText) - before, 1u);
}

TEST_F(SettingsWritesTest, WritesAskedForBeforeTheEndAreStillMadeAndOneThatStillFailsIsSaid) {
    use(60s);
    {
        HeldSettingsLock lock(*settings);
        SettingsWrites quitting(mainThread, status, *settings);
        quitting.store("connectSection", boost::json::string("closed"));
        quitting.store("companySection", true);
        lock.release();
    }
    EXPECT_EQ(stored().at("connectSection"), "closed");
    EXPECT_EQ(stored().at("companySection"), true);

    use(20ms);
    HeldSettingsLock lock(*settings);
    testing::internal::CaptureStderr();
    {
        SettingsWrites quitting(mainThread, status, *settings);
        quitting.retryAfter = 1h;  // the end does not wait for it
        quitting.store(AppSettings::kCompanyText, boost::json::string("Typed while locked"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return status.notice().has_value(); }, 20000));
    }
    const auto said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Inkwarden quit before the setting \"companyText\" could be saved. Your settings couldn't be "
                    "saved while another program keeps them locked (" + settings->file().path().string() + ".lock).\n");
    EXPECT_FALSE(settings->read().contains(AppSettings::kCompanyText)) << "nothing unsaved is read as stored after";
}

}  // namespace
}  // namespace inkwarden
