/*
 * Exercises the MCP server's dispatch through a scripted transport driven by ServerHarness:
 * requests, batches and notifications go in as JSON text, and the tests compare the exact text the
 * server writes back. Small method types (Raw, Fail, ContextProbe) and their handlers give each
 * test an answer or failure it controls, and errorReply builds the expected error text with keys
 * in sorted order. Three wrapper transports forward every call to an inner ScriptedTransport and
 * each adds one optional capability: HTTP request lookup, per-id response routing or
 * related-message routing. This lets the tests see what the server hands to each. The tests
 * register handlers, run a coroutine on the harness and then check replies, logs and what the
 * handlers recorded.
 */
#include "mcp/server/server.hpp"

#include "mcp/base/http_context_providing.hpp"
#include "mcp/base/ping.hpp"
#include "mcp/base/transports/detail/related_message_routing.hpp"
#include "mcp/base/transports/detail/response_routing.hpp"
#include "mcp/methods/call_tool.hpp"
#include "mcp/methods/list_tools.hpp"
#include "mcp/methods/log_level.hpp"
#include "server_harness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace mcp::test {

/// A result whose JSON is whatever the handler puts there, a NaN included.
struct RawResult {
    // Holds the JSON exactly as the handler built it, and toJSON hands it back unchanged, so
    // values that JSON text cannot carry, such as NaN or infinity, reach the server's encoder.
    boost::json::value json;
    boost::json::value toJSON() const { return json; }
    // Wraps any JSON without checking it, so decoding a RawResult never fails.
    static RawResult fromJSON(const boost::json::value& json) { return RawResult{json}; }
    bool operator==(const RawResult&) const = default;
};

}  // namespace mcp::test

// Gives RawResult a std::hash. Every value hashes to 0, which keeps equal values hashing equal at
// the cost of all values colliding.
template <>
struct std::hash<mcp::test::RawResult> {
    std::size_t operator()(const mcp::test::RawResult&) const noexcept { return 0; }
};

namespace mcp::test {
namespace {

using logging::Level;

/// "test/raw": answers with the JSON its parameter names.
struct Raw : BasicMethod<Raw> {
    // Parameters are any Value and the handler picks the result from them; in the typed-result
    // test the string "refused" selects a result holding NaN.
    static constexpr std::string_view name = "test/raw";
    using Parameters = Value;
    using Result = RawResult;
};

/// "test/fail": fails as its parameter says: "mcp" with an MCPError, anything else with another error.
struct Fail : BasicMethod<Fail> {
    static constexpr std::string_view name = "test/fail";
    using Parameters = Value;
    using Result = Value;
};

// Shared handler for Fail. The expected replies show the MCPError passed through unchanged, while
// the runtime_error comes back as an internal error carrying its message. The unreachable
// co_return makes the function a coroutine, so the throw happens when the awaitable runs rather
// than when it is created.
asio::awaitable<Value> fail(Value params) {
    if (params == Value("mcp")) throw MCPError::invalidParams("bad argument");
    throw std::runtime_error("handler broke");
    co_return Value();
}

// Builds the exact reply text expected for an error. Keys appear as error, id, jsonrpc because the
// server writes sorted keys. The id is spliced in raw, so string ids must be passed with their
// quotes, as in errorReply(R"("b")", ...).
std::string errorReply(std::string_view id, const MCPError& error) {
    return R"({"error":)" + text(error.toJSON()) + R"(,"id":)" + std::string(id) + R"(,"jsonrpc":"2.0"})";
}

TEST(ServerDispatchTest, AnswersConcurrentRequestsInCompletionOrder) {
    ServerHarness h;
    // Request 1 parks on the gate until request 2 resumes it, so request 2 finishes first. The
    // expected reply order, 2 then 1, shows that request 2 was dispatched while request 1 was
    // still waiting. It also shows each request is answered when its handler completes, not in
    // arrival order.
    platform::OneShot<void> gate;
    h.server->withMethodHandler<Fail>([gate](Value params) -> asio::awaitable<Value> {
        if (params == Value("wait")) {
            co_await gate.wait();
        } else {
            gate.resume();
        }
        co_return params;
    });
    auto replies = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
        // Both requests are pushed before any reply is awaited, so the server holds both at once.
        h.transport->push(R"({"jsonrpc":"2.0","id":1,"method":"test/fail","params":"wait"})");
        h.transport->push(R"({"jsonrpc":"2.0","id":2,"method":"test/fail","params":"release"})");
        auto first = co_await h.transport->nextSent();
        auto second = co_await h.transport->nextSent();
        co_return std::vector<std::string>{first, second};
    });
    EXPECT_EQ(replies, (std::vector<std::string>{R"({"id":2,"jsonrpc":"2.0","result":"release"})",
                                                 R"({"id":1,"jsonrpc":"2.0","result":"wait"})"}));
}

