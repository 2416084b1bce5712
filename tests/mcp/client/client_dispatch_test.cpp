/*
 * Tests how the client answers what the server sends it: requests are routed to registered method,
 * roots, sampling and elicitation handlers and answered with their results or with JSON-RPC
 * errors, and notifications go to every listener in order. Each test builds a ClientHarness and
 * registers handlers on its client before connect(). It then feeds raw JSON lines through the
 * harness transport with exchange() or push() and checks the replies, the harness logs and the
 * messages sent. run() drives one coroutine to its result, while settle() and runUntil() let the
 * client's background tasks proceed before the checks. Most comparisons parse both sides as JSON,
 * so member order and escaping do not matter.
 */
#include "mcp/client/client.hpp"

#include "client_harness.hpp"
#include "platform/async/cancellation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mcp::test {
namespace {

using logging::Level;

TEST(ClientDispatchTest, AnswersTheServersRequestsThroughTheirHandlersOrWithAnError) {
    ClientHarness h;
    // This Echo handler is registered only to be replaced: the "Handled" case is answered with its
    // own params rather than "replaced", so a later registration for the same method wins.
    h.client->withMethodHandler<Echo>([](Value) -> asio::awaitable<Value> { co_return Value("replaced"); });
    h.client->withMethodHandler<Echo>([](Value params) -> asio::awaitable<Value> {
        // An MCPError thrown by a handler keeps its own code (-32602 here), and its message
        // becomes both the tail of the error message and the "detail" in data.
        if (params == Value("invalid")) throw MCPError::invalidParams("not this");
        // Any other exception becomes an internal error, -32603, with "Internal error: " put
        // before its what() text, as the HandlerThrowsOther case expects.
        if (params == Value("other")) throw std::runtime_error("disk full");
        co_return params;
    });
    // The typed result is encoded on the way out, so Counted{4} is answered as {"count":4}.
    h.client->withMethodHandler<Count>([](Empty) -> asio::awaitable<Counted> { co_return Counted{4}; });
    h.connect();

    struct Case {
        const char* name;
        std::string request;
        std::string answer;
    };
    // Each case pairs one request line with the exact reply expected for it. Ids come back as
    // sent, whether number or string. sampling/createMessage has no handler here, so it gets
    // -32601 with the method named in both the message and the detail.
    const Case cases[] = {
        {"Handled", R"({"jsonrpc":"2.0","id":1,"method":"test/echo","params":{"a":[1,2]}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"a":[1,2]}})"},
        {"TypedResult", R"({"jsonrpc":"2.0","id":"n","method":"test/count"})",
         R"({"jsonrpc":"2.0","id":"n","result":{"count":4}})"},
        {"NoHandler", R"({"jsonrpc":"2.0","id":2,"method":"sampling/createMessage","params":{}})",
         R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: Unknown method: sampling\/createMessage","data":{"detail":"Unknown method: sampling\/createMessage"}}})"},
        {"HandlerThrowsMCPError", R"({"jsonrpc":"2.0","id":3,"method":"test/echo","params":"invalid"})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Invalid params: not this","data":{"detail":"not this"}}})"},
        {"HandlerThrowsOther", R"({"jsonrpc":"2.0","id":4,"method":"test/echo","params":"other"})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32603,"message":"Internal error: disk full","data":{"detail":"disk full"}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // exchange sends the request line and yields the client's next outgoing message; run
        // drives that coroutine on the harness until it ends.
        auto answer = h.run([&]() -> asio::awaitable<std::string> { co_return co_await h.exchange(c.request); });
        // Both sides are parsed before comparing, and the raw answer is printed on a mismatch.
        EXPECT_EQ(json(answer), json(c.answer)) << answer;
    }
    // first yields the earliest log entry with that level and message, or nothing, which is why
    // the result is checked before use.
    auto warning = h.logs.first(Level::warning, "No handler registered for method");
    ASSERT_TRUE(warning.has_value());
    EXPECT_EQ(warning->metadataText("method"), "sampling/createMessage");
    // The earliest trace entry comes from the first case, so its method is test/echo and its id is
    // "1", written as text.
    auto trace = h.logs.first(Level::trace, "Processing incoming request from server");
    EXPECT_EQ(trace->metadataText("method"), "test/echo");
    EXPECT_EQ(trace->metadataText("id"), "1");
}

