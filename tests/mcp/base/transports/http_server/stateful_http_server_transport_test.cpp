// A server engine driven through one stateful transport, its event streams read as a client
// reads them.
#include "mcp/base/transports/http_server/stateful_http_server_transport.hpp"

#include "mcp/base/mcp_error.hpp"
#include "mcp/base/progress_notification.hpp"
#include "mcp/methods/call_tool.hpp"
#include "mcp/methods/log_level.hpp"
#include "mcp/server/server.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/async/one_shot.hpp"
#include "platform/async/task.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"
#include "support/capturing_log_handler.hpp"
#include "support/run_async.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mcp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing_support::CapturingLogHandler;
using Headers = std::map<std::string, std::string>;

// Fatal checks for coroutines, which cannot use ASSERT_*.
#define CO_ASSERT_TRUE(condition)                     \
    do {                                              \
        if (!(condition)) {                           \
            ADD_FAILURE() << "failed: " #condition;   \
            co_return;                                \
        }                                             \
    } while (false)
// Both operands are evaluated twice, once by EXPECT_EQ and once in the check, so they must have no
// side effects. The co_return ends only the test body, and Session::run still stops the server
// afterwards.
#define CO_ASSERT_EQ(a, b)            \
    do {                              \
        EXPECT_EQ(a, b);              \
        if (!((a) == (b))) co_return; \
    } while (false)

// An initialize request with id 0, so the events on its stream are numbered "0_1" and "0_2". The
// version test swaps the first "2025-06-18" in it, which is the protocolVersion field.
constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"client","version":"9"}}})";

// Hands out the listed ids in order, one per call. at() throws std::out_of_range once the list is
// used up, so a session needs one entry for each initialize that reaches id generation, e.g. {bad,
// "S-ok"} for a refused and then an accepted initialize.
struct FixedSessionIDs final : SessionIDGenerator {
    std::vector<std::string> ids;
    // Index of the id the next call returns; the post-increment makes the first call return
    // ids[0].
    std::size_t next = 0;
    explicit FixedSessionIDs(std::vector<std::string> ids) : ids(std::move(ids)) {}
    std::string generateSessionID() override { return ids.at(next++); }
};

/// One event as a client reads it from an element of the stream.
struct Event {
    // id, event and retry are optional because an event may lack any of them; the priming event,
    // for one, has no event line.
    std::optional<std::string> id;
    std::optional<std::string> event;
    std::optional<std::string> retry;
    std::string data;

    // Message events carry JSON text in their data line, so empty data marks the priming event,
    // which has no data line.
    bool isPriming() const { return data.empty(); }
};

// Reads "field: value" lines: "id: k_3\nretry: 3000\n\n" gives id "k_3", retry "3000" and empty
// data. A field seen twice keeps its last value, and an unknown field fails the test without
// stopping the parse.
Event parseEvent(std::string_view text) {
    Event event;
    // Each stream element must be one whole event closed by a blank line; the check is non-fatal,
    // so the fields are still read.
    EXPECT_TRUE(text.ends_with("\n\n")) << text;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // With no newline left, the rest of the text is the last line, and consuming all of it
        // ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The blank line that closes the event yields empty lines, which carry no field.
        if (line.empty()) continue;
        auto colon = line.find(": ");
        auto field = line.substr(0, colon);
        std::string value(line.substr(colon + 2));
        if (field == "id") {
            event.id = value;
        } else if (field == "event") {
            event.event = value;
        } else if (field == "retry") {
            event.retry = value;
        } else if (field == "data") {
            event.data = value;
        } else {
            ADD_FAILURE() << "unexpected line " << line;
        }
    }
    return event;
}

/// The events of a stream as they come; nothing once it has ended.
asio::awaitable<std::optional<Event>> nextEvent(const HTTPResponse& response) {
    // nullopt from next() means the server has finished this stream; callers use this only on
    // responses that carry an event stream.
    auto text = co_await response.eventStream()->next();
    if (!text) co_return std::nullopt;
    co_return parseEvent(*text);
}

/// Every event the stream still gives, up to its end.
asio::awaitable<std::vector<Event>> rest(const HTTPResponse& response) {
    // Suspends until the stream ends, so it suits request streams, which end after their answer,
    // but not an open GET stream, which tests read one event at a time with nextEvent.
    std::vector<Event> events;
    for (;;) {
        auto event = co_await nextEvent(response);
        if (!event) break;
        events.push_back(std::move(*event));
    }
    co_return events;
}

boost::json::value json(std::string_view text) {
    return platform::json::parse(text);
}

// One client and server pair per test. start() builds the transport from ids, retryInterval and
// the log handler, so those must be set before run(). The request helpers then call the
// transport's handle directly.
struct Session {
    asio::io_context io;
    CapturingLogHandler log;
    // Holds one id only, so a second initialize that reaches id generation would make at() throw;
    // tests with refused ids replace this before run().
    std::shared_ptr<FixedSessionIDs> ids = std::make_shared<FixedSessionIDs>(std::vector<std::string>{"S-1"});
    // Passed to the transport at start; when set, it appears as the retry field of priming events,
    // e.g. 3000 gives "retry: 3000".
    std::optional<std::int64_t> retryInterval;
    std::shared_ptr<StatefulHTTPServerTransport> transport;
    std::shared_ptr<Server> server;
    // The "wait" tool suspends on this until a test calls resume(), which lets a test hold a
    // request open.
    platform::OneShot<void> release;
    // Counts "wait" handlers that got past release. Tests poll it so that a released handler
    // finishes before the body returns and the server stops.
    int released = 0;