TEST(ServerDispatchTest, FailuresAreAnsweredAloneAndInsideABatch) {
    struct Case {
        const char* name;
        bool strict;
        std::string request;  // without its id
        MCPError error;
    };
    // Each case must fail with the listed error: an unregistered method, an MCPError from the
    // handler kept as is, and another exception turned into an internal error. The tools/call
    // cases cover params missing their name, arguments given as an array, and absent required
    // params. The rest cover an optional tools/list cursor of the wrong type and, in strict mode,
    // any request before initialize.
    const Case cases[] = {
        {"NoHandler", false, R"("method":"test/none")", MCPError::methodNotFound("Unknown method: test/none")},
        {"ProtocolError", false, R"("method":"test/fail","params":"mcp")", MCPError::invalidParams("bad argument")},
        {"OtherError", false, R"("method":"test/fail","params":"x")", MCPError::internalError("handler broke")},
        {"ParamsThatDoNotDecode", false, R"("method":"tools/call","params":{"arguments":{}})",
         MCPError::invalidParams("Invalid params field")},
        {"ParamsOfTheWrongKind", false, R"("method":"tools/call","params":{"name":"t","arguments":[1]})",
         MCPError::invalidParams("Invalid params field")},
        {"MissingParams", false, R"("method":"tools/call")", MCPError::invalidParams("Missing required params field")},
        {"OptionalParamsThatDoNotDecode", false, R"("method":"tools/list","params":{"cursor":5})",
         MCPError::invalidParams("Expected to decode String but found a number instead.")},
        {"StrictBeforeInitialize", true, R"("method":"test/echo","params":1)",
         MCPError::invalidRequest("Server is not initialized")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness per case keeps one case's state out of the next. Strict cases start
        // under strict_, so the uninitialized server refuses test/echo.
        ServerHarness h(c.strict ? Server::Configuration::strict_ : Server::Configuration::default_);
        h.server->withMethodHandler<Fail>(fail);
        // CallTool and ListTools get handlers so that their failures come from decoding params,
        // not from a missing handler.
        h.server->withMethodHandler<CallTool>([](CallTool::Parameters) -> asio::awaitable<CallTool::Result> {
            co_return CallTool::Result({});
        });
        h.server->withMethodHandler<ListTools>([](ListTools::Parameters) -> asio::awaitable<ListTools::Result> {
            co_return ListTools::Result{};
        });
        auto replies = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
            // The same body goes out once alone under id 5 and once as a one-item batch under id
            // "b". Both must carry the same error, the batched one wrapped in an array.
            auto alone = co_await h.exchange(R"({"jsonrpc":"2.0","id":5,)" + c.request + "}");
            auto batched = co_await h.exchange(R"([{"jsonrpc":"2.0","id":"b",)" + c.request + "}]");
            co_return std::vector<std::string>{alone, batched};
        });
        EXPECT_EQ(replies[0], errorReply("5", c.error));
        EXPECT_EQ(replies[1], "[" + errorReply(R"("b")", c.error) + "]");
    }
}