TEST(ClientDispatchTest, ParametersThatDoNotReadAreAnsweredWithAnInternalError) {
    ClientHarness h;
    h.client->withRootsHandler([]() -> asio::awaitable<std::vector<Root>> { co_return std::vector<Root>{}; });
    // The request below has arguments but no name, so its params cannot be read as
    // CallTool::Parameters; the handler never runs and the failure is answered as -32603, not as
    // invalid params.
    h.client->withMethodHandler<CallTool>([](CallTool::Parameters) -> asio::awaitable<CallTool::Result> {
        co_return CallTool::Result({});
    });
    h.connect();
    auto answer = h.run([&]() -> asio::awaitable<std::string> {
        co_return co_await h.exchange(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"arguments":{}}})");
    });
    // at throws if the answer has no error member, which fails the test there.
    auto error = json(answer).at("error");
    EXPECT_EQ(error.at("code"), -32603);
    EXPECT_EQ(error.at("message"), "Internal error: Invalid params field");
}

TEST(ClientDispatchTest, TheRootsHandlerAnswersWithExactlyItsRootsAndALaterOneReplacesIt) {
    ClientHarness h;
    h.client->withRootsHandler([]() -> asio::awaitable<std::vector<Root>> { co_return std::vector<Root>{Root{"file:///old"}}; });
    h.client->withRootsHandler([]() -> asio::awaitable<std::vector<Root>> {
        co_return std::vector<Root>{Root{"file:///home/me", "Home"}, Root{"https://x.test/y"}};
    });
    h.connect();
    auto answer = h.run([&]() -> asio::awaitable<std::string> {
        co_return co_await h.exchange(R"({"jsonrpc":"2.0","id":"r","method":"roots/list"})");
    });
    // The result goes out as the Value it reads as, so its members come in key order.
    EXPECT_EQ(answer, R"({"jsonrpc":"2.0","id":"r","result":{"roots":[{"name":"Home","uri":"file:\/\/\/home\/me"},)"
                      R"({"uri":"https:\/\/x.test\/y"}]}})");
}

TEST(ClientDispatchTest, SamplingAndElicitationRequestsReachTheirHandlersAsTypedValues) {
    ClientHarness h;
    // seen collects one entry per handler call, in the order the handlers ran.
    std::vector<std::string> seen;
    h.client->withSamplingHandler(
        [&](CreateSamplingMessage::Parameters parameters) -> asio::awaitable<CreateSamplingMessage::Result> {
            // Records the message count and maxTokens, so the first case adds "sampling 1 64".
            seen.push_back("sampling " + std::to_string(parameters.messages.size()) + " " +
                           std::to_string(parameters.maxTokens));
            co_return CreateSamplingMessage::Result::fromJSON(
                json(R"({"model":"m-1","stopReason":"endTurn","role":"assistant","content":{"type":"text","text":"Hello"}})"));
        });
    h.client->withElicitationHandler(
        [&](CreateElicitation::Parameters parameters) -> asio::awaitable<CreateElicitation::Result> {
            // parameters.value holds either the form or the URL variant; the request with
            // "mode":"url" reads as URLParameters, the one with requestedSchema as form
            // parameters.
            seen.push_back(std::holds_alternative<CreateElicitation::Parameters::URLParameters>(parameters.value) ? "url"
                                                                                                                : "form");
            co_return CreateElicitation::Result{CreateElicitation::Result::Action::accept,
                                                Value::Object{{"name", Value("Ann")}}};
        });
    // Read before connect, this is the JSON of the capabilities the client was created with, not
    // of its handlers.
    const std::string declared = platform::json::write(h.client->capabilities().toJSON());
    h.connect();
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
    };
    // The last case has no maxTokens; its params do not read, the sampling handler is not called
    // (so seen gets only three entries) and the answer is -32603.
    const Case cases[] = {
        {"Sampling",
         R"({"jsonrpc":"2.0","id":1,"method":"sampling/createMessage","params":{"messages":[{"role":"user","content":{"type":"text","text":"Hi"}}],"maxTokens":64}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"content":{"text":"Hello","type":"text"},"model":"m-1","role":"assistant","stopReason":"endTurn"}})"},
        {"FormElicitation",
         R"({"jsonrpc":"2.0","id":2,"method":"elicitation/create","params":{"message":"Name?","requestedSchema":{"type":"object","properties":{"name":{"type":"string"}}}}})",
         R"({"jsonrpc":"2.0","id":2,"result":{"action":"accept","content":{"name":"Ann"}}})"},
        {"URLElicitation",
         R"({"jsonrpc":"2.0","id":3,"method":"elicitation/create","params":{"message":"Sign in","mode":"url","url":"https://x.test/a","elicitationId":"e1"}})",
         R"({"jsonrpc":"2.0","id":3,"result":{"action":"accept","content":{"name":"Ann"}}})"},
        {"SamplingWithoutMaxTokens",
         R"({"jsonrpc":"2.0","id":4,"method":"sampling/createMessage","params":{"messages":[]}})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32603,"message":"Internal error: Invalid params field","data":{"detail":"Invalid params field"}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = h.run([&]() -> asio::awaitable<std::string> { co_return co_await h.exchange(c.request); });
        EXPECT_EQ(json(answer), json(c.answer)) << answer;
    }
    // The order of seen follows the order of the cases, since each exchange waits for its answer
    // before the next is sent.
    EXPECT_EQ(seen, (std::vector<std::string>{"sampling 1 64", "form", "url"}));
    // Registering the handlers declared nothing: the capabilities sent are those given.
    EXPECT_EQ(declared, "{}");
    // The first message the client sent, at connect, contains no "sampling" text anywhere.
    EXPECT_EQ(h.transport->sent().front().find("sampling"), std::string::npos);
}