    // One tools/call handler whose behaviour depends on the tool name: "chatty" logs, "wait"
    // blocks, "progress" reports and "roots" asks the client. Every tool but "roots" answers with
    // its own name as text.
    std::shared_ptr<Server> makeServer() {
        auto made = Server::create("stateful-test", "1.0");
        // Captures a weak_ptr, so the server that keeps this handler is not kept alive through it.
        made->withMethodHandler<CallTool>(
            [this, weak = std::weak_ptr<Server>(made)](CallTool::Parameters params) -> asio::awaitable<CallTool::Result> {
                auto self = weak.lock();
                // The log goes out while the call is open, so the transport puts it on this call's
                // stream ahead of the answer.
                if (params.name == "chatty") co_await self->log(LogLevel::info, std::nullopt, Value("working"));
                if (params.name == "wait") {
                    co_await release.wait();
                    ++released;
                }
                if (params.name == "progress") {
                    // Without _meta or a token, the first report goes out under the token "none".
                    auto token = params.meta ? params.meta->progressToken() : std::nullopt;
                    // Its own token, then one that belongs to no open request.
                    std::vector<ProgressToken> reports{token.value_or(ProgressToken::string("none")),
                                                       ProgressToken::string("stranger")};
                    // Two reports, one under its own token and one under "stranger"; both are sent
                    // from inside the handler.
                    for (const auto& reported : reports) {
                        // Progress 1 of a total of 2.
                        ProgressNotification::Parameters report{reported, 1.0, 2.0};
                        Message<ProgressNotification> message(std::string(ProgressNotification::name), std::move(report));
                        co_await self->notify(std::move(message));
                    }
                }
                if (params.name == "roots") {
                    // Sends roots/list to the client and waits for its answer, which arrives as a
                    // separate POST. The root count becomes the text, so one root gives "1 roots".
                    auto roots = co_await self->listRoots();
                    co_return CallTool::Result{{Tool::Content::text(std::to_string(roots.size()) + " roots")}};
                }
                // The text is the tool name itself, so a 1000-character name makes an answer of
                // over 1000 bytes, which the event store test relies on.
                co_return CallTool::Result{{Tool::Content::text(params.name)}};
            });
        return made;
    }

    // Builds a fresh transport and server for each run and starts the server on it; every request
    // helper goes through transport, so they work only after this.
    asio::awaitable<void> start() {
        transport = std::make_shared<StatefulHTTPServerTransport>(ids, nullptr, retryInterval, log.logger());
        server = makeServer();
        co_await server->start(transport);
    }

    // The headers a client sends on each request. The session header is added only once the
    // transport has a session, so it is absent before initialize, and withSession=false leaves it
    // off to test a missing one.
    Headers headers(bool withSession = true) const {
        Headers h{{"Accept", "application/json, text/event-stream"},
                  {"Content-Type", "application/json"},
                  {"Host", "127.0.0.1:8080"},
                  {"MCP-Protocol-Version", "2025-06-18"}};
        if (withSession && transport && transport->sessionID()) h["MCP-Session-Id"] = *transport->sessionID();
        return h;
    }

    // Headers given in with replace the defaults entirely rather than adding to them, so a caller
    // that changes one header starts from headers().
    HTTPResponse post(std::string body, std::optional<Headers> with = std::nullopt) {
        return transport->handle(HTTPRequest{"POST", with ? *with : headers(), std::move(body), "/mcp"});
    }
    // Unlike post, extra headers are merged over the defaults, which is how Last-Event-ID gets
    // added to a resumption request.
    HTTPResponse get(Headers extra = {}) {
        auto h = headers();
        for (auto& [k, v] : extra) h[k] = v;
        return transport->handle(HTTPRequest{"GET", h, std::nullopt, "/mcp"});
    }
    // The tool name is spliced into the JSON without escaping, so it must contain no quote or
    // backslash.
    HTTPResponse call(int id, std::string tool) {
        return post(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                    R"(,"method":"tools/call","params":{"name":")" + tool + R"("}})");
    }

    /// Initializes the session and reads the answer off its stream.
    asio::awaitable<void> initialize() {
        // Reads the whole stream; under 2025-06-18 it holds a priming event and the answer, hence
        // two.
        auto response = post(std::string(kInitialize));
        EXPECT_EQ(response.statusCode(), 200);
        auto events = co_await rest(response);
        EXPECT_EQ(events.size(), 2u);
        // The initialized notification expects no answer, and the transport accepts it with 202.
        EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").statusCode(), 202);
    }

    // Runs start, the test body and server stop, in that order. A CO_ASSERT failure returns only
    // from the body, so stop still runs.
    template <class F>
    auto run(F&& body) {
        return testing_support::runAsync(io, [&]() -> asio::awaitable<void> {
            co_await start();
            co_await body();
            co_await server->stop();
        });
    }
};