TEST(ServerDispatchTest, AnswersBatchesAsOneArray) {
    struct Case {
        const char* name;
        std::string batch;
        std::vector<std::string> replies;  // "EMPTY" stands for the empty-batch error under a fresh id
        int notificationsSeen;
    };
    // An empty array earns a single error object under a newly made id, not an array. A batch of
    // only notifications runs both handlers and writes nothing. A mixed batch gets one array whose
    // entries follow the requests' order and skip the notification, with the unknown method
    // answered in its place. An empty method name is rejected as an invalid batch item.
    const Case cases[] = {
        {"Empty", "[]", {"EMPTY"}, 0},
        {"NotificationsOnly",
         R"([{"jsonrpc":"2.0","method":"notifications/test"},{"jsonrpc":"2.0","method":"notifications/test","params":1}])",
         {}, 2},
        {"Mixed",
         R"([{"jsonrpc":"2.0","id":1,"method":"test/echo","params":"a"},{"jsonrpc":"2.0","method":"notifications/test"},)"
         R"({"jsonrpc":"2.0","id":2,"method":"test/none"},{"jsonrpc":"2.0","id":3,"method":"test/echo","params":"c"}])",
         {"[" + std::string(R"({"id":1,"jsonrpc":"2.0","result":"a"},)") +
          errorReply("2", MCPError::methodNotFound("Unknown method: test/none")) +
          R"(,{"id":3,"jsonrpc":"2.0","result":"c"}])"},
         1},
        {"EmptyMethod", R"([{"jsonrpc":"2.0","id":9,"method":""}])",
         {"[" + errorReply("9", MCPError::invalidRequest("Invalid batch item format")) + "]"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHarness h;
        int seen = 0;
        std::vector<int> seenAtReply;
        // Counts the notifications the batch delivered; the count is compared with
        // notificationsSeen after settling.
        h.server->onNotification<Note>([&seen](Message<Note>) -> asio::awaitable<void> {
            ++seen;
            co_return;
        });
        // The batch is only pushed here. Replies are read after settle, so cases that write
        // nothing can be checked too.
        h.runStarted([&]() -> asio::awaitable<void> {
            h.transport->push(c.batch);
            co_return;
        });
        h.settle();
        // For NotificationsOnly no message may be written at all, so the count is asserted before
        // any entry is read.
        ASSERT_EQ(h.sent().size(), c.replies.size());
        for (std::size_t i = 0; i < c.replies.size(); ++i) {
            if (c.replies[i] == "EMPTY") {
                auto reply = json(h.sent()[i]);
                ASSERT_TRUE(reply.is_object());
                // The id of the empty-batch error cannot be known in advance, so only its
                // freshness and the error body are checked.
                EXPECT_TRUE(isFreshID(reply.at("id")));
                EXPECT_EQ(text(reply.at("error")),
                          text(MCPError::invalidRequest("Batch array must not be empty").toJSON()));
            } else {
                EXPECT_EQ(h.sent()[i], c.replies[i]);
            }
        }
        EXPECT_EQ(seen, c.notificationsSeen);
        // The trace log must record the batch length, 0 for the empty case and 2 for notifications
        // only.
        EXPECT_EQ(h.logs.first(Level::trace, "Processing batch request")->metadataText("size"),
                  std::to_string(json(c.batch).as_array().size()));
    }
}

TEST(ServerDispatchTest, ABatchWhoseHandlerAsksTheClientDoesNotHoldUpTheReceiveLoop) {
    ServerHarness h;
    // The tool handler awaits listRoots, so the batch cannot be answered until the test replies to
    // the server's roots/list request.
    h.server->withMethodHandler<CallTool>([&](CallTool::Parameters) -> asio::awaitable<CallTool::Result> {
        auto roots = co_await h.server->listRoots();
        co_return CallTool::Result({Tool::Content::text(std::to_string(roots.size()) + " roots")});
    });
    auto replies = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
        auto asked = co_await h.exchange(R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t"}},)"
                                         R"({"jsonrpc":"2.0","id":2,"method":"test/echo","params":"e"}])");
        // The first message written is the server's roots/list request, not the batch reply,
        // because one batch entry is still waiting.
        EXPECT_EQ(json(asked).at("method").as_string(), "roots/list");
        // A ping while the batch waits is answered at once.
        auto pong = co_await h.exchange(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
        // Answers roots/list with the id the server chose and an empty root list; only after this
        // can the batch reply be written.
        auto answer = R"({"jsonrpc":"2.0","id":)" + text(json(asked).at("id")) + R"(,"result":{"roots":[]}})";
        auto batch = co_await h.exchange(answer);
        co_return std::vector<std::string>{pong, batch};
    });
    EXPECT_EQ(replies[0], R"({"id":3,"jsonrpc":"2.0","result":{}})");
    // Both entries come back in request order, the call reporting "0 roots" from the empty list
    // and id 2 its echo.
    EXPECT_EQ(replies[1], R"([{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"0 roots","type":"text"}]}},)"
                          R"({"id":2,"jsonrpc":"2.0","result":"e"}])");
}

TEST(ServerDispatchTest, StrictModeGatesNotificationsUntilInitialized) {
    ServerHarness h(Server::Configuration::strict_);
    std::vector<std::string> seen;
    h.server->onNotification<Note>([&seen](Message<Note>) -> asio::awaitable<void> {
        seen.push_back("test");
        co_return;
    });
    h.server->onNotification<InitializedNotification>([&seen](Message<InitializedNotification>) -> asio::awaitable<void> {
        seen.push_back("initialized");
        co_return;
    });
    auto reply = h.runStarted([&]() -> asio::awaitable<std::string> {
        // In strict mode this notification runs its handler, yet isInitialized is still false at
        // the end, so the later test notifications meet the gate.
        h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        h.transport->push(R"([{"jsonrpc":"2.0","method":"notifications/test"}])");  // dropped silently
        // A lone notification before initialization draws an error under a fresh id, and that
        // reply is the only message sent in the whole test.
        auto alone = co_await h.exchange(R"({"jsonrpc":"2.0","method":"notifications/test"})");
        co_return alone;
    });
    h.settle();
    EXPECT_EQ(seen, std::vector<std::string>{"initialized"});
    auto parsed = json(reply);
    EXPECT_TRUE(isFreshID(parsed.at("id")));
    EXPECT_EQ(text(parsed.at("error")), text(MCPError::invalidRequest("Server is not initialized").toJSON()));
    EXPECT_EQ(h.sent().size(), 1u);
    EXPECT_FALSE(h.server->isInitialized());
}

TEST(ServerDispatchTest, NotificationHandlersRunInOrderAndAFailureDoesNotStopTheRest) {
    ServerHarness h;
    std::vector<std::string> ran;
    // The first handler throws. The recorded order and the logged error show the second handler
    // still runs, in registration order, and no reply is sent for a notification.
    h.server->onNotification<Note>([&ran](Message<Note>) -> asio::awaitable<void> {
        ran.push_back("first");
        throw std::runtime_error("first failed");
        co_return;
    });
    h.server->onNotification<Note>([&ran](Message<Note> message) -> asio::awaitable<void> {
        ran.push_back("second " + message.params.description());
        co_return;
    });
    h.runStarted([&]() -> asio::awaitable<void> {
        h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/test","params":"x"})");
        co_return;
    });
    h.settle();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second x"}));
    auto logged = h.logs.first(Level::error, "Error handling notification");
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->metadataText("method"), "notifications/test");
    EXPECT_EQ(logged->metadataText("error"), "first failed");
    EXPECT_TRUE(h.sent().empty());
}