TEST(ClientDispatchTest, TextThatReadsAsADataURLReachesTheHandlersAndGoesBackAsItWasSent) {
    ClientHarness h;
    std::vector<std::string> seen;
    h.client->withSamplingHandler(
        [&](CreateSamplingMessage::Parameters parameters) -> asio::awaitable<CreateSamplingMessage::Result> {
            // systemPrompt is optional; "(none)" would mark its absence, though the request below
            // sets it.
            seen.push_back(parameters.systemPrompt.value_or("(none)"));
            // The system prompt goes back as the text content, so the reply shows whether the text
            // was passed on unchanged.
            CreateSamplingMessage::Result result{"m-1", std::nullopt, Sampling::Message::Role::assistant,
                                                 Sampling::Message::Content(*parameters.systemPrompt)};
            co_return result;
        });
    h.client->withElicitationHandler(
        [&](CreateElicitation::Parameters parameters) -> asio::awaitable<CreateElicitation::Result> {
            // std::get throws if the parameters are the URL variant; the request below carries
            // requestedSchema and no mode, so it reads as a form.
            const auto& form = std::get<CreateElicitation::Parameters::FormParameters>(parameters.value);
            // The form's message is both recorded and sent back as the "name" in the accepted
            // content.
            seen.push_back(form.message);
            co_return CreateElicitation::Result{CreateElicitation::Result::Action::accept,
                                                Value::Object{{"name", Value(form.message)}}};
        });
    h.connect();
    // A whole double takes the sampling parameters through their JSON form.
    auto sampled = h.run([&]() -> asio::awaitable<std::string> {
        co_return co_await h.exchange(
            R"({"jsonrpc":"2.0","id":1,"method":"sampling/createMessage","params":{"messages":[],"maxTokens":8,)"
            R"("temperature":1.0,"systemPrompt":"data:,Ann"}})");
    });
    auto elicited = h.run([&]() -> asio::awaitable<std::string> {
        co_return co_await h.exchange(
            R"({"jsonrpc":"2.0","id":2,"method":"elicitation/create","params":{"message":"data:text/plain;base64,QW5u",)"
            R"("requestedSchema":{"type":"object","properties":{}}}})");
    });
    // Both texts reach the handlers exactly as sent, not read as data URLs.
    EXPECT_EQ(seen, (std::vector<std::string>{"data:,Ann", "data:text/plain;base64,QW5u"}));
    EXPECT_EQ(json(sampled).at("result").at("content").at("text"), "data:,Ann") << sampled;
    EXPECT_EQ(json(elicited).at("result").at("content").at("name"), "data:text/plain;base64,QW5u") << elicited;
}

