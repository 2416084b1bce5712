#include <unistd.h>

#include <gtest/gtest.h>

#include "app/host/host_harness.hpp"
#include "support/another_users_listener.hpp"

namespace inkwarden {
namespace {

using testing::HostHarness;
using testing::statusBecomes;
using testing::storeSettings;
using testing::testToken;
using testing_support::AnotherUsersListener;

// Two users on one computer: the second one's host moves off the default port only when the
// user never chose one.
TEST(PortChoiceTest, ADefaultPortAnotherUserHoldsIsLeftForAFreeOneOfTheUsersOwn) {
    if (::getuid() != 0) GTEST_SKIP() << "listening as another user needs root";
    struct Case {
        const char* name;
        std::string settings;
        bool moves;
    };
    // The default port, for this test, is one another user's program holds already.
    AnotherUsersListener theirs;
    ASSERT_NE(theirs.port, 0) << "another user's program could not listen";
    const auto kDefault = std::to_string(theirs.port);
    const Case cases[] = {
        {"no port stored", R"({"token":")" + testToken() + R"("})", true},
        {"port 0", R"({"port":0,"token":")" + testToken() + R"("})", true},
        {"the default written by the user", R"({"port":)" + kDefault + R"(,"token":")" + testToken() + R"("})", false},
        // A port the application chose before stays its own to change when another user takes it too.
        {"a port the application chose", R"({"port":)" + kDefault + R"(,"portChosenByApp":)" + kDefault + R"(,"token":")" + testToken() + R"("})",
         true},
        {"a port the user wrote over the application's", R"({"port":)" + kDefault + R"(,"portChosenByApp":40000,"token":")" + testToken() + R"("})",
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        HostHarness harness({}, nullptr, theirs.port);
        storeSettings(harness.settings, test.settings);
        harness.start();
        if (test.moves) {
            EXPECT_TRUE(statusBecomes(harness, [](const HostStatus& status) { return status.running() && !status.problem(); }));
            const auto port = harness.settings.port();
            EXPECT_NE(port, theirs.port);
            EXPECT_EQ(harness.settings.file().read().at("port"), port) << "stored, for the relay and the snippets";
            EXPECT_EQ(harness.settings.file().read().at("portChosenByApp"), port) << "marked as the application's";
            testing::RawClient client(static_cast<std::uint16_t>(port));
            client.send("GET / HTTP/1.1\r\n\r\n");
            EXPECT_TRUE(client.receiveAll().starts_with("HTTP/1.1 ")) << "served there";
        } else {
            EXPECT_TRUE(statusBecomes(harness, [&](const HostStatus& status) {
                return status.problem() == "Port " + kDefault + ": Another user's program holds this port";
            }));
            EXPECT_EQ(harness.settings.port(), theirs.port);
        }
    }
}

}  // namespace
}  // namespace inkwarden
