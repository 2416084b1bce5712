// The library's client engine on the HTTP client transport, against the library's own server
// transports over real HTTP on 127.0.0.1.
#include "conformance/conformance_sessions.hpp"
#include "support/capturing_log_handler.hpp"
#include "support/conformance_http_listener.hpp"
#include "support/eventually.hpp"
#include "support/outage_proxy.hpp"
#include "support/run_async.hpp"

#include "mcp/base/transports/http_client_transport.hpp"
#include "mcp/client/client.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/async/one_shot.hpp"
#include "platform/async/task.hpp"
#include "platform/http/http_error.hpp"
#include "platform/json/parse.hpp"
#include "mcp/methods/elicitation.hpp"
#include "mcp/methods/create_sampling_message.hpp"
#include "mcp/methods/log_message_notification.hpp"
#include "mcp/methods/tool.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace conformance {
namespace {

namespace asio = boost::asio;
using namespace mcp;
using testing_support::runAsync;

/// The text parts of a tool's answer, joined.
template <class Answer>
std::string textOf(const Answer& outcome) {
    // Only Text parts are joined, in order. Other content kinds are skipped, so an answer without
    // text gives "".
    std::string text;
    for (const auto& content : outcome.content) {
        if (auto* part = std::get_if<Tool::Content::Text>(&content.value)) text += part->text;
    }
    return text;
}

// One in-process server: the conformance sessions behind an HTTP listener on io, plus a log that
// every transport made here writes to.
struct Served {
    // Declared first, so it exists before the listener takes its executor and is destroyed after
    // it.
    asio::io_context io;
    ConformanceSessions sessions;
    testing_support::ConformanceHTTPListener listener;
    testing_support::CapturingLogHandler log;

    explicit Served(ConformanceSessions::Mode mode)
        : sessions(mode),
          listener(io.get_executor(), [this](HTTPRequest request) { return sessions.handle(std::move(request)); }) {
        // Listens from construction, so a test can take listener.port() at once.
        listener.start();
    }

    /// A transport to the listener, or to `port` (a proxy in front of it).
    std::shared_ptr<HTTPClientTransport> transport(bool streaming, std::optional<std::uint16_t> port = std::nullopt) {
        HTTPClientTransport::Options options;
        // With streaming on, the transport keeps its own event stream. Off, the server's messages
        // can only arrive on each call's stream.
        options.streaming = streaming;
        options.sseInitializationTimeout = 5;
        options.logger = log.logger();
        // Every transport talks to /mcp on 127.0.0.1. A given port puts a proxy between client and
        // listener.
        return HTTPClientTransport::create(
            io.get_executor(),
            boost::urls::url("http://127.0.0.1:" + std::to_string(port.value_or(listener.port())) + "/mcp"), options);
    }