// Checks an error response: its status, its JSON-RPC error message and its MCP-Session-Id header,
// where nullopt means the header must be absent.
void expectError(const HTTPResponse& response, int status, std::string_view message,
                 std::optional<std::string> sessionID) {
    EXPECT_EQ(response.statusCode(), status);
    // ASSERT_TRUE returns only from expectError, so the calling test goes on.
    ASSERT_TRUE(response.bodyData());
    auto body = json(*response.bodyData());
    EXPECT_EQ(body.at("error").at("message").as_string(), message) << *response.bodyData();
    auto found = response.headers().find("MCP-Session-Id");
    EXPECT_EQ(found == response.headers().end() ? std::nullopt : std::optional(found->second), sessionID);
}

TEST(StatefulHTTPServerTransportTest, InitializeOpensTheSessionAndAnswersOnItsStream) {
    Session s;
    s.run([&]() -> asio::awaitable<void> {
        // Without a session the default pipeline refuses everything but "initialize".
        expectError(s.call(1, "echo"), 400, "Invalid Request: Bad Request: Session not initialized", std::nullopt);

        // The answer to initialize opens an event stream and carries the session id just made.
        auto response = s.post(std::string(kInitialize));
        EXPECT_EQ(response.statusCode(), 200);
        // Compared as a whole map, so the transport adds exactly these four headers to an
        // initialize answer.
        EXPECT_EQ(response.headers(), (Headers{{"Cache-Control", "no-cache, no-transform"},
                                                {"Connection", "keep-alive"},
                                                {"Content-Type", "text/event-stream"},
                                                {"MCP-Session-Id", "S-1"}}));
        EXPECT_EQ(s.transport->sessionID(), "S-1");
        EXPECT_EQ(s.log.first(logging::Level::info, "Session initialized")->metadataText("sessionID"), "S-1");
        auto events = co_await rest(response);
        EXPECT_EQ(events.size(), 2u);
        if (events.size() == 2) {
            EXPECT_TRUE(events[0].isPriming());
            // Event ids are "<request id>_<counter>": request 0 gets counter 1 for its priming
            // event and 2 for its answer.
            EXPECT_EQ(events[0].id, "0_1");
            EXPECT_EQ(events[1].id, "0_2");
            EXPECT_EQ(events[1].event, "message");
            EXPECT_EQ(json(events[1].data).at("result").at("protocolVersion"), "2025-06-18");
        }

        // Once a session exists, the refusal carries its id, here "S-1".
        expectError(s.post(std::string(kInitialize)), 400, "Invalid Request: Bad Request: Session already initialized", "S-1");
        co_return;
    });
}

