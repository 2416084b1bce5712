#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/host/host_harness.hpp"
#include "support/child_process.hpp"

namespace inkwarden {
namespace {

using testing::HostHarness;
using testing::statusBecomes;
using testing::storeSettings;
using testing::testToken;

/// Another user's program listening on a loopback port the system picks, for the life of the
/// object (a child process as "nobody"); `port` is 0 when it could not listen.
class AnotherUsersListener {
public:
    AnotherUsersListener() {
        if (::pipe(ready_) != 0 || ::pipe(done_) != 0) return;
        child_ = testing_support::ChildProcess::fork([&] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 1;
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            std::uint16_t chosen = 0;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 8) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
                chosen = ntohs(address.sin_port);
            if (::write(ready_[1], &chosen, sizeof chosen) != sizeof chosen || chosen == 0) return 1;
            char byte = 0;
            [[maybe_unused]] auto read = ::read(done_[0], &byte, 1);
            return 0;
        });
        std::uint16_t chosen = 0;
        if (child_.started() && ::read(ready_[0], &chosen, sizeof chosen) == sizeof chosen) port = chosen;
    }

    ~AnotherUsersListener() {
        if (child_.started()) {
            [[maybe_unused]] auto written = ::write(done_[1], "d", 1);
            child_.wait(std::chrono::seconds(20));
        }
        for (int fd : {ready_[0], ready_[1], done_[0], done_[1]}) ::close(fd);
    }

    std::uint16_t port = 0;

private:
    int ready_[2]{-1, -1};
    int done_[2]{-1, -1};
    testing_support::ChildProcess child_;
};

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