    // Stops accepting first, then ends every session, so no new session can start while they
    // close.
    asio::awaitable<void> stop() {
        listener.stop();
        co_await sessions.stopAll();
    }
};

// Stateful server with streaming. The test goes through the handshake, listing, a plain call, a
// server request during a call, notifications during a call, and an answer that arrives after the
// call's stream was cut.
TEST(ClientEndToEndTest, TalksToTheStatefulServerTransport) {
    Served served(ConformanceSessions::Mode::stateful);
    auto transport = served.transport(true);
    auto client = Client::create("end-to-end", "1.0");
    Client::Capabilities capabilities;
    capabilities.elicitation = Client::Capabilities::Elicitation{};
    client->setCapabilities(capabilities);
    std::vector<std::string> elicited;
    client->withElicitationHandler([&](CreateElicitation::Parameters parameters) -> asio::awaitable<CreateElicitation::Result> {
        // Assumes the server asks with a form. std::get throws on any other kind, and that would
        // fail the call.
        elicited.push_back(std::get<CreateElicitation::Parameters::FormParameters>(parameters.value).message);
        CreateElicitation::Result result{CreateElicitation::Result::Action::decline};
        co_return result;
    });
    int logMessages = 0;
    client->onNotification<LogMessageNotification>([&](Message<LogMessageNotification>) -> asio::awaitable<void> {
        ++logMessages;
        co_return;
    });
    // What the transport logged tells where a hang was.
    try {
        runAsync(served.io, [&]() -> asio::awaitable<void> {
            auto initialized = co_await client->connect(transport);
            // Only a stateful server gives a session ID.
            EXPECT_TRUE(transport->sessionID().has_value());
            // Every request after the handshake carries the version the server chose.
            EXPECT_EQ(transport->protocolVersion(), initialized.protocolVersion);
            auto tools = co_await client->listTools();
            EXPECT_FALSE(tools.items.empty());
            EXPECT_EQ(textOf(co_await client->callTool("test_simple_text")), "This is a simple text response for testing.");
            // A request from the server during a call, on the call's own stream, answered by a POST of its own.
            auto declined = co_await client->callTool("test_elicitation_sep1034_defaults");
            // The handler was reached exactly once, and the decline still counts as a normal,
            // non-error answer.
            EXPECT_EQ(elicited.size(), 1u);
            EXPECT_EQ(declined.isError.value_or(false), false);
            // Notifications during a call, on the call's own stream.
            auto logged = co_await client->callTool("test_tool_with_logging");
            EXPECT_EQ(textOf(logged), "Tool with logging executed successfully");
            // The three notifications had all been handled by the time the call's answer came
            // back.
            EXPECT_EQ(logMessages, 3);
            // The server closes the call's stream; the answer comes over the resumed event stream.
            auto resumed = co_await client->callTool("test_reconnection");
            EXPECT_EQ(textOf(resumed), "Reconnection test completed");
            co_await client->disconnect();
            co_await served.stop();
        }, std::chrono::seconds(10));
    } catch (...) {
        std::cerr << served.log.dump();
        throw;
    }
    // The reconnection call must really have resumed a stream with Last-Event-ID, not simply got
    // its answer on the first one.
    EXPECT_GE(served.log.countOf(logging::Level::info, "→ Resuming SSE stream with Last-Event-ID"), 1u) << served.log.dump();
}

TEST(ClientEndToEndTest, WithoutItsOwnEventStreamTheServersRequestsAndNotesStillArriveDuringACall) {
    Served served(ConformanceSessions::Mode::stateful);
    // Streaming off, so sampling requests and log notes can only travel on the call's own response
    // stream.
    auto transport = served.transport(false);
    auto client = Client::create("end-to-end", "1.0");
    Client::Capabilities capabilities;
    capabilities.sampling = Client::Capabilities::Sampling{};
    client->setCapabilities(capabilities);
    client->withSamplingHandler([](CreateSamplingMessage::Parameters) -> asio::awaitable<CreateSamplingMessage::Result> {
        // A fixed sampling answer. The tool's text shows that it reached the server.
        co_return CreateSamplingMessage::Result::fromJSON(platform::json::parse(
            R"({"model":"m","role":"assistant","content":{"type":"text","text":"sampled"}})"));
    });
    int logMessages = 0;
    client->onNotification<LogMessageNotification>([&](Message<LogMessageNotification>) -> asio::awaitable<void> {
        ++logMessages;
        co_return;
    });
    try {
        runAsync(served.io, [&]() -> asio::awaitable<void> {
            co_await client->connect(transport);
            std::map<std::string, Value> arguments{{"prompt", Value("hello")}};
            auto sampled = co_await client->callTool("test_sampling", arguments);
            EXPECT_EQ(textOf(sampled), "LLM response: sampled");
            auto logged = co_await client->callTool("test_tool_with_logging");
            EXPECT_EQ(textOf(logged), "Tool with logging executed successfully");
            EXPECT_EQ(logMessages, 3);
            co_await client->disconnect();
            co_await served.stop();
        }, std::chrono::seconds(10));
    } catch (...) {
        std::cerr << served.log.dump();
        throw;
    }
}

// For each mode, the call is started, and once it is known to be running the test cancels it or
// ends the server's sessions. The test then checks what the call's awaiting code receives.
TEST(ClientEndToEndTest, ACallEndsAtOnceWhenCancelledOrWhenTheSessionIsGone) {
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "session gone");
        Served served(ConformanceSessions::Mode::stateful);
        auto transport = served.transport(true);
        auto client = Client::create("end-to-end", "1.0");
        std::optional<platform::OneShot<void>> started;
        client->onNotification<LogMessageNotification>([&](Message<LogMessageNotification>) -> asio::awaitable<void> {
            // Only the first log notification resumes the waiter. exchange leaves nullopt, so
            // later notifications do nothing.
            if (started) std::exchange(started, std::nullopt)->resume();
            co_return;
        });
        try {
            runAsync(served.io, [&]() -> asio::awaitable<void> {
                co_await client->connect(transport);
                platform::OneShot<void> running;
                started = running;
                // startToolCall returns at once with a request ID and a value to await, so the
                // test can act while the call is in flight.
                auto call = client->startToolCall("test_tool_with_logging");
                // Waits for the first notification, proof that the server is running the tool.
                co_await running.wait();
                if (cancel) {
                    co_await client->cancelRequest(call.requestID);
                } else {
                    // The server forgets the session while the call is still waiting.
                    co_await served.sessions.stopAll();
                }
                std::string outcome = "answered";
                try {
                    (void)co_await call.value();
                } catch (const platform::CancellationError&) {
                    outcome = "cancelled";
                } catch (const std::exception& e) {
                    outcome = e.what();
                }
                // A cancel must surface as CancellationError. A lost session must surface as an
                // error with exactly this text.
                EXPECT_EQ(outcome, cancel ? "cancelled" : "Internal error: Session expired");
                co_await client->disconnect();
                co_await served.stop();
            }, std::chrono::seconds(10));
        } catch (...) {
            std::cerr << served.log.dump();
            throw;
        }
    }
}