TEST(StatefulHTTPServerTransportTest, RefusesWhatNoSessionRequestCanBe) {
    Session s;
    s.run([&]() -> asio::awaitable<void> {
        co_await s.initialize();
        auto without = s.headers(false);
        auto foreign = s.headers();
        foreign["MCP-Session-Id"] = "S-2";
        // A valid request, so each case below fails only on the part it changes.
        const std::string ping = R"({"jsonrpc":"2.0","id":9,"method":"ping"})";
        struct Case {
            const char* name;
            HTTPRequest request;
            int status;
            std::string message;
        };
        // Every refusal still carries the transport's own session id "S-1", even when the request
        // named another one or none.
        const std::vector<Case> cases{
            {"no session header", {"POST", without, ping, "/mcp"}, 400,
             "Invalid Request: Bad Request: Missing MCP-Session-Id header"},
            {"foreign session", {"POST", foreign, ping, "/mcp"}, 404,
             "Invalid Request: Not Found: Invalid or expired session ID"},
            {"foreign session on GET", {"GET", foreign, std::nullopt, "/mcp"}, 404,
             "Invalid Request: Not Found: Invalid or expired session ID"},
            {"empty body", {"POST", s.headers(), "", "/mcp"}, 400, "Parse error: Invalid JSON: Empty request body"},
            {"batch", {"POST", s.headers(), "[" + ping + "]", "/mcp"}, 400,
             "Parse error: Invalid JSON: Invalid JSON-RPC message"},
            // The engine would run it as a request whose answer nobody receives.
            {"null id", {"POST", s.headers(), R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "/mcp"}, 400,
             "Parse error: Invalid JSON: Invalid JSON-RPC message"},
            {"method and result", {"POST", s.headers(), R"({"jsonrpc":"2.0","id":3,"method":"ping","result":{}})", "/mcp"},
             400, "Parse error: Invalid JSON: Invalid JSON-RPC message"},
            {"other method", {"PUT", s.headers(), ping, "/mcp"}, 405, "Invalid Request: Method Not Allowed"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto response = s.transport->handle(c.request);
            expectError(response, c.status, c.message, "S-1");
            if (c.status == 405) {
                EXPECT_EQ(response.headers().at("Allow"), "GET, POST, DELETE");
            }
        }
        // Methods in any letter case.
        auto lower = s.transport->handle(HTTPRequest{"post", s.headers(), ping, "/mcp"});
        // A lower-case method is accepted like POST; its stream holds a priming event and the ping
        // answer.
        EXPECT_EQ(lower.statusCode(), 200);
        auto events = co_await rest(lower);
        EXPECT_EQ(events.size(), 2u);
        // "Delete" in mixed case is taken as DELETE and ends the session.
        EXPECT_EQ(s.transport->handle(HTTPRequest{"Delete", s.headers(), std::nullopt, "/mcp"}).statusCode(), 200);
        EXPECT_TRUE(s.transport->isTerminated());
    });
}

TEST(StatefulHTTPServerTransportTest, AnInvalidGeneratedSessionIDLeavesNoSession) {
    // Each id is tried on its own Session: an empty one, one with a space, one with bytes outside
    // ASCII and one with a tab.
    for (std::string bad : {"", "has space", "caf\xC3\xA9", "tab\there"}) {
        SCOPED_TRACE(bad);
        Session s;
        // Replaced before run(), because start() hands ids to the transport; the second entry
        // serves the retried initialize.
        s.ids = std::make_shared<FixedSessionIDs>(std::vector<std::string>{bad, "S-ok"});
        s.run([&]() -> asio::awaitable<void> {
            auto refused = s.post(std::string(kInitialize));
            // No session was opened, so the refusal carries no session header.
            expectError(refused, 500, "Internal error: Internal error: Invalid session ID generated", std::nullopt);
            EXPECT_FALSE(s.transport->sessionID());
            EXPECT_EQ(s.log.countOf(logging::Level::error, "Generated session ID contains invalid characters"), 1u);
            // A later "initialize" still opens the session.
            auto accepted = s.post(std::string(kInitialize));
            EXPECT_EQ(accepted.statusCode(), 200);
            EXPECT_EQ(s.transport->sessionID(), "S-ok");
            auto events = co_await rest(accepted);
            EXPECT_EQ(events.size(), 2u);
        });
    }
}

TEST(StatefulHTTPServerTransportTest, PrimesStreamsByProtocolVersion) {
    struct Case {
        std::string version;
        bool primed;
    };
    // 2024-11-05 is the only listed version whose streams get no priming event.
    for (const auto& c : std::vector<Case>{{"2024-11-05", false}, {"2025-03-26", true}, {"2025-06-18", true},
                                           {"2025-11-25", true}}) {
        SCOPED_TRACE(c.version);
        Session s;
        s.retryInterval = 3000;
        s.run([&]() -> asio::awaitable<void> {
            // The initialize request is primed by the version in its body, whatever the header says.
            std::string body(kInitialize);
            // Each listed version is ten characters, the length of "2025-06-18", so the
            // replacement leaves the rest of the body intact.
            body.replace(body.find("2025-06-18"), 10, c.version);
            auto init = s.post(body);
            auto initEvents = co_await rest(init);
            // An unprimed stream holds just the answer.
            EXPECT_EQ(initEvents.size(), c.primed ? 2u : 1u);
            EXPECT_EQ(initEvents.front().isPriming(), c.primed);

            auto headers = s.headers();
            // This time the MCP-Protocol-Version header names the same version as the initialize
            // body.
            headers["MCP-Protocol-Version"] = c.version;
            auto response = s.post(R"({"jsonrpc":"2.0","id":"k","method":"tools/call","params":{"name":"echo"}})", headers);
            auto events = co_await rest(response);
            // Fatal here, so events[0] and events.back() are used only when the count is right.
            CO_ASSERT_EQ(events.size(), c.primed ? 2u : 1u);
            if (c.primed) {
                // Initialize took counters 1 and 2 of the session's one sequence, so request "k"
                // primes with counter 3, giving "k_3".
                EXPECT_EQ(events[0].id, "k_3");
                EXPECT_EQ(events[0].retry, "3000");
                EXPECT_EQ(events[0].event, std::nullopt);
            }
            // The answer is the last event whether or not a priming event came first.
            EXPECT_EQ(json(events.back().data).at("id"), "k");
        });
    }
}

TEST(StatefulHTTPServerTransportTest, RoutesWhatAHandlerSendsToItsRequestAndTheRestToTheGETStream) {
    Session s;
    s.run([&]() -> asio::awaitable<void> {
        co_await s.initialize();
        // With no GET stream open, a call's log message still reaches the client: on the call's
        // own stream, before its answer.
        auto early = s.call(1, "chatty");
        auto earlyEvents = co_await rest(early);
        // Priming, then the log message, then the answer.
        CO_ASSERT_EQ(earlyEvents.size(), 3u);
        EXPECT_TRUE(earlyEvents[0].isPriming());
        EXPECT_EQ(json(earlyEvents[1].data).at("method"), "notifications/message");
        // The log's event id takes the call's request id as its prefix, marking it as part of that
        // stream.
        EXPECT_TRUE(earlyEvents[1].id->starts_with("1_"));
        EXPECT_EQ(json(earlyEvents[2].data).at("id"), 1);
        // What belongs to no request waits for the GET stream to open.
        co_await s.server->log(LogLevel::notice, std::nullopt, Value("first"));
        co_await s.server->log(LogLevel::notice, std::nullopt, Value("second"));
        EXPECT_EQ(s.log.countOf(logging::Level::debug, "No standalone GET stream connected, message kept for the next one"), 2u);

        auto get = s.get();
        EXPECT_EQ(get.statusCode(), 200);
        EXPECT_EQ(get.headers().at("Content-Type"), "text/event-stream");
        // A new GET stream sends its priming event first, then the held messages in the order they
        // were sent.
        auto priming = co_await nextEvent(get);
        EXPECT_TRUE(priming && priming->isPriming());
        auto first = co_await nextEvent(get);
        auto second = co_await nextEvent(get);
        CO_ASSERT_TRUE(first && second);
        EXPECT_EQ(json(first->data).at("params").at("data"), "first");
        EXPECT_EQ(json(second->data).at("params").at("data"), "second");
        // A second GET while the first stays open is refused with 409.
        expectError(s.get(), 409, "Invalid Request: Conflict: Only one SSE stream is allowed per session", "S-1");

        // Two requests and a notification of the server's own: one sequence of event numbers.
        auto chatty = s.call(2, "chatty");
        auto plain = s.call(3, "echo");
        co_await s.server->log(LogLevel::notice, std::nullopt, Value("third"));
        // The GET stream does not end, so its one new event is read with nextEvent before the
        // request streams are drained.
        auto note = co_await nextEvent(get);
        auto chattyEvents = co_await rest(chatty);
        auto plainEvents = co_await rest(plain);
        CO_ASSERT_TRUE(note);
        EXPECT_EQ(json(note->data).at("method"), "notifications/message");
        EXPECT_TRUE(note->id->starts_with("_GET_stream_"));
        CO_ASSERT_EQ(chattyEvents.size(), 3u);
        CO_ASSERT_EQ(plainEvents.size(), 2u);
        // Six numbers: three from chatty, two from plain and one from the note. Sorted, they must
        // run without gaps, as n through n+5, which holds only if all streams draw from one
        // counter.
        std::vector<int> numbers;
        for (const auto* events : {&chattyEvents, &plainEvents}) {
            // The counter follows the last underscore, so ids whose request part has underscores,
            // such as "_GET_stream_" ones, still parse.
            for (const auto& event : *events) numbers.push_back(std::stoi(event.id->substr(event.id->rfind('_') + 1)));
        }
        numbers.push_back(std::stoi(note->id->substr(note->id->rfind('_') + 1)));
        std::sort(numbers.begin(), numbers.end());
        for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[0] + static_cast<int>(i));

        // A request of the server's own made by a handler goes on that call's stream; the
        // client's answer is a POST.
        auto roots = s.call(4, "roots");
        // The roots stream opens with its priming event, then the server's roots/list request.
        auto rootsPriming = co_await nextEvent(roots);
        auto ask = co_await nextEvent(roots);
        CO_ASSERT_TRUE(rootsPriming && ask);
        auto request = json(ask->data);
        EXPECT_EQ(request.at("method"), "roots/list");
        // The answer reuses the server's request id as written JSON, whatever its type.
        auto answer = s.post(R"({"jsonrpc":"2.0","id":)" + platform::json::write(request.at("id")) +
                             R"(,"result":{"roots":[{"uri":"file:///a"}]}})");
        // A client's response is only accepted: 202, with just the session header.
        EXPECT_EQ(answer.statusCode(), 202);
        EXPECT_EQ(answer.headers(), (Headers{{"MCP-Session-Id", "S-1"}}));
        auto rootsEvents = co_await rest(roots);
        // Priming and roots/list were read already, so only the tool's answer remains.
        CO_ASSERT_EQ(rootsEvents.size(), 1u);
        EXPECT_EQ(json(rootsEvents[0].data).at("result").at("content").at(0).at("text"), "1 roots");
    });
}

TEST(StatefulHTTPServerTransportTest, WhatWaitsForTheGETStreamIsBoundedByBytes) {
    Session s;
    s.run([&]() -> asio::awaitable<void> {
        co_await s.initialize();
        // Lowered after initialize; each message below is 64 characters of JSON, so five make 320,
        // more than the bound.
        s.transport->maxWaitingStandaloneBytes = 200;
        for (int i = 0; i < 5; ++i) {
            // Sent straight through the transport with no GET stream open, so each message waits.
            co_await s.transport->send(R"({"jsonrpc":"2.0","method":"notifications/test","params":{"n":)" +
                                       std::to_string(i) + "}}");
        }
        // At least one drop is required; the exact count is not checked.
        EXPECT_GE(s.log.countOf(logging::Level::warning, "Too much waiting for the GET stream, oldest message dropped"), 1u);
        auto get = s.get();
        auto priming = co_await nextEvent(get);
        CO_ASSERT_TRUE(priming);
        // The newest are kept, in order, up to the bound; the last one always.
        std::vector<int> kept;
        // Reads until n is 4, so the loop relies on the newest message being kept.
        while (kept.empty() || kept.back() != 4) {
            auto event = co_await nextEvent(get);
            CO_ASSERT_TRUE(event);
            kept.push_back(static_cast<int>(json(event->data).at("params").at("n").as_int64()));
        }
        // Fewer than five came, and those that did are consecutive, so only the oldest were
        // dropped.
        EXPECT_LT(kept.size(), 5u);
        for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i], kept[i - 1] + 1);
    });
}