TEST(ServerRegistrationTest, TheLastMethodHandlerWinsAndStartReplacesInitializeAndPing) {
    ServerHarness h;
    // Registering Echo twice keeps only the second handler, so id 1 answers "second".
    h.server->withMethodHandler<Echo>([](Value) -> asio::awaitable<Value> { co_return Value("first"); });
    h.server->withMethodHandler<Echo>([](Value) -> asio::awaitable<Value> { co_return Value("second"); });
    // This Ping handler is registered before start. The default empty reply to id 2 shows that
    // start installs its own ping handler over it, so this throw never happens.
    h.server->withMethodHandler<Ping>([](Empty) -> asio::awaitable<Empty> {
        throw std::runtime_error("registered before start");
        co_return Empty{};
    });
    auto replies = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
        auto echo = co_await h.exchange(R"({"jsonrpc":"2.0","id":1,"method":"test/echo"})");
        auto defaultPing = co_await h.exchange(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
        // Registered after start, this handler does take over ping, and its MCPError becomes the
        // reply to id 3.
        h.server->withMethodHandler<Ping>([](Empty) -> asio::awaitable<Empty> {
            throw MCPError::internalError("registered after start");
            co_return Empty{};
        });
        auto laterPing = co_await h.exchange(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
        co_return std::vector<std::string>{echo, defaultPing, laterPing};
    });
    EXPECT_EQ(replies[0], R"({"id":1,"jsonrpc":"2.0","result":"second"})");
    EXPECT_EQ(replies[1], R"({"id":2,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(replies[2], errorReply("3", MCPError::internalError("registered after start")));
}

TEST(ServerRegistrationTest, CancellationHandlersRunAfterTheEngineOwn) {
    ServerHarness h;
    std::vector<std::string> ran;
    // Builds a cancellation handler that records whether the engine had already logged its own
    // handling, exactly once, when the handler ran.
    auto record = [&](std::string who) {
        return [&ran, &h, who](Message<CancelledNotification>) -> asio::awaitable<void> {
            bool engineRan = h.logs.countOf(Level::debug, "Received cancellation notification") == 1;
            ran.push_back(who + (engineRan ? " after engine" : " before engine"));
            co_return;
        };
    };
    // The handlers are registered after start, inside the running coroutine. Both must still run
    // after the engine's own cancellation step, in the order registered.
    h.runStarted([&]() -> asio::awaitable<void> {
        h.server->onNotification<CancelledNotification>(record("one"));
        h.server->onNotification<CancelledNotification>(record("two"));
        h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
        co_return;
    });
    h.settle();
    EXPECT_EQ(ran, (std::vector<std::string>{"one after engine", "two after engine"}));
}

TEST(ServerSharingTest, AServerMadeLikeAnotherKeepsItsOwnRegistrationsAndTheOtherItsOwn) {
    ServerHarness model;
    // The model gets tool capabilities and strict configuration, so createLike has non-default
    // state to carry over.
    model.server->setCapabilities(Server::Capabilities{.tools = {{true}}});
    model.server->setConfiguration(Server::Configuration::strict_);
    ServerHarness copy;
    // createLike copies server info, instructions, capabilities and configuration but not the
    // connection; the copy gets a connection only from its own start.
    copy.server = Server::createLike(*model.server);
    EXPECT_EQ(copy.server->serverInfo(), model.server->serverInfo());
    EXPECT_EQ(copy.server->instructions(), model.server->instructions());
    EXPECT_EQ(copy.server->capabilities(), model.server->capabilities());
    EXPECT_EQ(copy.server->configuration(), Server::Configuration::strict_);
    EXPECT_FALSE(copy.server->connection());

    // Registered on one after the copy was made: the other never sees it.
    std::vector<std::string> notes;
    // The copy's Echo returns "copy" and the model's Note handler appends "model". Each appears
    // only in its own server's run below, and the model keeps the harness echo that returns its
    // params.
    copy.server->withMethodHandler<Echo>([](Value) -> asio::awaitable<Value> { co_return Value("copy"); });
    model.server->onNotification<Note>([&notes](Message<Note>) -> asio::awaitable<void> {
        notes.push_back("model");
        co_return;
    });
    // Both servers go back to default_ so that, uninitialized, they answer test/echo instead of
    // refusing it as strict mode does.
    copy.server->setConfiguration(Server::Configuration::default_);
    model.server->setConfiguration(Server::Configuration::default_);

    auto fromCopy = copy.runStarted([&]() -> asio::awaitable<std::string> {
        copy.transport->push(R"({"jsonrpc":"2.0","method":"notifications/test","params":1})");
        co_return co_await copy.exchange(R"({"jsonrpc":"2.0","id":1,"method":"test/echo","params":"x"})");
    });
    copy.settle();
    EXPECT_EQ(fromCopy, R"({"id":1,"jsonrpc":"2.0","result":"copy"})");
    EXPECT_TRUE(notes.empty());

    auto fromModel = model.runStarted([&]() -> asio::awaitable<std::string> {
        model.transport->push(R"({"jsonrpc":"2.0","method":"notifications/test","params":1})");
        co_return co_await model.exchange(R"({"jsonrpc":"2.0","id":1,"method":"test/echo","params":"x"})");
    });
    model.settle();
    EXPECT_EQ(fromModel, R"({"id":1,"jsonrpc":"2.0","result":"x"})");
    EXPECT_EQ(notes, std::vector<std::string>{"model"});
}

TEST(ServerSharingTest, AServerMadeLikeAStartedOneStartsAfresh) {
    ServerHarness model;
    model.runStarted([&]() -> asio::awaitable<void> {
        co_await model.exchange(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"a","version":"1"}}})");
    });
    ASSERT_TRUE(model.server->isInitialized());
    ServerHarness copy;
    // The copy starts with no initialized state and no client info, even though the model has
    // both.
    copy.server = Server::createLike(*model.server);
    EXPECT_FALSE(copy.server->isInitialized());
    EXPECT_FALSE(copy.server->clientInfo());
    // Before its own start it answers neither "initialize" nor "ping"; after it, both, for itself.
    auto before = copy.run([&]() -> asio::awaitable<std::optional<Response<AnyMethod>>> {
        // Calls handleRequest directly, with no transport, and compares only the failure code, not
        // its message.
        co_return co_await copy.server->handleRequest(Request<AnyMethod>(ID(1), "ping", Value()), false);
    });
    ASSERT_TRUE(before && before->failure());
    EXPECT_EQ(before->failure()->code(), MCPError::methodNotFound("").code());
    auto answer = copy.runStarted([&]() -> asio::awaitable<std::string> {
        co_return co_await copy.exchange(
            R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"b","version":"1"}}})");
    });
    EXPECT_NE(answer.find(R"("serverInfo":{"name":"test-server")"), std::string::npos) << answer;
    ASSERT_TRUE(copy.server->clientInfo());
    EXPECT_EQ(copy.server->clientInfo()->name, "b");
    // Each server keeps its own client info: the copy's initialize from "b" leaves the model's "a"
    // untouched.
    EXPECT_EQ(model.server->clientInfo()->name, "a");
}