struct CutCallsCase {
    std::string name;
    /// The server closes each call's stream (test_reconnection); else every connection is dropped
    /// while the calls wait for the client's sampling answers.
    bool dropped;
    // How many calls run at once in the case.
    int calls;
};

/// A client whose every sampling answer waits until the test resumes what it added to `held`;
/// `asked` runs after each one is added.
auto clientHoldingSamplingAnswers(std::vector<platform::OneShot<void>>& held, std::function<void()> asked) {
    // Sampling is declared, because the server only sends sampling requests to clients that
    // declared it.
    auto client = Client::create("end-to-end", "1.0");
    Client::Capabilities capabilities;
    capabilities.sampling = Client::Capabilities::Sampling{};
    client->setCapabilities(capabilities);
    client->withSamplingHandler(
        [&held, asked](CreateSamplingMessage::Parameters) -> asio::awaitable<CreateSamplingMessage::Result> {
            platform::OneShot<void> release;
            // The copy in held is the one the test resumes to release this handler's wait.
            held.push_back(release);
            asked();
            co_await release.wait();
            co_return CreateSamplingMessage::Result::fromJSON(platform::json::parse(
                R"({"model":"m","role":"assistant","content":{"type":"text","text":"sampled"}})"));
        });
    return client;
}

TEST(ClientEndToEndTest, EveryCallWhoseStreamIsCutIsAnswered) {
    std::vector<CutCallsCase> cases;
    // Six cases: 1, 2 and 5 calls, each under either cause of a cut stream.
    for (int calls : {1, 2, 5}) {
        cases.push_back({"closed by the server, " + std::to_string(calls), false, calls});
        cases.push_back({"connections dropped, " + std::to_string(calls), true, calls});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Served served(ConformanceSessions::Mode::stateful);
        auto transport = served.transport(true);
        // Every sampling answer waits until the connections have been dropped.
        std::vector<platform::OneShot<void>> held;
        platform::OneShot<void> allAsked;
        auto client = clientHoldingSamplingAnswers(held, [&] {
            // Resumes only when the count reaches exactly c.calls, so the last call's request
            // triggers it once.
            if (held.size() == static_cast<std::size_t>(c.calls)) allAsked.resume();
        });
        try {
            runAsync(served.io, [&]() -> asio::awaitable<void> {
                co_await client->connect(transport);
                std::vector<RequestContext<CallTool::Result>> calls;
                std::map<std::string, Value> arguments{{"prompt", Value("hello")}};
                for (int i = 0; i < c.calls; ++i) {
                    calls.push_back(c.dropped ? client->startToolCall("test_sampling", arguments)
                                              : client->startToolCall("test_reconnection"));
                }
                if (c.dropped) {
                    // Connections drop only after every call is waiting in the client's sampling
                    // handler. Only then are the answers released, so each answer leaves after its
                    // stream is gone.
                    co_await allAsked.wait();
                    served.listener.dropConnections();
                    for (auto& release : held) release.resume();
                }
                // Awaited in start order. Each call must still end with its own tool's text.
                for (auto& call : calls) {
                    auto result = co_await call.value();
                    EXPECT_EQ(textOf(result), c.dropped ? "LLM response: sampled" : "Reconnection test completed");
                }
                co_await client->disconnect();
                co_await served.stop();
            }, std::chrono::seconds(20));
        } catch (...) {
            std::cerr << served.log.dump();
            throw;
        }
        // Each call's own stream was resumed.
        EXPECT_GE(served.log.countOf(logging::Level::info, "→ Resuming SSE stream with Last-Event-ID"),
                  static_cast<std::size_t>(c.calls));
    }
}

