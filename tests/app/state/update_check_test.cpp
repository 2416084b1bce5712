/*
 * Tests `UpdateCheck` against a scripted local HTTP server. It fetches a JSON feed, compares the
 * feed's build with the running build, and stores the time of a successful read through the
 * settings writer. Other cases cover feed validation, time limits, certificate trust, a repeated
 * `check` while one is in flight, and a checker destroyed mid-fetch. `buildNumber` parsing is
 * tested on its own.
 */
#include "state/update_check.hpp"

#include <chrono>
#include <memory>
#include <string>

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/qt_main_thread.hpp"
#include "state/app_settings.hpp"
#include "state/settings_writes.hpp"
#include "support/feed_server.hpp"
#include "support/qt_application.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_settings.hpp"

namespace {

using namespace std::chrono_literals;
using inkwarden::AppSettings;
using inkwarden::UpdateCheck;
using Kind = inkwarden::UpdateCheck::State::Kind;
using testing_support::RecordedRequest;
using testing_support::ScriptedHttpServer;

// The fraction shows the stored time is kept exactly. `lastUpdateCheck` is compared with `==`.
constexpr double kNow = 1'800'000'000.5;
// The feed's build is 42, so any running build below 42 should be offered the update.
const std::string kFeed = R"({"version":"1.5","build":42,"page":"https://example.org/get"})";

class UpdateCheckTest : public testing::Test {
protected:
    void SetUp() override { testing_support::qtApplication(); }

    std::unique_ptr<UpdateCheck> makeCheck(ScriptedHttpServer& server, std::string runningBuild = "41",
                                           std::chrono::milliseconds limit = 15s) {
        UpdateCheck::Options options;
        options.feed = boost::urls::url(server.url("/version.json"));
        options.limit = limit;
        options.runningBuild = std::move(runningBuild);
        options.now = [] { return kNow; };
        return std::make_unique<UpdateCheck>(server.executor(), mainThread, writes, std::move(options));
    }

    // Runs one check and waits (bounded) for its outcome and for the time it stores.
    UpdateCheck::State checked(UpdateCheck& check) {
        check.check();
        EXPECT_EQ(check.state().kind, Kind::checking);
        EXPECT_TRUE(QTest::qWaitFor([&] { return check.state().kind != Kind::checking && !writes.busy(); }, 20000));
        return check.state();
    }

    testing_support::TemporarySettings own;
    inkwarden::AppSettings& settings = own.settings;
    inkwarden::QtMainThread mainThread;
    inkwarden::HostStatus status;
    inkwarden::SettingsWrites writes{mainThread, status, settings};
};

// Running 41 is below 42, so it is available. 42 and 43 are current. "+41" parses as 41. "1.2", ""
// and a value past the int64 range parse as 0, and "-7" as −7, all below 42, so all are available.
TEST_F(UpdateCheckTest, ComparesTheRunningBuildWithTheFeedsAndStoresTheTime) {
    ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedHttpServer::Reply{200, kFeed}; });
    struct Case {
        const char* running;
        UpdateCheck::State expected;
    };
    const Case cases[] = {
        {"41", UpdateCheck::State::available("1.5", "https://example.org/get")},
        {"42", {Kind::current}},
        {"43", {Kind::current}},
        {"+41", UpdateCheck::State::available("1.5", "https://example.org/get")},
        {"1.2", UpdateCheck::State::available("1.5", "https://example.org/get")},
        {"", UpdateCheck::State::available("1.5", "https://example.org/get")},
        {"99999999999999999999", UpdateCheck::State::available("1.5", "https://example.org/get")},
        {"-7", UpdateCheck::State::available("1.5", "https://example.org/get")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.running);
        // Reset before each case, so each one must store `kNow` again on its own.
        settings.setLastUpdateCheck(0);
        auto check = makeCheck(server, c.running);
        EXPECT_EQ(checked(*check), c.expected);
        EXPECT_EQ(settings.lastUpdateCheck(), kNow);
    }

    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().method, "GET");
    EXPECT_EQ(requests.front().target, "/version.json");
    // The request must be a GET for the feed path carrying `Cache-Control: no-cache`.
    EXPECT_EQ(requests.front().headers.get("Cache-Control"), std::optional<std::string>("no-cache"));
}