// A scripted transport that can name the HTTP request behind each JSON-RPC request.
class HTTPScriptedTransport final : public Transport, public HTTPContextProviding {
public:
    // Wraps the harness's scripted transport, so the test still pushes and reads through it while
    // the server talks to this wrapper.
    explicit HTTPScriptedTransport(std::shared_ptr<testing_support::ScriptedTransport> inner)
        : inner_(std::move(inner)) {}

    // HTTP requests keyed by an id's description. A numeric id 7 and a string id "7" both match
    // the key "7", as the handler-context test expects.
    std::map<std::string, HTTPRequest> requests;

    logging::Logger logger() const override { return inner_->logger(); }
    asio::awaitable<void> connect() override { return inner_->connect(); }
    asio::awaitable<void> disconnect() override { return inner_->disconnect(); }
    asio::awaitable<void> send(std::string data) override { return inner_->send(std::move(data)); }
    platform::AsyncStream<std::string> receive() override { return inner_->receive(); }

    // Returns a new shared copy of the stored request for this id, or null when none is stored;
    // handlers then see no HTTP context.
    asio::awaitable<std::shared_ptr<const HTTPRequest>> httpRequestContext(ID id) override {
        auto found = requests.find(id.description());
        if (found == requests.end()) co_return nullptr;
        co_return std::make_shared<const HTTPRequest>(found->second);
    }

private:
    std::shared_ptr<testing_support::ScriptedTransport> inner_;
};

/// Delivers through a scripted transport and records the id each routed response was given.
class RoutingScriptedTransport final : public Transport, public ResponseRouting {
public:
    explicit RoutingScriptedTransport(std::shared_ptr<testing_support::ScriptedTransport> inner)
        : inner_(std::move(inner)) {}

    // Description of each id the server passed to sendResponse, in order. Replies that go through
    // plain send are not recorded.
    std::vector<std::string> routedIDs;

    logging::Logger logger() const override { return inner_->logger(); }
    asio::awaitable<void> connect() override { return inner_->connect(); }
    asio::awaitable<void> disconnect() override { return inner_->disconnect(); }
    asio::awaitable<void> send(std::string data) override { return inner_->send(std::move(data)); }
    platform::AsyncStream<std::string> receive() override { return inner_->receive(); }

    // Records the id, then delivers the same way send does, so the test reads routed and unrouted
    // replies from one stream.
    asio::awaitable<void> sendResponse(const ID& id, std::string data) override {
        routedIDs.push_back(id.description());
        return inner_->send(std::move(data));
    }

private:
    std::shared_ptr<testing_support::ScriptedTransport> inner_;
};

TEST(ServerSendTest, ResponsesGoToARoutingTransportWithTheirIDs) {
    ServerHarness h;
    h.server->withMethodHandler<Fail>(fail);
    auto routing = std::make_shared<RoutingScriptedTransport>(h.transport);
    auto replies = h.run([&]() -> asio::awaitable<std::vector<std::string>> {
        co_await h.server->start(routing);
        auto answered = co_await h.exchange(R"({"jsonrpc":"2.0","id":7,"method":"test/echo","params":1})");
        auto failed = co_await h.exchange(R"({"jsonrpc":"2.0","id":"f","method":"test/fail","params":"x"})");
        auto unknown = co_await h.exchange(R"({"jsonrpc":"2.0","id":"u","method":"test/none"})");
        // A batch's answer is one array with no single id: it goes out as any other message.
        auto batched = co_await h.exchange(R"([{"jsonrpc":"2.0","id":8,"method":"test/echo","params":2}])");
        co_return std::vector<std::string>{answered, failed, unknown, batched};
    });
    // Single replies are routed with their ids, whether success, handler error or
    // method-not-found. The batch reply is not routed.
    EXPECT_EQ(routing->routedIDs, (std::vector<std::string>{"7", "f", "u"}));
    EXPECT_EQ(replies[0], R"({"id":7,"jsonrpc":"2.0","result":1})");
    EXPECT_EQ(replies[1], errorReply(R"("f")", MCPError::internalError("handler broke")));
    EXPECT_EQ(replies[2], errorReply(R"("u")", MCPError::methodNotFound("Unknown method: test/none")));
    EXPECT_EQ(replies[3], R"([{"id":8,"jsonrpc":"2.0","result":2}])");
}

