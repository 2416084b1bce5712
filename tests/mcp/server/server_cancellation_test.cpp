/*
 * Tests how the server handles cancellation in both directions. An incoming
 * notifications/cancelled stops the named running request, so no reply goes out for it. An unknown
 * id, a string id that only looks like a running numeric one, or a missing requestId is only
 * logged. Several tests push a request, wait through a OneShot until its handler has started, push
 * the cancellation, then exchange a ping. Messages are handled in order, so the pong proves the
 * cancellation was processed. settle then lets remaining work finish before sent() and the
 * captured logs are checked. Outgoing cancelRequest only sends a notification and leaves the local
 * wait pending.
 */
#include "mcp/server/server.hpp"

#include "mcp/methods/call_tool.hpp"
#include "platform/async/cancellation.hpp"
#include "server_harness.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace mcp::test {
namespace {

using logging::Level;

// A ping with a string id; its reply is the marker that every earlier message has been handled.
constexpr const char* kPing = R"({"jsonrpc":"2.0","id":"ping","method":"ping"})";
constexpr const char* kPong = R"({"id":"ping","jsonrpc":"2.0","result":{}})";

TEST(ServerCancellationTest, ACancelledToolCallIsNeverAnswered) {
    ServerHarness h;
    platform::OneShot<void> started;
    bool finished = false;
    // The handler signals started, then sleeps an hour, so finished stays false unless the
    // cancellation ended it.
    h.server->withMethodHandler<CallTool>([&](CallTool::Parameters) -> asio::awaitable<CallTool::Result> {
        started.resume();
        co_await platform::sleepFor(std::chrono::hours(1));
        finished = true;
        co_return CallTool::Result({Tool::Content::text("too late")});
    });
    auto replies = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
        h.transport->push(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})");
        // Waiting here makes the cancellation reach a handler that is already running.
        co_await started.wait();
        h.transport->push(
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"user"}})");
        // The loop handles messages in order: once the ping is answered, the cancellation was handled.
        auto pong = co_await h.exchange(kPing);
        co_return std::vector<std::string>{pong};
    });
    h.settle();
    EXPECT_EQ(replies, std::vector<std::string>{kPong});
    // The pong is the only thing ever written: the tool call got no reply, not even an error.
    EXPECT_EQ(h.sent(), std::vector<std::string>{kPong});
    EXPECT_FALSE(finished);

    // The three log lines record the raw notification, its match with a running request, and the
    // end of that request, the last naming both id and method.
    auto received = h.logs.first(Level::debug, "Received cancellation notification");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->metadataText("requestId"), "1");
    EXPECT_EQ(received->metadataText("reason"), "user");
    auto cancelled = h.logs.first(Level::debug, "Cancelled request");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->metadataText("requestId"), "1");
    // The end of the cancelled request is logged once.
    EXPECT_EQ(h.logs.countOf(Level::debug, "Request cancelled"), 1u);
    auto ended = h.logs.first(Level::debug, "Request cancelled");
    EXPECT_EQ(ended->metadataText("id"), "1");
    EXPECT_EQ(ended->metadataText("method"), "tools/call");
}

TEST(ServerCancellationTest, ACancellationReadRightAfterItsRequestCancelsIt) {
    // Both come in before the loop takes its next turn, as two lines of one read do: the request
    // is known to the cancellation before its handler has had a chance to run.
    ServerHarness h;
    bool ran = false;
    // ran stays false when the cancellation arrives before the handler gets to run.
    h.server->withMethodHandler<Echo>([&](Value params) -> asio::awaitable<Value> {
        ran = true;
        co_return params;
    });
    auto replies = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
        h.transport->push(R"({"jsonrpc":"2.0","id":9,"method":"test/echo","params":"unwanted"})");
        h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9}})");
        auto pong = co_await h.exchange(kPing);
        co_return std::vector<std::string>{pong};
    });
    h.settle();
    EXPECT_EQ(replies, std::vector<std::string>{kPong});
    EXPECT_EQ(h.sent(), std::vector<std::string>{kPong});
    EXPECT_FALSE(ran);
    EXPECT_EQ(h.logs.countOf(Level::debug, "Cancelled request"), 1u);
    // The id was already known, so the unknown-request trace never fires.
    EXPECT_EQ(h.logs.countOf(Level::trace, "Cancellation notification for unknown or completed request"), 0u);
}

TEST(ServerCancellationTest, AnAnswerGivenDespiteACancellationIsNeverSent) {
    // The handler does not heed the cancellation and answers all the same; the client gave the
    // request up, so nothing goes out for it, alone or in a batch.
    for (bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "in a batch" : "alone");
        ServerHarness h;
        platform::OneShot<void> started;
        platform::OneShot<void> gate;
        bool answered = false;
        h.server->withMethodHandler<Echo>([started, gate, &answered](Value params) -> asio::awaitable<Value> {
            started.resume();
            // The gate opens only after the cancellation was handled, so the handler answers late.
            co_await gate.wait();
            answered = true;
            co_return params;
        });
        auto replies = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
            const std::string request = R"({"jsonrpc":"2.0","id":4,"method":"test/echo","params":"late"})";
            // The batch round wraps the same request in a one-element array, and neither form may
            // produce a reply.
            h.transport->push(batch ? "[" + request + "]" : request);
            co_await started.wait();
            h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":4}})");
            auto pong = co_await h.exchange(kPing);
            gate.resume();
            // Waiting until answered is true makes the second ping follow the moment the late
            // answer would have gone out.
            EXPECT_TRUE(co_await testing_support::eventually([&] { return answered; }));
            // A second ping after the handler finished shows that no late answer slipped out ahead
            // of it.
            auto after = co_await h.exchange(kPing);
            co_return std::vector<std::string>{pong, after};
        });
        h.settle();
        EXPECT_TRUE(answered);
        EXPECT_EQ(replies, (std::vector<std::string>{kPong, kPong}));
        // Only the two pongs were written, with no echo reply and no batch array.
        EXPECT_EQ(h.sent(), (std::vector<std::string>{kPong, kPong}));
        EXPECT_EQ(h.logs.countOf(Level::debug, "Cancelled request"), 1u);
        EXPECT_EQ(h.logs.countOf(Level::debug, "Request cancelled"), 1u);
    }
}