TEST(StatefulHTTPServerTransportTest, ARequestsProgressComesOnItsOwnStreamBeforeTheAnswer) {
    Session s;
    s.run([&]() -> asio::awaitable<void> {
        co_await s.initialize();
        // A GET stream is open, yet the call's own reports must not go to it.
        auto get = s.get();
        auto getPriming = co_await nextEvent(get);
        CO_ASSERT_TRUE(getPriming);
        // Token 7 is a number, and the report must carry it back as a number.
        auto call = s.post(R"({"jsonrpc":"2.0","id":"p","method":"tools/call","params":{"name":"progress","_meta":{"progressToken":7}}})");
        auto events = co_await rest(call);
        // Whatever the handler reports, its own token or another, comes on the call's stream.
        CO_ASSERT_EQ(events.size(), 4u);
        EXPECT_TRUE(events[0].isPriming());
        auto progress = json(events[1].data);
        EXPECT_EQ(progress.at("method"), "notifications/progress");
        EXPECT_EQ(progress.at("params").at("progressToken"), 7);
        EXPECT_TRUE(events[1].id->starts_with("p_"));
        // "stranger" belongs to no open request but is sent from inside the handler, so it still
        // goes on this call's stream.
        EXPECT_EQ(json(events[2].data).at("params").at("progressToken"), "stranger");
        EXPECT_EQ(json(events[3].data).at("id"), "p");
        // Progress sent outside the handler finds the request by its token while it is open...
        auto waiting = s.post(R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"wait","_meta":{"progressToken":8}}})");
        auto waitingPriming = co_await nextEvent(waiting);
        CO_ASSERT_TRUE(waitingPriming);
        // Sent straight through the transport, outside any handler, so only token 8 can tie it to
        // request "w".
        co_await s.transport->send(R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":8,"progress":1}})");
        auto reported = co_await nextEvent(waiting);
        CO_ASSERT_TRUE(reported);
        EXPECT_EQ(json(reported->data).at("params").at("progress"), 1);
        s.release.resume();
        auto answered = co_await rest(waiting);
        // Priming and the progress report were read already, so the answer is all that is left.
        CO_ASSERT_EQ(answered.size(), 1u);
        // ...and once it is answered, its token is forgotten: its progress goes to the GET stream.
        co_await s.transport->send(R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":8,"progress":2}})");
        auto late = co_await nextEvent(get);
        CO_ASSERT_TRUE(late);
        EXPECT_EQ(json(late->data).at("params").at("progress"), 2);
    });
}