TEST(ClientDispatchTest, AFailedErrorResponseIsLoggedAndTheLoopGoesOn) {
    ClientHarness h;
    h.connect();
    // failNextSend makes only the transport's next send throw the given exception.
    h.transport->failNextSend(std::make_exception_ptr(std::runtime_error("gone")));
    auto answer = h.run([&]() -> asio::awaitable<std::string> {
        // This "nope" request has no handler; the -32601 answer for it is the send that fails,
        // which is logged, and the loop then reads the second request.
        h.transport->push(R"({"jsonrpc":"2.0","id":1,"method":"nope"})");
        co_return co_await h.exchange(R"({"jsonrpc":"2.0","id":2,"method":"nope"})");
    });
    // The answer received belongs to id 2, so the loop went on after the failed send.
    EXPECT_EQ(json(answer).at("id"), 2);
    auto error = h.logs.first(Level::error, "Failed to send error response");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->metadataText("error"), "gone");
}

TEST(ClientDispatchTest, AnAnswerThatCannotBeSentBecomesAnErrorAnswerOnlyWhenTheServerRefusedIt) {
    struct Case {
        const char* name;
        std::exception_ptr failure;
        /// What goes to the server in place of the answer; none when nothing does.
        std::optional<std::string> instead;
    };
    const Case cases[] = {
        // The server's refusal is told to its request.
        {"RefusedByTheServer", std::make_exception_ptr(MCPError::internalError("Bad request: too large")),
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error: Bad request: too large","data":{"detail":"Bad request: too large"}}})"},
        // The transport's own failure is no outcome of the handler's, and never passed as one.
        {"TransportsOwnFailure", std::make_exception_ptr(std::runtime_error("Cannot connect (connection refused)")),
         std::nullopt},
    };
    // Each case uses a fresh harness, so the send that fails is the first after connect.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientHarness h;
        h.client->withMethodHandler<Echo>([](Value params) -> asio::awaitable<Value> { co_return params; });
        h.connect();
        // The answer to id 1 is the first send after connect, so it is the one that fails.
        h.transport->failNextSend(c.failure);
        auto next = h.run([&]() -> asio::awaitable<std::string> {
            h.transport->push(R"({"jsonrpc":"2.0","id":1,"method":"test/echo","params":"sampled"})");
            co_return co_await h.exchange(R"({"jsonrpc":"2.0","id":2,"method":"test/echo","params":"later"})");
        });
        // settle lets any follow-up to the failed send go out before sent() is read.
        h.settle();
        std::vector<std::string> sent;
        for (const auto& message : h.sent()) sent.push_back(platform::json::write(json(message)));
        std::vector<std::string> expected;
        if (c.instead) expected.push_back(platform::json::write(json(*c.instead)));
        expected.push_back(platform::json::write(json(R"({"jsonrpc":"2.0","id":2,"result":"later"})")));
        // Sorting both lists makes the check ignore the order in which the two answers were sent.
        std::sort(sent.begin(), sent.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sent, expected) << next;
        auto logged = h.logs.first(Level::error, "Failed to send response");
        // Only the transport's own failure is logged; a refusal from the server becomes an error
        // answer instead.
        EXPECT_EQ(logged.has_value(), !c.instead);
        if (logged) {
            EXPECT_EQ(logged->metadataText("error"), "Cannot connect (connection refused)");
        }
    }
}

TEST(ClientDispatchTest, NotificationHandlersRunInOrderAndAFailingOneDoesNotStopTheNext) {
    ClientHarness h;
    std::vector<std::string> ran;
    h.client->onNotification<Note>([&](Message<Note> message) -> asio::awaitable<void> {
        ran.push_back("first " + message.params.description());
        // The first handler records its call and then throws; the second must still run.
        throw std::runtime_error("handler broke");
        co_return;
    });
    h.client->onNotification<Note>([&](Message<Note> message) -> asio::awaitable<void> {
        ran.push_back("second " + message.params.description());
        co_return;
    });
    h.connect();
    h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/test","params":7})");
    // notifications/unheard has no listener, so it adds only a trace line.
    h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/unheard","params":7})");
    h.settle();
    EXPECT_EQ(ran, (std::vector<std::string>{"first 7", "second 7"}));
    auto error = h.logs.first(Level::error, "Error handling notification");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->metadataText("method"), "notifications/test");
    EXPECT_EQ(error->metadataText("error"), "handler broke");
    // A notification nobody listens for gives its trace line only.
    EXPECT_EQ(h.logs.countOf(Level::trace, "Processing notification"), 2u);
    // No warning is logged for the unheard notification, unlike a request without a handler.
    EXPECT_EQ(h.logs.countOf(Level::warning), 0u);
    // Notifications are never answered, whether their handlers succeed, fail or are missing.
    EXPECT_TRUE(h.sent().empty());
}