TEST(ServerCancellationTest, ACancellationNamingNoRunningRequestChangesNothing) {
    ServerHarness h;
    platform::OneShot<void> gate;
    h.server->withMethodHandler<Echo>([gate](Value params) -> asio::awaitable<Value> {
        // Only the wait request blocks; now is answered at once.
        if (params == Value("wait")) co_await gate.wait();
        co_return params;
    });
    auto replies = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
        auto answered = co_await h.exchange(R"({"jsonrpc":"2.0","id":3,"method":"test/echo","params":"now"})");
        h.transport->push(R"({"jsonrpc":"2.0","id":7,"method":"test/echo","params":"wait"})");
        // Already answered, and a string id that only looks like the waiting request's number.
        h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})");
        h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"7"}})");
        co_await h.exchange(kPing);
        gate.resume();
        // Opening the gate lets request 7 finish, and its reply is the next thing sent, so the
        // string id left it running.
        auto released = co_await h.transport->nextSent();
        co_return std::vector<std::string>{answered, released};
    });
    EXPECT_EQ(replies[1], R"({"id":7,"jsonrpc":"2.0","result":"wait"})");
    auto unknown = h.logs.events(Level::trace, "Cancellation notification for unknown or completed request");
    // Both cancellations are traced as unknown, in the order received.
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[0].metadataText("requestId"), "3");
    EXPECT_EQ(unknown[1].metadataText("requestId"), "7");
    EXPECT_EQ(h.logs.countOf(Level::debug, "Cancelled request"), 0u);
}

TEST(ServerCancellationTest, ACancellationWithoutRequestIdIsOnlyLogged) {
    // The notification comes with no params, with empty params, or with params holding only a
    // reason. Each must be logged and leave the connection answering.
    for (const char* params : {"", R"(,"params":{})", R"(,"params":{"reason":"bored"})"}) {
        SCOPED_TRACE(params);
        ServerHarness h;
        auto pong = h.runStarted([&]() -> asio::awaitable<std::string> {
            h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/cancelled")" + std::string(params) + "}");
            co_return co_await h.exchange(kPing);
        });
        EXPECT_EQ(pong, kPong);
        // Without a reason, the log records none.
        std::string reason = std::string(params).find("bored") != std::string::npos ? "bored" : "none";
        auto received = h.logs.first(Level::debug, "Received cancellation notification");
        ASSERT_TRUE(received);
        EXPECT_EQ(received->metadataText("requestId"), "none");
        EXPECT_EQ(received->metadataText("reason"), reason);
        auto warned = h.logs.events(Level::warning,
                                    "Received cancellation notification with no requestId (violates spec MUST)");
        // Exactly one warning is logged per notification, and it carries the reason too.
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0].metadataText("reason"), reason);
        EXPECT_EQ(h.sent(), std::vector<std::string>{kPong});
    }
}

TEST(ServerCancellationTest, CancelRequestOnlyTellsTheClient) {
    ServerHarness h;
    // Holds the spawned listRoots task so it can be checked after runStarted has returned.
    auto waiter = std::make_shared<std::optional<platform::Task<std::vector<Root>>>>();
    auto written = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
        *waiter = platform::spawn(h.io.get_executor(), h.server->listRoots());
        auto request = co_await h.transport->nextSent();
        auto id = ID::fromJSON(json(request).at("id"));
        co_await h.server->cancelRequest(id, "gave up");
        auto notice = co_await h.transport->nextSent();
        // Without a reason, the notification carries only requestId.
        co_await h.server->cancelRequest(ID(5));
        auto bare = co_await h.transport->nextSent();
        co_return std::vector<std::string>{request, notice, bare};
    });
    h.settle();
    auto id = text(json(written[0]).at("id"));
    EXPECT_EQ(written[1],
              R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"gave up","requestId":)" + id + "}}");
    EXPECT_EQ(written[2], R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})");
    EXPECT_FALSE((*waiter)->isFinished());  // still waiting for the client
    // Answering the original id now still resolves the task, with an empty roots list.
    h.transport->push(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"roots":[]}})");
    h.settle();
    ASSERT_TRUE((*waiter)->isFinished());
    EXPECT_TRUE((*waiter)->get().empty());
}

TEST(ServerCancellationTest, CancelRequestWithoutAConnectionFails) {
    ServerHarness h;
    // Without a started server, cancelRequest throws instead of sending.
    auto outcome = h.run([&]() -> asio::awaitable<std::string> {
        try {
            co_await h.server->cancelRequest(ID("x"));
        } catch (const MCPError& e) {
            co_return e.errorDescription();
        }
        co_return "sent";
    });
    EXPECT_EQ(outcome, "Internal error: Server connection not initialized");
}

}  // namespace
}  // namespace mcp::test