// The server restarts with 0 to 3 calls in flight. Each in-flight call must fail as an expired
// session, and so must the next call. A new handshake on the same transport then works again.
TEST(ClientEndToEndTest, ARestartedServerFailsEveryCallInFlightAndTheNextUntilANewHandshake) {
    // With no call in flight, the transport's own event stream meets the end of the session first.
    for (int inFlight : {0, 1, 2, 3}) {
        SCOPED_TRACE(inFlight);
        Served served(ConformanceSessions::Mode::stateful);
        auto transport = served.transport(true);
        // The calls wait for sampling answers that come only after the restart.
        std::vector<platform::OneShot<void>> held;
        auto client = clientHoldingSamplingAnswers(held, [] {});
        // Turns a call into its answer or its error's text, so the checks compare strings.
        auto outcomeOf = [](auto call) -> asio::awaitable<std::string> {
            try {
                (void)co_await call.value();
            } catch (const std::exception& e) {
                co_return e.what();
            }
            co_return "answered";
        };
        try {
            runAsync(served.io, [&]() -> asio::awaitable<void> {
                co_await client->connect(transport);
                const auto firstSession = transport->sessionID();
                std::vector<RequestContext<CallTool::Result>> calls;
                std::map<std::string, Value> arguments{{"prompt", Value("hello")}};
                for (int i = 0; i < inFlight; ++i) calls.push_back(client->startToolCall("test_sampling", arguments));
                // Every call's sampling request has reached the client before the restart, so each
                // call is truly waiting on the server.
                EXPECT_TRUE(co_await testing_support::eventually([&] { return held.size() == calls.size(); }));
                // The restart: every connection drops and the server knows no session any more.
                served.listener.dropConnections();
                co_await served.sessions.stopAll();
                for (auto& call : calls) EXPECT_EQ(co_await outcomeOf(call), "Internal error: Session expired");
                if (calls.empty()) {
                    // No call sees the end, so the test waits for the transport's own event stream
                    // to drop the session ID.
                    const bool forgotten = co_await testing_support::eventually([&] { return !transport->sessionID(); });
                    EXPECT_TRUE(forgotten);
                }
                // Answers released now go to a session that no longer exists.
                for (auto& release : held) release.resume();
                // The next call learns it too, whoever met the end first.
                EXPECT_EQ(co_await outcomeOf(client->startToolCall("test_simple_text")), "Internal error: Session expired");
                // A new handshake on the same transport opens a new session.
                co_await client->initialize();
                EXPECT_TRUE(transport->sessionID().has_value());
                // The server gave a new session, not the old one back.
                EXPECT_NE(transport->sessionID(), firstSession);
                EXPECT_EQ(textOf(co_await client->callTool("test_simple_text")), "This is a simple text response for testing.");
                co_await client->disconnect();
                co_await served.stop();
            }, std::chrono::seconds(20));
        } catch (...) {
            std::cerr << served.log.dump();
            throw;
        }
    }
}