TEST(StatefulHTTPServerTransportTest, ResumptionReplaysTheLaterEventsOfOneStream) {
    Session s;
    s.run([&]() -> asio::awaitable<void> {
        co_await s.initialize();
        auto get = s.get();
        auto getPriming = co_await nextEvent(get);
        // A client that read only the priming event of its request stream.
        auto first = s.call(1, "chatty");
        // Only the priming event is read before the rest is drained, so firstAll holds the log and
        // the answer.
        auto firstPriming = co_await nextEvent(first);
        auto firstAll = co_await rest(first);
        auto other = s.call(2, "echo");
        auto otherAll = co_await rest(other);
        // Goes to the GET stream; a resumption of stream 1 must not replay it.
        co_await s.server->log(LogLevel::notice, std::nullopt, Value("idle"));
        auto getNote = co_await nextEvent(get);
        CO_ASSERT_TRUE(firstPriming && getPriming && getNote);

        auto resumed = s.get({{"Last-Event-ID", *firstPriming->id}});
        EXPECT_EQ(resumed.statusCode(), 200);
        auto replayedNote = co_await nextEvent(resumed);
        auto replayed = co_await nextEvent(resumed);
        CO_ASSERT_TRUE(replayedNote && replayed);
        // Only stream 1's events, its note and its response: not the GET stream's notification,
        // not request 2's events.
        EXPECT_EQ(json(replayedNote->data).at("params").at("data"), "working");
        EXPECT_EQ(replayed->id, firstAll.back().id);
        EXPECT_EQ(json(replayed->data).at("id"), 1);
        // The request has its answer: the resumed stream ends with it instead of holding the
        // client's listener for the rest of the session.
        auto afterAnswer = co_await nextEvent(resumed);
        EXPECT_FALSE(afterAnswer);
        EXPECT_TRUE(resumed.eventStream()->isFinished());

        // Resuming from the last event replays nothing but opens and primes the stream.
        auto fromLast = s.get({{"Last-Event-ID", *otherAll.back().id}});
        auto only = co_await nextEvent(fromLast);
        CO_ASSERT_TRUE(only);
        EXPECT_TRUE(only->isPriming());

        // An id that matches no stored event is refused with 400.
        expectError(s.get({{"Last-Event-ID", "nope"}}), 400, "Invalid Request: Invalid Last-Event-ID", "S-1");

        // Resuming the GET stream replaces the open one, which ends so its response ends.
        auto resumedGet = s.get({{"Last-Event-ID", *getPriming->id}});
        auto again = co_await nextEvent(resumedGet);
        CO_ASSERT_TRUE(again);
        EXPECT_EQ(again->id, getNote->id);
        auto oldEnd = co_await nextEvent(get);
        EXPECT_FALSE(oldEnd);
    });
}