// The HTTP status is ignored, so a valid feed with 500 still counts. The build must be an integral
// number: 42.0 passes, while 42.5 and "42" fail. The page must be a non-empty URL. The oversized
// body is leading whitespace before a valid feed, so only its size can make it fail. A failure
// leaves the stored time at 5.
TEST_F(UpdateCheckTest, ReadsTheBodyWhateverTheStatusAndFailsOnAnythingButTheFeed) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        Kind expected;
    };
    const Case cases[] = {
        {"ValidBodyWithServerError", 500, kFeed, Kind::available},
        {"ExtraMembersIgnored", 200, R"({"version":"2","build":42.0,"page":"https://x.example/","notes":[1]})", Kind::available},
        {"ErrorPage", 500, "<html>Internal Server Error</html>", Kind::failed},
        {"MissingPage", 200, R"({"version":"1.5","build":42})", Kind::failed},
        {"BuildAsText", 200, R"({"version":"1.5","build":"42","page":"https://example.org/get"})", Kind::failed},
        {"BuildWithFraction", 200, R"({"version":"1.5","build":42.5,"page":"https://example.org/get"})", Kind::failed},
        {"NullVersion", 200, R"({"version":null,"build":42,"page":"https://example.org/get"})", Kind::failed},
        {"EmptyPage", 200, R"({"version":"1.5","build":42,"page":""})", Kind::failed},
        {"PageNoURL", 200, R"({"version":"1.5","build":42,"page":"a b"})", Kind::failed},
        {"Array", 200, "[]", Kind::failed},
        {"Empty", 204, "", Kind::failed},
        {"Oversized", 200, std::string(100 * 1024, ' ') + kFeed, Kind::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&c](const RecordedRequest&) { return ScriptedHttpServer::Reply{c.status, c.body}; });
        settings.setLastUpdateCheck(5);
        auto check = makeCheck(server);
        EXPECT_EQ(checked(*check).kind, c.expected);
        EXPECT_EQ(settings.lastUpdateCheck(), c.expected == Kind::failed ? 5 : kNow)
            << "only a feed that was read counts as checked";
    }
}

// A server that never answers must fail after the 200 ms limit, with exactly two state signals and
// no time stored.
TEST_F(UpdateCheckTest, FailsWithoutWaitingWhenNothingAnswersOrNothingListens) {
    ScriptedHttpServer stalling([](const RecordedRequest&) { return ScriptedHttpServer::Reply::stalling(); });
    auto check = makeCheck(stalling, "41", 200ms);
    QSignalSpy changes(check.get(), &UpdateCheck::stateChanged);
    EXPECT_EQ(checked(*check).kind, Kind::failed);
    EXPECT_EQ(changes.count(), 2) << "checking, then failed";
    EXPECT_EQ(settings.lastUpdateCheck(), 0);

    // Offline: the connection is refused at once.
    UpdateCheck::Options options;
    // Connecting to port 1 on the local host is expected to be refused at once.
    options.feed = boost::urls::url("http://127.0.0.1:1/version.json");
    UpdateCheck offline(stalling.executor(), mainThread, writes, std::move(options));
    EXPECT_EQ(checked(offline).kind, Kind::failed);

    // A failed check may be run again.
    check->check();
    EXPECT_EQ(check->state().kind, Kind::checking);
}

TEST_F(UpdateCheckTest, AFeedBehindACertificateTheSystemDoesNotTrustIsNotRead) {
    ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedHttpServer::Reply{200, kFeed}; },
                              testing_support::TestCertificate::make({"IP:127.0.0.1"}));
    auto check = makeCheck(server);
    // Confirms the server really speaks HTTPS, so the failure below can only come from its
    // untrusted certificate.
    ASSERT_EQ(server.url("/").rfind("https://", 0), 0u);
    EXPECT_EQ(checked(*check).kind, Kind::failed);
    EXPECT_TRUE(server.requests().empty()) << "nothing is asked over a connection that failed its check";
    EXPECT_EQ(settings.lastUpdateCheck(), 0);
}

// The second `check` during the fetch is ignored: one request and two signals.
TEST_F(UpdateCheckTest, ACheckWhileCheckingStartsNoSecondRequest) {
    ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedHttpServer::Reply{200, kFeed}; });
    auto check = makeCheck(server, "42");
    QSignalSpy changes(check.get(), &UpdateCheck::stateChanged);
    check->check();
    check->check();
    EXPECT_TRUE(QTest::qWaitFor([&] { return check->state().kind == Kind::current; }, 20000));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(changes.count(), 2);

    // Ending in the same state again tells nobody: only real changes are announced.
    changes.clear();
    EXPECT_EQ(checked(*check).kind, Kind::current);
    EXPECT_EQ(changes.count(), 2) << "checking, then current again";
    EXPECT_EQ(server.requests().size(), 2u);
}

// The first checker is destroyed while its fetch stalls. The second, started later with the same 1
// s limit, finishes after it, so the wait covers the moment the first outcome arrives with no
// checker left to receive it.
TEST_F(UpdateCheckTest, AFetchThatEndsAfterTheCheckerIsGoneIsDropped) {
    ScriptedHttpServer stalling([](const RecordedRequest&) { return ScriptedHttpServer::Reply::stalling(); });
    // A limit long enough that both requests go out even on a loaded machine.
    auto gone = makeCheck(stalling, "41", 1s);
    gone->check();
    gone.reset();
    // Started later with the same limit, this one's outcome reaches the main thread after the
    // first one's, which must find its checker gone and do nothing.
    auto later = makeCheck(stalling, "41", 1s);
    EXPECT_EQ(checked(*later).kind, Kind::failed);
    // Both requests reaching the server proves the first fetch really was in flight when its
    // checker was destroyed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stalling.requests().size() == 2u; }, 10000));
}

// An optional single sign followed by digits only. Anything else, an empty text or a value past
// the int64 maximum gives 0. For example, "9223372036854775808" is one past the maximum and gives
// 0.
TEST(BuildNumberTest, ReadsAnOptionalSignAndDigitsOnly) {
    struct Case {
        const char* text;
        std::int64_t expected;
    };
    const Case cases[] = {{"27", 27}, {"+27", 27}, {"-3", -3}, {"007", 7}, {"", 0}, {"+", 0}, {"-", 0},
                          {"+-3", 0}, {"--3", 0}, {"1.2", 0}, {" 27", 0}, {"27 ", 0}, {"27a", 0},
                          {"9223372036854775807", 9223372036854775807}, {"9223372036854775808", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(inkwarden::buildNumber(c.text), c.expected);
    }
}

}  // namespace
