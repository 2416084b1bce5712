#include "state/settings_writes.hpp"

#include <QTest>
#include <QTimer>
#include <boost/json/array.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "platform/qt_main_thread.hpp"
#include "state/app_settings.hpp"
#include "support/announced_settings.hpp"
#include "support/held_settings_lock.hpp"
#include "support/qt_application.hpp"
#include "support/temporary_folder.hpp"

namespace inkwarden {
namespace {

using namespace std::chrono_literals;
using testing_support::HeldSettingsLock;

class SettingsWritesTest : public testing::Test {
protected:
    SettingsWritesTest() { AppSettings::file().update([](boost::json::object& settings) { settings["port"] = 40001; }); }
    ~SettingsWritesTest() override { AppSettings::lockWait = 1s; }

    /// What the file holds, without the values still on their way.
    static boost::json::object stored() { return AppSettings::file().read(); }

    bool waitUntilIdle() {
        return QTest::qWaitFor([this] { return !writes.busy(); }, 20000);
    }

    bool qt = (testing_support::qtApplication(), true);
    testing_support::AppFoldersSandbox sandbox;
    QtMainThread mainThread;
    HostStatus status;
    SettingsWrites writes{mainThread, status};
    static inline testing_support::AnnouncedSettings written;
};

TEST_F(SettingsWritesTest, TheMainThreadGoesOnWhileAWriteWaitsForTheLockWhichThenLands) {
    AppSettings::lockWait = 60s;  // only the release ends the wait
    HeldSettingsLock lock;
    int ended = 0;
    std::exception_ptr failure;
    writes.store("connectSection", boost::json::string("open"), [&](std::exception_ptr error) {
        ++ended;
        failure = error;
    });
    EXPECT_EQ(AppSettings::read().at("connectSection"), "open") << "read as chosen at once";

    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    bool posted = false;
    mainThread.post([&] { posted = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked && posted; }, 20000));
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(writes.busy());
    EXPECT_FALSE(stored().contains("connectSection")) << "nothing is written while the lock is held";

    lock.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 20000));
    EXPECT_FALSE(failure);
    EXPECT_EQ(stored().at("connectSection"), "open");
    EXPECT_EQ(stored().at("port"), 40001);
    EXPECT_FALSE(status.notice());
}

TEST_F(SettingsWritesTest, AWriteThatGetsNoLockFailsAndTheStatusSaysSoUntilOneSucceeds) {
    AppSettings::lockWait = 50ms;
    HeldSettingsLock lock;
    std::exception_ptr failure;
    writes.store("connectClient", boost::json::string("cursor"), [&](std::exception_ptr error) { failure = error; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return failure != nullptr; }, 20000));
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::timed_out);
    }
    ASSERT_TRUE(status.notice());
    EXPECT_EQ(*status.notice(), "Your settings couldn't be saved while another program keeps them locked (" +
                                    AppSettings::file().path().string() + ".lock).");
    EXPECT_FALSE(AppSettings::read().contains("connectClient")) << "what failed is no longer read as stored";

    lock.release();
    writes.store("connectClient", boost::json::string("cursor"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(stored().at("connectClient"), "cursor");
    EXPECT_FALSE(status.notice()) << "a write that succeeds clears the failure";

    // Another's notice (a damaged file kept aside) is not the writer's to clear.
    {
        HeldSettingsLock again;
        writes.store("connectClient", boost::json::string("codex"));
        ASSERT_TRUE(waitUntilIdle());
    }
    status.setNotice("kept aside");
    writes.store("connectClient", boost::json::string("codex"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(status.notice(), "kept aside");
}

TEST_F(SettingsWritesTest, WritesLandInTheOrderAskedForAndTypingMakesOneWrite) {
    AppSettings::lockWait = 60s;
    HeldSettingsLock lock;
    std::vector<int> ended;
    // Each run appends to the file itself, so the file shows the order of the writes.
    for (int i = 0; i < 5; ++i) {
        writes.run(
            [i] {
                AppSettings::file().update([i](boost::json::object& settings) {
                    if (!settings.contains("trail")) settings["trail"] = boost::json::array();
                    settings["trail"].as_array().push_back(i);
                });
            },
            [&ended, i](std::exception_ptr error) {
                EXPECT_FALSE(error);
                ended.push_back(i);
            });
        writes.store("connectClient", boost::json::string("client" + std::to_string(i)));
    }
    // Key presses while the lock is held: the last text is what gets written, once.
    const auto before = written.count(AppSettings::kCompanyText);
    int told = 0;
    for (const char* text : {"A", "AC", "ACME"})
        writes.store(AppSettings::kCompanyText, boost::json::string(text), [&told](std::exception_ptr) { ++told; });
    EXPECT_EQ(AppSettings::companyText(), "ACME");

    lock.release();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(stored().at("trail"), (boost::json::array{0, 1, 2, 3, 4}));
    EXPECT_EQ(ended, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(stored().at("connectClient"), "client4");
    EXPECT_EQ(stored().at(AppSettings::kCompanyText), "ACME");
    EXPECT_EQ(told, 3) << "each asker hears the outcome";
    EXPECT_EQ(written.count(AppSettings::kCompanyText) - before, 1u);
}

TEST_F(SettingsWritesTest, WritesAskedForBeforeTheEndAreStillMade) {
    AppSettings::lockWait = 60s;
    {
        HeldSettingsLock lock;
        SettingsWrites quitting(mainThread, status);
        quitting.store("connectSection", boost::json::string("closed"));
        quitting.store("companySection", true);
        lock.release();
    }
    EXPECT_EQ(stored().at("connectSection"), "closed");
    EXPECT_EQ(stored().at("companySection"), true);
}

}  // namespace
}  // namespace inkwarden