TEST(StatefulHTTPServerTransportTest, ARequestIdThatReadsLikeTheGETStreamsResumesOnlyItsOwnStream) {
    Session s;
    s.run([&]() -> asio::awaitable<void> {
        co_await s.initialize();
        auto get = s.get();
        auto getPriming = co_await nextEvent(get);
        // The request id "_GET_stream" gives its events ids that start with "_GET_stream_", like
        // those of the GET stream.
        auto call = s.post(R"({"jsonrpc":"2.0","id":"_GET_stream","method":"tools/call","params":{"name":"wait"}})");
        auto callPriming = co_await nextEvent(call);
        co_await s.server->log(LogLevel::notice, std::nullopt, Value("for the GET stream"));
        auto note = co_await nextEvent(get);
        CO_ASSERT_TRUE(getPriming && callPriming && note);
        EXPECT_TRUE(callPriming->id->starts_with("_GET_stream_"));

        // The call's client lost its stream and resumes it.
        auto resumed = s.get({{"Last-Event-ID", *callPriming->id}});
        EXPECT_EQ(resumed.statusCode(), 200);
        auto resumedPriming = co_await nextEvent(resumed);
        CO_ASSERT_TRUE(resumedPriming);
        // Nothing of the call's has come yet, so a correct resumption gives just a priming event;
        // the GET note here would mean the wrong stream was resumed.
        EXPECT_TRUE(resumedPriming->isPriming()) << "the GET stream's notification came again: " << resumedPriming->data;
        // Resuming the call's stream must leave the open GET stream running.
        EXPECT_FALSE(get.eventStream()->isFinished());
        s.release.resume();
        // Releasing lets the call answer, and the answer arrives on the resumed stream.
        auto answer = co_await nextEvent(resumed);
        CO_ASSERT_TRUE(answer);
        EXPECT_EQ(json(answer->data).at("id"), "_GET_stream");
        // The GET stream still carries what the server sends on its own.
        co_await s.server->log(LogLevel::notice, std::nullopt, Value("later"));
        auto later = co_await nextEvent(get);
        CO_ASSERT_TRUE(later);
        EXPECT_EQ(json(later->data).at("params").at("data"), "later");
    });
}

TEST(StatefulHTTPServerTransportTest, TheEventStoreIsBoundedInBytesOldestFirst) {
    Session s;
    s.run([&]() -> asio::awaitable<void> {
        co_await s.initialize();
        // 8 KiB; each of the twenty calls below stores an answer of over 1000 bytes, so the store
        // cannot keep them all.
        s.transport->maxEventStoreBytes = 8 * 1024;
        const std::string name(1000, 'n');
        std::vector<std::string> primingIDs;
        for (int i = 1; i <= 20; ++i) {
            auto call = s.call(i, name);
            auto events = co_await rest(call);
            CO_ASSERT_EQ(events.size(), 2u);
            primingIDs.push_back(*events[0].id);
            // The bound must hold after every call, not only at the end.
            EXPECT_LE(s.transport->storedEventBytes(), s.transport->maxEventStoreBytes);
        }
        std::size_t counted = 0;
        // The running byte total must equal the sum of the stored events' own sizes.
        for (const auto& event : s.transport->storedEvents()) counted += event.bytes();
        EXPECT_EQ(counted, s.transport->storedEventBytes());
        // Twenty calls make forty events, far more than remain.
        EXPECT_LT(s.transport->storedEvents().size(), 20u);

        // A dropped event is unknown; the newest calls still resume.
        expectError(s.get({{"Last-Event-ID", primingIDs.front()}}), 400, "Invalid Request: Invalid Last-Event-ID", "S-1");
        auto resumed = s.get({{"Last-Event-ID", primingIDs.back()}});
        EXPECT_EQ(resumed.statusCode(), 200);
        // The newest call's events are still stored: after its priming event comes the answer to
        // id 20.
        auto replayed = co_await nextEvent(resumed);
        CO_ASSERT_TRUE(replayed);
        EXPECT_EQ(json(replayed->data).at("id"), 20);
        // Ids that only look like stored ones find nothing.
        auto number = primingIDs.back().substr(primingIDs.back().rfind('_') + 1);
        // Another request prefix, a leading zero, an extra digit, an empty counter and a bare
        // underscore. "20_0" plus the counter has the same numeric value yet is refused, so the
        // match is on the whole text, not the number.
        for (std::string lookalike : {"19_" + number, "20_0" + number, "20_" + number + "0", std::string("20_"), std::string("_")}) {
            SCOPED_TRACE(lookalike);
            expectError(s.get({{"Last-Event-ID", lookalike}}), 400, "Invalid Request: Invalid Last-Event-ID", "S-1");
        }
    });
}