/// Delivers through a scripted transport and records, for each message sent, the request it was
/// sent for ("-" when none).
class RelatedScriptedTransport final : public Transport, public RelatedMessageRouting {
public:
    explicit RelatedScriptedTransport(std::shared_ptr<testing_support::ScriptedTransport> inner)
        : inner_(std::move(inner)) {}

    // One entry per message written: its method, or "response" when it has none, followed by the
    // related request's id, or "-" for plain send.
    std::vector<std::string> relatedTo;

    logging::Logger logger() const override { return inner_->logger(); }
    asio::awaitable<void> connect() override { return inner_->connect(); }
    asio::awaitable<void> disconnect() override { return inner_->disconnect(); }
    asio::awaitable<void> send(std::string data) override {
        relatedTo.push_back(methodOf(data) + " -");
        return inner_->send(std::move(data));
    }
    platform::AsyncStream<std::string> receive() override { return inner_->receive(); }

    asio::awaitable<void> sendRelated(const ID& request, std::string data) override {
        relatedTo.push_back(methodOf(data) + " " + request.description());
        return inner_->send(std::move(data));
    }

private:
    // Names a message by its method field. Arrays, and objects without a method such as responses,
    // become "response".
    static std::string methodOf(std::string_view data) {
        auto parsed = json(data);
        const auto* method = parsed.is_object() ? parsed.as_object().if_contains("method") : nullptr;
        return method ? std::string(method->as_string()) : std::string("response");
    }

    std::shared_ptr<testing_support::ScriptedTransport> inner_;
};

TEST(ServerSendTest, WhatAHandlerSendsGoesWithItsRequestAndNothingElseDoes) {
    ServerHarness h;
    auto related = std::make_shared<RelatedScriptedTransport>(h.transport);
    // A second server on its own transport checks that sends made from inside h's handler, but
    // through another server, are not tied to h's request.
    auto other = Server::create("other", "1");
    auto otherTransport = std::make_shared<RelatedScriptedTransport>(std::make_shared<testing_support::ScriptedTransport>());
    h.server->withMethodHandler<CallTool>([&](CallTool::Parameters) -> asio::awaitable<CallTool::Result> {
        co_await h.server->log(LogLevel::info, std::nullopt, Value("working"));
        // Another server's messages belong to none of its own requests.
        co_await other->log(LogLevel::info, std::nullopt, Value("elsewhere"));
        auto roots = co_await h.server->listRoots();
        co_return CallTool::Result({Tool::Content::text(std::to_string(roots.size()))});
    });
    h.run([&]() -> asio::awaitable<void> {
        co_await h.server->start(related);
        co_await other->start(otherTransport);
        h.transport->push(R"({"jsonrpc":"2.0","id":"call-1","method":"tools/call","params":{"name":"t"}})");
        (void)co_await h.transport->nextSent();  // the log message
        // The message after the log is the server's roots/list request, whose chosen id the answer
        // must echo.
        auto asked = co_await h.transport->nextSent();
        auto answer = R"({"jsonrpc":"2.0","id":)" + text(json(asked).at("id")) + R"(,"result":{"roots":[]}})";
        (void)co_await h.exchange(answer);
        co_await h.server->log(LogLevel::info, std::nullopt, Value("idle"));
        co_await other->stop();
    });
    // Inside the handler, both the log and roots/list go out related to call-1. The reply to
    // call-1 and the later idle log go through plain send.
    EXPECT_EQ(related->relatedTo, (std::vector<std::string>{"notifications/message call-1", "roots/list call-1",
                                                            "response -", "notifications/message -"}));
    // The other server's log is unrelated to any request, even though it was sent while h's
    // handler ran.
    EXPECT_EQ(otherTransport->relatedTo, std::vector<std::string>{"notifications/message -"});
}

/// "test/context": answers with what the handler context says: the id and the HTTP method or null.
struct ContextProbe : BasicMethod<ContextProbe> {
    static constexpr std::string_view name = "test/context";
    using Parameters = Empty;
    using Result = Value;
};

// Reads the context only through Server::currentHandlerContext, so it reports whatever the server
// made current for the running handler. The id goes through toJSON, so numeric and string ids stay
// distinct in the reply, as 7 and "7" do.
asio::awaitable<Value> probeContext(Empty) {
    auto context = Server::currentHandlerContext();
    if (!context) co_return Value("no context");
    Value http = context->httpContext() ? Value(context->httpContext()->method) : Value();
    co_return Value::array({Value::fromJSON(context->id().toJSON()), http});
}