/// A client that answers every sampling request with "sampled" and declines every elicitation,
/// each after `asked` has run.
auto clientAnswering(std::function<void()> asked) {
    auto client = Client::create("end-to-end", "1.0");
    Client::Capabilities capabilities;
    capabilities.sampling = Client::Capabilities::Sampling{};
    capabilities.elicitation = Client::Capabilities::Elicitation{};
    client->setCapabilities(capabilities);
    client->withSamplingHandler([asked](CreateSamplingMessage::Parameters) -> asio::awaitable<CreateSamplingMessage::Result> {
        asked();
        co_return CreateSamplingMessage::Result::fromJSON(platform::json::parse(
            R"({"model":"m","role":"assistant","content":{"type":"text","text":"sampled"}})"));
    });
    client->withElicitationHandler([asked](CreateElicitation::Parameters) -> asio::awaitable<CreateElicitation::Result> {
        asked();
        co_return CreateElicitation::Result{CreateElicitation::Result::Action::decline};
    });
    return client;
}

struct AnswerCase {
    std::string name;
    std::string tool;
    std::map<std::string, Value> arguments;
    std::string answered;
};

// A function-local static, so the cases are built once. Each pairs a tool with the text it returns
// for the fixed answers from clientAnswering.
const std::vector<AnswerCase>& answerCases() {
    static const std::vector<AnswerCase> cases{
        {"sampling", "test_sampling", {{"prompt", Value("hello")}}, "LLM response: sampled"},
        {"elicitation", "test_elicitation_sep1034_defaults", {}, "Elicitation completed: action=decline, content={}"},
    };
    return cases;
}

TEST(ClientEndToEndTest, AnAnswerThatCannotLeaveDuringAnOutageGoesOnceTheServerIsReachableAgain) {
    for (const auto& c : answerCases()) {
        SCOPED_TRACE(c.name);
        Served served(ConformanceSessions::Mode::stateful);
        // The proxy forwards to the listener and can cut connections and refuse new ones on
        // demand.
        testing_support::OutageProxy proxy(served.io.get_executor(), served.listener.port());
        auto transport = served.transport(true, proxy.port());
        // The network fails just as the client answers: every connection is cut, and new ones are
        // refused for three of the server's retry intervals.
        auto client = clientAnswering([&] { proxy.refuseFor(std::chrono::milliseconds(1500)); });
        try {
            runAsync(served.io, [&]() -> asio::awaitable<void> {
                co_await client->connect(transport);
                auto outcome = co_await client->callTool(c.tool, c.arguments);
                EXPECT_EQ(textOf(outcome), c.answered);
                // The call finished only after the 1500 ms ran out, so the answer got through once
                // the proxy accepted again.
                EXPECT_FALSE(proxy.refusing());
                co_await client->disconnect();
                co_await served.stop();
            }, std::chrono::seconds(20));
        } catch (...) {
            std::cerr << served.log.dump();
            throw;
        }
        // It did meet the outage.
        EXPECT_GE(served.log.countOf(logging::Level::info, "Answer to the server did not get through, sending it again"), 1u);
    }
}