TEST(StatefulHTTPServerTransportTest, AReusedRequestKeyFinishesTheEarlierStream) {
    Session s;
    s.run([&]() -> asio::awaitable<void> {
        co_await s.initialize();
        auto waiting = s.call(5, "wait");
        auto priming = co_await nextEvent(waiting);
        CO_ASSERT_TRUE(priming);
        // The same id 5 while the first call still waits; the earlier stream must end without an
        // answer.
        auto second = s.call(5, "echo");
        auto ended = co_await nextEvent(waiting);
        EXPECT_FALSE(ended);
        auto secondEvents = co_await rest(second);
        CO_ASSERT_EQ(secondEvents.size(), 2u);
        // The first handler is still blocked; releasing it and waiting on released lets it finish
        // before the body returns and the server stops.
        s.release.resume();
        while (s.released == 0) co_await platform::sleepFor(1ms);
    });
}

TEST(StatefulHTTPServerTransportTest, ACancelledRequestsStreamEnds) {
    // A cancelled request is never answered, so only the cancellation can end its stream and free
    // the client's connection.
    Session s;
    s.run([&]() -> asio::awaitable<void> {
        co_await s.initialize();
        auto waiting = s.call(6, "wait");
        auto priming = co_await nextEvent(waiting);
        CO_ASSERT_TRUE(priming);
        // A cancellation is a notification, so it gets 202.
        EXPECT_EQ(s.post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":6}})").statusCode(), 202);
        // The priming event was read already, so an empty rest means the stream ended with no
        // answer.
        EXPECT_TRUE((co_await rest(waiting)).empty());
        // Another request's id in a cancellation leaves its stream alone.
        auto other = s.call(7, "echo");
        // No open request has id 99, so request 7 must still be answered.
        EXPECT_EQ(s.post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})").statusCode(), 202);
        auto events = co_await rest(other);
        CO_ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(json(events[1].data).at("id"), 7);
    });
}

TEST(StatefulHTTPServerTransportTest, DeleteTerminatesTheSession) {
    Session s;
    s.run([&]() -> asio::awaitable<void> {
        co_await s.initialize();
        auto get = s.get();
        auto waiting = s.call(7, "wait");
        auto getPriming = co_await nextEvent(get);
        auto waitingPriming = co_await nextEvent(waiting);
        // The priming events are stored, so there is something for DELETE to clear.
        EXPECT_FALSE(s.transport->storedEvents().empty());

        auto deleted = s.transport->handle(HTTPRequest{"DELETE", s.headers(), std::nullopt, "/mcp"});
        EXPECT_EQ(deleted.statusCode(), 200);
        EXPECT_EQ(deleted.headers(), (Headers{{"MCP-Session-Id", "S-1"}}));
        EXPECT_EQ(s.log.first(logging::Level::info, "Terminating session")->metadataText("sessionID"), "S-1");
        // Every stream ends, the store is emptied, and the server's loop ends.
        auto getEnd = co_await nextEvent(get);
        auto waitingEnd = co_await nextEvent(waiting);
        EXPECT_FALSE(getEnd);
        EXPECT_FALSE(waitingEnd);
        EXPECT_TRUE(s.transport->storedEvents().empty());
        // Returns once the server's loop has ended after termination.
        co_await s.server->waitUntilCompleted();

        // A terminated session refuses everything with 404 but still names its id.
        expectError(s.transport->handle(HTTPRequest{"DELETE", s.headers(), std::nullopt, "/mcp"}), 404,
                    "Invalid Request: Not Found: Session has been terminated", "S-1");
        expectError(s.get({{"Last-Event-ID", *getPriming->id}}), 404,
                    "Invalid Request: Not Found: Session has been terminated", "S-1");
        try {
            co_await s.transport->send(R"({"jsonrpc":"2.0","method":"notifications/message"})");
            ADD_FAILURE() << "sent after termination";
        } catch (const MCPError& e) {
            // Sending after termination fails with the connection-closed code.
            EXPECT_EQ(e.code(), MCPError::connectionClosedCode);
        }
        // Request 7's handler still waits; release it and let it finish before the server stops.
        s.release.resume();
        while (s.released == 0) co_await platform::sleepFor(1ms);
        (void)waitingPriming;
    });
}

TEST(StatefulHTTPServerTransportTest, ConnectsOnce) {
    testing_support::runAsync([]() -> asio::awaitable<void> {
        // A transport with its default arguments and no server, used only through connect and
        // send.
        StatefulHTTPServerTransport transport;
        co_await transport.connect();
        try {
            co_await transport.connect();
            ADD_FAILURE() << "connected twice";
        } catch (const MCPError& e) {
            EXPECT_EQ(std::string(e.what()), "Internal error: Transport already started");
        }
        EXPECT_EQ(transport.logger().label(), "mcp.transport.http.server.stateful");
        // Without a session or any stream, a message is stored and the unreadable one dropped.
        co_await transport.send(R"({"jsonrpc":"2.0","id":1,"result":{}})");
        // A JSON array is not one JSON-RPC message, so it is dropped and not stored.
        co_await transport.send(R"([1])");
        EXPECT_EQ(transport.storedEvents().size(), 1u);
        EXPECT_EQ(transport.storedEvents()[0].streamID(), "1");
        EXPECT_EQ(transport.storedEvents()[0].eventID, "1_1");
    });
}

}  // namespace
}  // namespace mcp