TEST(ServerHandlerContextTest, HandlersSeeTheirOwnRequestAndNothingElseDoes) {
    ServerHarness h;
    auto http = std::make_shared<HTTPScriptedTransport>(h.transport);
    // Only the key "7" has an HTTP request, so requests 7 and "7" both see POST and the batched
    // "x" sees null.
    http->requests["7"] = HTTPRequest{"POST", {}, std::nullopt, "/mcp"};
    h.server->withMethodHandler<ContextProbe>(probeContext);
    std::vector<bool> notificationSawContext;
    // The notification handler records whether it sees a handler context; the expectation is a
    // single false.
    h.server->onNotification<Note>([&](Message<Note>) -> asio::awaitable<void> {
        notificationSawContext.push_back(Server::currentHandlerContext().has_value());
        co_return;
    });
    auto replies = h.run([&]() -> asio::awaitable<std::vector<std::string>> {
        co_await h.server->start(http);
        auto number = co_await h.exchange(R"({"jsonrpc":"2.0","id":7,"method":"test/context"})");
        auto text = co_await h.exchange(R"({"jsonrpc":"2.0","id":"7","method":"test/context"})");
        h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/test"})");
        auto batched = co_await h.exchange(R"([{"jsonrpc":"2.0","id":"x","method":"test/context"}])");
        // Back in the test coroutine, after the handlers finished, no context is current.
        EXPECT_FALSE(Server::currentHandlerContext());
        co_return std::vector<std::string>{number, text, batched};
    });
    EXPECT_EQ(replies[0], R"({"id":7,"jsonrpc":"2.0","result":[7,"POST"]})");
    EXPECT_EQ(replies[1], R"({"id":"7","jsonrpc":"2.0","result":["7","POST"]})");
    EXPECT_EQ(replies[2], R"([{"id":"x","jsonrpc":"2.0","result":["x",null]}])");
    EXPECT_EQ(notificationSawContext, std::vector<bool>{false});
}

TEST(ServerHandlerContextTest, AServerStartedInsideAHandlerDoesNotPassTheContextOn) {
    ServerHarness h;
    auto innerTransport = std::make_shared<testing_support::ScriptedTransport>();
    auto inner = Server::create("inner", "1", std::nullopt, std::nullopt, {});
    platform::OneShot<bool> sawContext;
    // Reports through the one-shot whether the inner server's notification handler saw a handler
    // context.
    inner->onNotification<Note>([sawContext](Message<Note>) -> asio::awaitable<void> {
        sawContext.resume(Server::currentHandlerContext().has_value());
        co_return;
    });
    // The outer Echo handler starts the inner server and waits on its notification handler. The
    // false result shows that the outer handler's context is not visible to handlers of a server
    // started from it.
    h.server->withMethodHandler<Echo>([&](Value) -> asio::awaitable<Value> {
        co_await inner->start(innerTransport);
        innerTransport->push(R"({"jsonrpc":"2.0","method":"notifications/test"})");
        bool saw = co_await sawContext.wait();
        co_await inner->stop();
        co_return Value(saw);
    });
    auto reply = h.runStarted([&]() -> asio::awaitable<std::string> {
        co_return co_await h.exchange(R"({"jsonrpc":"2.0","id":1,"method":"test/echo"})");
    });
    EXPECT_EQ(reply, R"({"id":1,"jsonrpc":"2.0","result":false})");
}

TEST(ServerSendTest, SendingWithoutAConnectionFailsAndWritesNothing) {
    ServerHarness h;
    auto outcomes = h.run([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> outcomes;
        try {
            co_await h.server->send(Ping::response(ID(1)));
        } catch (const MCPError& e) {
            outcomes.push_back(e.errorDescription());
        }
        try {
            co_await h.server->notify(Note::message(Value(1)));
        } catch (const MCPError& e) {
            outcomes.push_back(e.errorDescription());
        }
        co_return outcomes;
    });
    // Before start, send and notify both fail with the same description, and the transport records
    // no send attempt at all.
    EXPECT_EQ(outcomes, std::vector<std::string>(2, "Internal error: Server connection not initialized"));
    EXPECT_EQ(h.transport->sendAttempts(), 0u);
}

TEST(ServerSendTest, WritesSortedKeysAtEveryLevelAndSlashesUnescaped) {
    ServerHarness h;
    // Nested objects with keys out of order, one of them inside an array, and slashes in both a
    // key and a value.
    auto params = Value::object(
        {{"z/path", Value::object({{"b", 2}, {"a", Value::array({Value::object({{"y", 1}, {"x", "a/b"}})})}})},
         {"m", 1}});
    auto sent = h.runStarted([&]() -> asio::awaitable<std::string> {
        co_await h.server->notify(Note::message(params));
        co_return co_await h.transport->nextSent();
    });
    // Keys are sorted at every level, including objects inside arrays, and "/" is written as is,
    // not escaped.
    EXPECT_EQ(sent, R"({"jsonrpc":"2.0","method":"notifications/test","params":{"m":1,"z/path":{"a":[{"x":"a/b","y":1}],"b":2}}})");
}