// 10 lanes each make 10 sampling calls in sequence, 100 in all, while the proxy fails every 200
// ms. Every call must end either with the client's answer or with its own request failing, and at
// least 50 of the 100 must succeed.
TEST(ClientEndToEndTest, WhenTheNetworkFailsEveryFifthOfASecondTheServerGetsEveryAnswerTheClientGave) {
    Served served(ConformanceSessions::Mode::stateful);
    testing_support::OutageProxy proxy(served.io.get_executor(), served.listener.port());
    auto transport = served.transport(true, proxy.port());
    auto client = clientAnswering([] {});
    constexpr int lanes = 10;
    constexpr int callsPerLane = 10;
    // What each call came to: the client's answer, or a failure of the call's own request, which
    // could not reach the server. Anything else is an answer the server did not get.
    std::map<std::string, int> outcomes;
    // One lane: ten calls, one after another, each outcome counted by its text.
    auto lane = [&]() -> asio::awaitable<void> {
        std::map<std::string, Value> arguments{{"prompt", Value("hello")}};
        for (int i = 0; i < callsPerLane; ++i) {
            std::string outcome;
            try {
                outcome = textOf(co_await client->callTool("test_sampling", arguments));
            } catch (const platform::http::HttpError&) {
                outcome = "the call's own request failed";
            } catch (const std::exception& e) {
                outcome = e.what();
            }
            ++outcomes[outcome];
        }
    };
    try {
        runAsync(served.io, [&]() -> asio::awaitable<void> {
            co_await client->connect(transport);
            auto executor = co_await asio::this_coro::executor;
            // Every 200 ms the connections are cut and new ones refused for a moment.
            auto failEvery200ms = [&]() -> asio::awaitable<void> {
                for (;;) {
                    co_await platform::sleepFor(std::chrono::milliseconds(200));
                    proxy.refuseFor(std::chrono::milliseconds(20));
                }
            };
            // Runs beside the lanes until it is cancelled.
            auto outages = platform::spawn(executor, failEvery200ms());
            std::vector<platform::Task<void>> running;
            for (int i = 0; i < lanes; ++i) running.push_back(platform::spawn(executor, lane()));
            // Every lane must finish before the outages stop, so all 100 calls run under them.
            for (auto& task : running) co_await task.value();
            outages.cancel();
            try {
                // The outage loop never ends by itself. Its cancellation error is the expected way
                // out and is swallowed.
                co_await outages.value();
            } catch (const platform::CancellationError&) {
            }
            co_await client->disconnect();
            co_await served.stop();
        }, std::chrono::seconds(60));
    } catch (...) {
        std::cerr << served.log.dump();
        throw;
    }
    std::string seen;
    // Lists every outcome with its count, printed with any failed check below.
    for (const auto& [outcome, count] : outcomes) seen += std::to_string(count) + " × " + outcome + "\n";
    for (const auto& [outcome, count] : outcomes) {
        EXPECT_TRUE(outcome == "LLM response: sampled" || outcome == "the call's own request failed") << seen;
    }
    // At least half of the 100 calls must succeed. operator[] here counts an absent key as 0.
    EXPECT_GE(outcomes["LLM response: sampled"], lanes * callsPerLane / 2) << seen;
    // Some answers did meet an outage.
    EXPECT_GE(served.log.countOf(logging::Level::info, "Answer to the server did not get through, sending it again"), 1u)
        << seen;
}

// The stateless server gives no session. The tool's error comes back as an answer with isError
// set, not as a thrown error.
TEST(ClientEndToEndTest, TalksToTheStatelessServerTransport) {
    Served served(ConformanceSessions::Mode::stateless);
    auto transport = served.transport(false);
    auto client = Client::create("end-to-end", "1.0");
    // No timeout is passed, so runAsync uses its own default.
    runAsync(served.io, [&]() -> asio::awaitable<void> {
        co_await client->connect(transport);
        EXPECT_FALSE(transport->sessionID().has_value());
        auto tools = co_await client->listTools();
        EXPECT_FALSE(tools.items.empty());
        auto outcome = co_await client->callTool("test_error_handling");
        EXPECT_EQ(outcome.isError, true);
        co_await client->disconnect();
        co_await served.stop();
    });
}

}  // namespace
}  // namespace conformance