TEST(ClientDispatchTest, ARequestsHandlerRunsInItsOwnTaskWhileTheLoopReadsOn) {
    ClientHarness h;
    std::vector<std::string> order;
    // release keeps the Echo handler suspended until it is resumed.
    platform::OneShot<void> release;
    h.client->withMethodHandler<Echo>([&](Value params) -> asio::awaitable<Value> {
        order.push_back("request starts");
        co_await release.wait();
        order.push_back("request ends");
        co_return params;
    });
    h.client->onNotification<Note>([&](Message<Note>) -> asio::awaitable<void> {
        order.push_back("notification");
        co_return;
    });
    h.connect();
    h.transport->push(R"({"jsonrpc":"2.0","id":1,"method":"test/echo","params":1})");
    h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/test","params":2})");
    // settle runs whatever is ready; the handler stays suspended on release.
    h.settle();
    // The loop reads on: the notification after the request is handled while the request's
    // handler waits (here even before that handler has started).
    EXPECT_EQ(order, (std::vector<std::string>{"notification", "request starts"}));
    // No answer goes out while the handler waits.
    EXPECT_TRUE(h.sent().empty());
    // Resuming release lets the handler finish, and its answer is the one message sent.
    release.resume();
    h.settle();
    EXPECT_EQ(order, (std::vector<std::string>{"notification", "request starts", "request ends"}));
    ASSERT_EQ(h.sent().size(), 1u);
}

TEST(ClientDispatchTest, TheServersCancellationStopsTheHandlerOfItsRequest) {
    ClientHarness h;
    bool cancelled = false;
    h.client->withMethodHandler<Echo>([&](Value params) -> asio::awaitable<Value> {
        try {
            // An hour's sleep means only cancellation can end this handler within the test.
            co_await platform::sleepFor(std::chrono::hours(1));
        } catch (const platform::CancellationError&) {
            cancelled = true;
            // Rethrowing hands the cancellation back to the client, which then sends no answer.
            throw;
        }
        co_return params;
    });
    h.connect();
    h.transport->push(R"({"jsonrpc":"2.0","id":"s-1","method":"test/echo","params":1})");
    // The cancellation names the request by the same string id "s-1".
    h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"s-1"}})");
    // runUntil drives the client until the predicate holds and returns whether it did.
    ASSERT_TRUE(h.runUntil([&] { return cancelled; }));
    h.settle();
    EXPECT_TRUE(h.sent().empty()) << "a cancelled request is not answered";
}

TEST(ClientDispatchTest, AHandlerMayDisconnectTheClientWithoutWaitingForItself) {
    ClientHarness h;
    // The notification handler awaits disconnect from within the client's own read loop; the test
    // passes only if disconnect does not wait for this handler to finish.
    h.client->onNotification<Note>([&](Message<Note>) -> asio::awaitable<void> { co_await h.client->disconnect(); });
    h.connect();
    // The Echo request goes to the server, which never answers, so its task stays pending until
    // disconnect fails it.
    auto [task, text] = h.request(Echo::request(1, Value(1)));
    h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/test","params":"bye"})");
    // Waits for the debug line that disconnect logs once it has finished.
    ASSERT_TRUE(h.runUntil([&] { return h.logs.countOf(logging::Level::debug, "Client disconnect complete.") == 1; }));
    h.settle();
    // outcome gives the text of the pending request's failure.
    EXPECT_EQ(outcome(task), "Internal error: Client disconnected");
    EXPECT_EQ(h.client->connection(), nullptr);
    EXPECT_FALSE(h.transport->isConnected());
}

}  // namespace
}  // namespace mcp::test