// A typed result is answered as the Value read from its JSON would be written, whether it is sent
// at once or returned inside a batch: whole doubles as integers, data URLs as given, keys sorted,
// and for two non-finite numbers the error of the first in document order.
TEST(ServerSendTest, ATypedResultIsAnsweredAsTheValueReadFromIt) {
    const double inf = std::numeric_limits<double>::infinity();
    ServerHarness h;
    // The params "refused" give an object holding NaN under "b" and infinity under "a". Any other
    // params give whole doubles, a data URL and the largest uint64.
    h.server->withMethodHandler<Raw>([inf](Value params) -> asio::awaitable<RawResult> {
        if (params == Value("refused")) co_return RawResult{boost::json::object{{"b", std::nan("")}, {"a", inf}}};
        co_return RawResult{boost::json::object{{"z", 3.0},
                                                {"text", "data:,a/b"},
                                                {"big", 1e18},
                                                {"list", boost::json::array{std::numeric_limits<std::uint64_t>::max()}}}};
    });
    // Worked values: 3.0 is written 3 and 1e18 is written 1000000000000000000. The uint64 maximum
    // 18446744073709551615 is written 18446744073709551616, which is 2^64, the nearest double,
    // because the result passes through a Value before being written.
    const std::string shaped =
        R"({"id":1,"jsonrpc":"2.0","result":{"big":1000000000000000000,"list":[18446744073709551616],)"
        R"("text":"data:,a/b","z":3}})";
    // Although "a" sorts first, the error names nan, the first non-finite value in the order the
    // object was built.
    const std::string refused =
        R"({"error":{"code":-32603,"data":{"detail":"Unable to encode nan directly in JSON."},)"
        R"("message":"Internal error: Unable to encode nan directly in JSON."},"id":2,"jsonrpc":"2.0"})";
    auto replies = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> replies;
        for (auto request : {R"({"jsonrpc":"2.0","id":1,"method":"test/raw","params":"shaped"})",
                             R"({"jsonrpc":"2.0","id":2,"method":"test/raw","params":"refused"})",
                             R"([{"jsonrpc":"2.0","id":1,"method":"test/raw","params":"shaped"},)"
                             R"({"jsonrpc":"2.0","id":2,"method":"test/raw","params":"refused"}])"}) {
            auto reply = co_await h.exchange(request);
            replies.push_back(reply);
        }
        co_return replies;
    });
    // The batch reply holds the success and the error side by side, so one refused entry does not
    // spoil the other.
    EXPECT_EQ(replies, (std::vector<std::string>{shaped, refused, "[" + shaped + "," + refused + "]"}));

    // The refusal is the handler's answer: when the transport fails, the engine still tries once
    // more with the error of that failure.
    ServerHarness failing;
    failing.server->withMethodHandler<Raw>([inf](Value) -> asio::awaitable<RawResult> {
        co_return RawResult{boost::json::object{{"b", std::nan("")}, {"a", inf}}};
    });
    std::vector<std::string> attempted;
    // Every send fails and each attempted text is kept. The two expected entries rule out a third
    // try once the error reply has failed as well.
    failing.transport->failSendsWhen([&attempted](std::string_view data) {
        attempted.emplace_back(data);
        return std::make_exception_ptr(std::runtime_error("pipe closed"));
    });
    failing.runStarted([&]() -> asio::awaitable<void> {
        failing.transport->push(R"({"jsonrpc":"2.0","id":2,"method":"test/raw"})");
        co_return;
    });
    failing.settle();
    EXPECT_EQ(attempted, (std::vector<std::string>{refused, errorReply("2", MCPError::internalError("pipe closed"))}));
}

// A result handed out shared is answered as the same result given by value, alone and in a batch,
// both for a list written straight to text and for a result read through its JSON; a null one is
// an internal error.
TEST(ServerSendTest, ASharedResultIsAnsweredAsTheSameResultByValue) {
    const ListTools::Result list{{Tool("sign", "Sign", "Signs a/b", Value::object({{"type", "object"}}))}};
    const RawResult raw{boost::json::object{{"z", 3.0}, {"a", "x/y"}}};
    const std::vector<std::string> requests = {
        R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
        R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"},{"jsonrpc":"2.0","id":2,"method":"test/raw"}])",
        R"({"jsonrpc":"2.0","id":3,"method":"test/raw"})",
    };
    // Runs the three requests on a fresh harness whose handlers return results by value or as
    // shared pointers. With null set, the shared ListTools handler returns nullptr while the Raw
    // handler still returns its value.
    auto answers = [&](bool shared, bool null) {
        ServerHarness h;
        if (shared) {
            auto kept = null ? nullptr : std::make_shared<const ListTools::Result>(list);
            h.server->withMethodHandler<ListTools>(
                [kept](ListTools::Parameters) -> asio::awaitable<std::shared_ptr<const ListTools::Result>> {
                    co_return kept;
                });
            auto keptRaw = std::make_shared<const RawResult>(raw);
            h.server->withMethodHandler<Raw>([keptRaw](Value) -> asio::awaitable<std::shared_ptr<const RawResult>> {
                co_return keptRaw;
            });
        } else {
            h.server->withMethodHandler<ListTools>([&](ListTools::Parameters) -> asio::awaitable<ListTools::Result> {
                co_return list;
            });
            h.server->withMethodHandler<Raw>([&](Value) -> asio::awaitable<RawResult> { co_return raw; });
        }
        return h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> replies;
            for (const auto& request : requests) replies.push_back(co_await h.exchange(request));
            co_return replies;
        });
    };
    const auto byValue = answers(false, false);
    // Reference text from the by-value handlers, with the tool's keys written in sorted order.
    EXPECT_EQ(byValue[0], R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"description":"Signs a/b",)"
                          R"("inputSchema":{"type":"object"},"name":"sign","title":"Sign"}]}})");
    // Shared results must give identical reply text, alone and inside the batch.
    EXPECT_EQ(answers(true, false), byValue);
    // Only the first reply is checked: a null shared result becomes an internal error for id 1.
    EXPECT_EQ(answers(true, true)[0], errorReply("1", MCPError::internalError("Handler gave no result")));
}

}  // namespace
}  // namespace mcp::test
