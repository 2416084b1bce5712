#include "host/user_wait_stream.hpp"

#include "host_harness.hpp"
#include "platform/call_abandonment.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <future>
#include <string>

namespace inkwarden {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::HostHarness;
using testing::RawClient;

// A client gives up on an answer whose head does not come within a minute, and a person may take
// longer: a call that waits for the user is answered as an event stream from then on, when the
// client takes one; every other answer stays whole JSON.
TEST(UserWaitStreamTest, ACallThatWaitsForTheUserIsAnsweredAsAnEventStream) {
    std::promise<MainThread::Done<std::string>> windowOpened;
    std::atomic<bool> answerAtOnce = false;
    HostHarness* running = nullptr;
    HostHarness harness({}, streamUserWaits([&](mcp::HTTPRequest, std::string) -> asio::awaitable<mcp::HTTPResponse> {
        if (auto call = CallAbandonment::current()) call->setProgressToken(mcp::ProgressToken::string("p/1"));
        auto asking = running->main.async<std::string>([&](MainThread::Done<std::string> done) {
            if (answerAtOnce) return done("at once");
            windowOpened.set_value(std::move(done));
        });
        auto answer = co_await std::move(asking);
        co_return mcp::HTTPResponse::data(R"({"id":7,"jsonrpc":"2.0","result":")" + answer + R"("})",
                                          {{"Content-Type", "application/json"}});
    }, 40ms));
    running = &harness;
    harness.start();
    const std::string streaming = "POST / HTTP/1.1\r\nAccept: application/json, text/event-stream\r\n\r\n";

    RawClient client(harness.port());
    client.send(streaming);
    auto done = windowOpened.get_future().get();
    // The head comes while the window is open, then a comment and the progress every while.
    auto head = client.receiveThrough("\r\n\r\n");
    EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Type: text/event-stream\r\n"
                    "X-Inkwarden-Launch: " + MCPHost::launchID() + "\r\nConnection: close\r\n\r\n");
    auto kept = client.receiveThrough("\n\n: waiting for the user\n\n");
    EXPECT_TRUE(kept.starts_with(": waiting for the user\n\nevent: message\ndata: "
                                 R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":)"
                                 R"("Waiting for the user","progress":0.04,"progressToken":"p/1"}})" "\n\n")) << kept;
    harness.main.run([&] { done("signed"); });
    auto rest = client.receiveAll();
    const std::string message = "event: message\ndata: {\"id\":7,\"jsonrpc\":\"2.0\",\"result\":\"signed\"}\n\n";
    ASSERT_GE(rest.size(), message.size()) << rest;
    EXPECT_EQ(rest.substr(rest.size() - message.size()), message);

    // A client that takes JSON alone waits for the whole answer, as does one whose call is
    // answered without a window.
    windowOpened = {};
    RawClient jsonOnly(harness.port());
    jsonOnly.send("POST / HTTP/1.1\r\nAccept: application/json\r\n\r\n");
    auto jsonDone = windowOpened.get_future().get();
    harness.main.run([&] { jsonDone("signed"); });
    EXPECT_EQ(jsonOnly.receiveAll(),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Inkwarden-Launch: " + MCPHost::launchID() +
                  "\r\nContent-Length: 42\r\nConnection: close\r\n\r\n{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":\"signed\"}");
    answerAtOnce = true;
    auto atOnce = harness.exchangeRaw(streaming);
    EXPECT_NE(atOnce.find("Content-Type: application/json\r\n"), std::string::npos) << atOnce;
    EXPECT_TRUE(atOnce.ends_with(R"({"id":7,"jsonrpc":"2.0","result":"at once"})")) << atOnce;
}

// A client that leaves while the stream waits abandons the call, as one waiting for JSON does.
TEST(UserWaitStreamTest, AClientLeavingAStreamedWaitAbandonsTheCall) {
    std::promise<void> windowOpened;
    std::promise<bool> callerGone;
    HostHarness* running = nullptr;
    HostHarness harness({}, streamUserWaits([&](mcp::HTTPRequest, std::string) -> asio::awaitable<mcp::HTTPResponse> {
        auto asking = running->main.async<std::string>([&](MainThread::Done<std::string> done) {
            MainThread::whenCallerGone([done] { done("cancelled"); });
            windowOpened.set_value();
        });
        try {
            co_await std::move(asking);
            callerGone.set_value(false);
        } catch (const platform::CancellationError&) {
            callerGone.set_value(true);
        }
        co_return mcp::HTTPResponse::data("{}");
    }, 20ms));
    running = &harness;
    harness.start();
    {
        RawClient client(harness.port());
        client.send("POST / HTTP/1.1\r\nAccept: text/event-stream, application/json\r\n\r\n");
        windowOpened.get_future().get();
        client.receiveThrough(": waiting for the user\n\n");
    }
    auto gone = callerGone.get_future();
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(gone.get());
}

}  // namespace
}  // namespace inkwarden
