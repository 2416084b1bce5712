#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "state/app_settings.hpp"
#include "support/test_settings.hpp"

namespace inkwarden {
namespace {

std::int64_t counterOf(const boost::json::object& settings) {
    auto* value = settings.if_contains("counter");
    return value && value->is_int64() ? value->get_int64() : -1;
}

// The application's threads share the settings: the main thread's writer, the host's runtime
// and the tools read and write them at once, while the folders on the way change under the
// memo. Every read gives what was last written, never an older value after a newer one, and a
// thread reads its own write at once.
TEST(SettingsFromThreadsTest, ReadsAndWritesFromTwoThreadsWhileFoldersChangeSeeEveryWriteInOrder) {
    testing_support::TemporarySettings sandbox;
    auto& settings = sandbox.settings;
    settings.file().update([](boost::json::object& settings) {
        settings["port"] = 40001;
        settings["token"] = "secret";
        settings["companyText"] = "ACME";
        settings["counter"] = 0;
    });
    const auto config = settings.file().path().parent_path();
    constexpr int kWrites = 300;
    std::atomic<bool> written{false};

    std::thread writer([&] {
        for (int i = 1; i <= kWrites; ++i) {
            if (i % 2 == 0) {
                settings.store("counter", i);
            } else {
                // As the main thread's writer does: read as chosen at once, then stored.
                const auto ticket = settings.expect("counter", i);
                EXPECT_EQ(counterOf(settings.read()), i);
                settings.store("counter", i);
                settings.forget("counter", ticket);
            }
            EXPECT_EQ(counterOf(settings.read()), i) << "a thread reads its own write";
        }
        written = true;
    });
    std::thread reader([&] {
        std::int64_t last = 0;
        while (!written) {
            const auto counter = counterOf(settings.readTrusted());
            EXPECT_GE(counter, last) << "an older value after a newer one";
            last = counter;
            EXPECT_EQ(settings.port(), 40001);
            EXPECT_EQ(settings.token(), "secret");
            EXPECT_EQ(settings.companyText(), "ACME");
        }
    });
    // Folders made, removed and changed beside and above the settings: each change makes the
    // memo look again.
    std::thread folders([&] {
        for (int i = 0; !written; ++i) {
            const auto other = config.parent_path() / ("other-" + std::to_string(i % 4));
            std::error_code ignored;
            std::filesystem::create_directory(other, ignored);
            std::filesystem::remove(other, ignored);
            std::filesystem::permissions(config, std::filesystem::perms::owner_all, ignored);
        }
    });
    writer.join();
    reader.join();
    folders.join();
    EXPECT_EQ(counterOf(settings.file().read()), kWrites);
}

}  // namespace
}  // namespace inkwarden
