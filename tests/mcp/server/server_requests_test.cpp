/*
 * Exercises the requests a running server sends to its client (roots/list, sampling/createMessage
 * and elicitation/create) through a ServerHarness whose transport is held in memory. Each test
 * spawns request coroutines as tasks on the harness's io executor. It reads the written JSON-RPC
 * text with nextSent and feeds replies back with push. It then settles the loop and inspects each
 * task's outcome. The tests pin down that answers are matched to callers by id rather than arrival
 * order, and that responses no request waits for are only warned about. They also check that
 * strict configuration refuses requests the client's declared capabilities do not cover, and that
 * write failures, stopping or a missing connection fail the caller.
 */
#include "mcp/server/server.hpp"

#include "mcp/base/type_mismatch_error.hpp"
#include "mcp/methods/create_sampling_message.hpp"
#include "mcp/methods/elicitation.hpp"
#include "mcp/methods/roots.hpp"
#include "server_harness.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace mcp::test {
namespace {

using logging::Level;
using RootsTask = platform::Task<std::vector<Root>>;

// The outcome of a finished listRoots: the root URIs, or the error's description.
std::string outcome(const RootsTask& task) {
    // An unfinished task reports "waiting" instead of blocking, so a test can check that a request
    // is still pending after the loop has settled.
    if (!task.isFinished()) return "waiting";
    try {
        std::string uris;
        // URIs are joined with single spaces, so an empty list gives "roots " with a trailing
        // space, which is what the EmptyList case expects.
        for (const auto& root : task.get()) uris += (uris.empty() ? "" : " ") + root.uri;
        return "roots " + uris;
    } catch (const TypeMismatchError&) {
        return "TypeMismatchError";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The id is inserted as raw JSON text, so callers pass either a number such as 99 or a quoted
// string such as "nope" with its quotes.
std::string rootsReply(const std::string& id, std::string_view uri) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"roots":[{"uri":")" + std::string(uri) + R"("}]}})";
}

// Two concurrent listRoots calls must get distinct fresh ids. Answering the second one first must
// complete only the second task.
TEST(ServerListRootsTest, CorrelatesAnswersByIdWhateverTheirOrder) {
    ServerHarness h;
    std::vector<RootsTask> tasks;
    auto requests = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
        tasks.push_back(platform::spawn(h.io.get_executor(), h.server->listRoots()));
        tasks.push_back(platform::spawn(h.io.get_executor(), h.server->listRoots()));
        auto first = co_await h.transport->nextSent();
        auto second = co_await h.transport->nextSent();
        co_return std::vector<std::string>{first, second};
    });
    std::vector<std::string> ids;
    for (const auto& request : requests) {
        auto parsed = json(request);
        ASSERT_TRUE(isFreshID(parsed.at("id"))) << request;
        // text() keeps the id as JSON text, so it can be spliced unchanged into both the expected
        // request and the replies.
        ids.push_back(text(parsed.at("id")));
        // Keys appear in sorted order (id before jsonrpc), and an empty params object is still
        // written.
        EXPECT_EQ(request, R"({"id":)" + ids.back() + R"(,"jsonrpc":"2.0","method":"roots/list","params":{}})");
    }
    ASSERT_NE(ids[0], ids[1]);

    // The reply to the later request arrives first; settle lets it be processed before the
    // outcomes are read.
    h.transport->push(rootsReply(ids[1], "file:///second"));
    h.settle();
    EXPECT_EQ(outcome(tasks[0]), "waiting");
    EXPECT_EQ(outcome(tasks[1]), "roots file:///second");
    h.transport->push(rootsReply(ids[0], "file:///first"));
    h.settle();
    EXPECT_EQ(outcome(tasks[0]), "roots file:///first");
    // Every reply matched a waiting request, so nothing was warned about.
    EXPECT_EQ(h.logs.countOf(Level::warning), 0u);
}

TEST(ServerListRootsTest, ResponsesNobodyWaitsForAreWarnedAboutAndChangeNothing) {
    ServerHarness h;
    std::optional<RootsTask> task;
    auto request = h.runStarted([&]() -> asio::awaitable<std::string> {
        task = platform::spawn(h.io.get_executor(), h.server->listRoots());
        co_return co_await h.transport->nextSent();
    });
    auto id = text(json(request).at("id"));
    // Neither 99 nor the string id "nope" matches the pending request; one of each kind shows that
    // both numeric and string ids are looked up.
    h.transport->push(rootsReply("99", "file:///number"));
    h.transport->push(rootsReply(R"("nope")", "file:///string"));
    h.settle();
    EXPECT_EQ(outcome(*task), "waiting");
    h.transport->push(rootsReply(id, "file:///mine"));
    // The first reply removes the pending entry, so this duplicate is an unknown response as well.
    // That gives three warnings in total.
    h.transport->push(rootsReply(id, "file:///again"));  // already answered
    h.settle();
    EXPECT_EQ(outcome(*task), "roots file:///mine");
    auto warnings = h.logs.events(Level::warning, "Received response for unknown request");
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].metadataText("id"), "99");
    EXPECT_EQ(warnings[1].metadataText("id"), "nope");
    // as_string only works if the server's fresh id is a JSON string; the warning metadata holds
    // it unquoted.
    EXPECT_EQ(warnings[2].metadataText("id"), json(id).as_string().c_str());
    // The single message is the original roots/list; unknown responses get no reply.
    EXPECT_EQ(h.sent().size(), 1u);  // nothing is sent back
}

// Malformed results surface as TypeMismatchError and a JSON-RPC error reply surfaces as its
// MCPError description. An empty roots array is a valid, empty answer.
TEST(ServerListRootsTest, AnswersThatAreNoRootsListAndErrorsReachTheCaller) {
    struct Case {
        const char* name;
        std::string resultMember;
        std::string outcome;
    };
    const Case cases[] = {
        {"NotARootsList", R"("result":{"roots":5})", "TypeMismatchError"},
        {"RootWithoutUri", R"("result":{"roots":[{"name":"x"}]})", "TypeMismatchError"},
        {"ErrorReply", R"("error":{"code":-32601,"message":"Method not found"})",
         MCPError::fromJSON(json(R"({"code":-32601,"message":"Method not found"})")).errorDescription()},
        {"EmptyList", R"("result":{"roots":[]})", "roots "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHarness h;
        std::optional<RootsTask> task;
        auto request = h.runStarted([&]() -> asio::awaitable<std::string> {
            task = platform::spawn(h.io.get_executor(), h.server->listRoots());
            co_return co_await h.transport->nextSent();
        });
        // The case's member is spliced after the request's own id, so the harness receives either
        // a result response or an error response for it.
        h.transport->push(R"({"jsonrpc":"2.0","id":)" + text(json(request).at("id")) + "," + c.resultMember + "}");
        h.settle();
        EXPECT_EQ(outcome(*task), c.outcome);
    }
}

TEST(ServerListRootsTest, AFailedWriteFailsTheCallerAndForgetsTheRequest) {
    ServerHarness h;
    // Only the next write throws; listRoots must hand that same exception to the caller.
    h.transport->failNextSend(std::make_exception_ptr(std::runtime_error("write failed")));
    auto result = h.runStarted([&]() -> asio::awaitable<std::string> {
        try {
            co_await h.server->listRoots();
        } catch (const std::runtime_error& e) {
            co_return e.what();
        }
        co_return "answered";
    });
    EXPECT_EQ(result, "write failed");
    // The failed request is not retried: exactly one write was attempted.
    EXPECT_EQ(h.transport->sendAttempts(), 1u);
}

TEST(ServerListRootsTest, StrictModeAsksOnlyClientsThatDeclaredRoots) {
    struct Case {
        const char* name;
        const char* capabilities;  // nullptr: no handshake
        std::string outcome;
    };
    const Case cases[] = {
        {"BeforeInitialize", nullptr, "Method not found: Client capabilities not initialized"},
        {"WithoutRoots", R"({"sampling":{}})", "Method not found: Roots is not supported by the client"},
        {"WithRoots", R"({"roots":{"listChanged":false}})", "roots file:///r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Strict configuration checks the capabilities the client declared in initialize before
        // writing any request.
        ServerHarness h(Server::Configuration::strict_);
        auto result = h.runStarted([&]() -> asio::awaitable<std::string> {
            if (c.capabilities) {
                co_await h.exchange(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":)" +
                                    std::string(c.capabilities) + "}}");
            }
            auto task = platform::spawn(h.io.get_executor(), h.server->listRoots());
            std::string answer;
            try {
                // Only a request that was written can be answered.
                if (c.capabilities && std::string_view(c.capabilities).find("roots") != std::string_view::npos) {
                    auto request = co_await h.transport->nextSent();
                    h.transport->push(rootsReply(text(json(request).at("id")), "file:///r"));
                }
                co_await task.value();
            } catch (const std::exception&) {
            }
            co_return outcome(task);
        });
        EXPECT_EQ(result, c.outcome);
        bool asked = c.outcome.starts_with("roots");
        // Expected writes are the initialize response when a handshake happened, plus the
        // roots/list if asked. For example WithoutRoots gives 1 and WithRoots gives 2.
        EXPECT_EQ(h.sent().size(), (c.capabilities ? 1u : 0u) + (asked ? 1u : 0u));
    }
}

// Without strict mode, listRoots is written even though no initialize has been exchanged.
TEST(ServerListRootsTest, DefaultModeAsksEvenBeforeTheHandshake) {
    ServerHarness h;
    auto result = h.runStarted([&]() -> asio::awaitable<std::string> {
        auto task = platform::spawn(h.io.get_executor(), h.server->listRoots());
        auto request = co_await h.transport->nextSent();
        h.transport->push(rootsReply(text(json(request).at("id")), "file:///early"));
        co_await task.value();
        co_return outcome(task);
    });
    EXPECT_EQ(result, "roots file:///early");
}

TEST(ServerListRootsTest, WithoutAConnectionNothingIsAsked) {
    ServerHarness h;
    // run, unlike runStarted, leaves the server unstarted, so there is no connection and listRoots
    // must throw instead of writing.
    auto result = h.run([&]() -> asio::awaitable<std::string> {
        try {
            co_await h.server->listRoots();
        } catch (const MCPError& e) {
            co_return e.errorDescription();
        }
        co_return "asked";
    });
    EXPECT_EQ(result, "Internal error: Server connection not initialized");
}

using SamplingTask = platform::Task<CreateSamplingMessage::Result>;
using ElicitationTask = platform::Task<CreateElicitation::Result>;

// One required string property "name"; the written request adds "type":"object" around it, as the
// expected elicitation text shows.
Elicitation::RequestSchema nameSchema() {
    Elicitation::RequestSchema schema;
    schema.properties = Value::Object{{"name", Value::object({{"type", "string"}})}};
    schema.required = std::vector<std::string>{"name"};
    return schema;
}

// Answers a captured request using that request's own id text.
std::string reply(const std::string& request, std::string_view result) {
    return R"({"jsonrpc":"2.0","id":)" + text(json(request).at("id")) + R"(,"result":)" + std::string(result) + "}";
}

TEST(ServerFeatureRequestsTest, SamplingAndElicitationAnsweredOutOfOrderReachTheirCallers) {
    ServerHarness h;
    std::optional<SamplingTask> sampling;
    std::optional<ElicitationTask> form;
    std::optional<ElicitationTask> url;
    auto requests = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
        auto executor = h.io.get_executor();
        Sampling::ModelPreferences preferences;
        preferences.hints = std::vector<Sampling::ModelPreferences::Hint>{{"fast"}};
        preferences.speedPriority = UnitInterval(1);
        // The positional arguments are, per the expected text, the messages, preferences,
        // systemPrompt, includeContext none, temperature 0.5, maxTokens 64, stopSequences and
        // _meta.
        sampling = platform::spawn(
            executor, h.server->requestSampling({Sampling::Message::user("Summarise a/b")}, preferences, "Be brief",
                                                Sampling::ContextInclusion::none, 0.5, 64,
                                                std::vector<std::string>{"END"}, Metadata(Value::Object{{"k", 1}})));
        form = platform::spawn(executor, h.server->requestElicitation("Who are you?", nameSchema()));
        // The three-string overload is the URL form: message, url and elicitationId, written with
        // "mode":"url".
        url = platform::spawn(executor, h.server->requestElicitation("Sign in", "https://example.com/a?b=1", "e-1"));
        std::vector<std::string> sent;
        // Requests are written in spawn order, so requests[0], [1] and [2] are sampling, the form
        // elicitation and the URL elicitation.
        for (int i = 0; i < 3; ++i) sent.push_back(co_await h.transport->nextSent());
        co_return sent;
    });
    ASSERT_EQ(requests.size(), 3u);
    std::vector<std::string> ids;
    for (const auto& request : requests) {
        ASSERT_TRUE(isFreshID(json(request).at("id"))) << request;
        ids.push_back(text(json(request).at("id")));
    }
    // Expected text lists params members alphabetically, from _meta to temperature.
    EXPECT_EQ(requests[0], R"({"id":)" + ids[0] +
                               R"(,"jsonrpc":"2.0","method":"sampling/createMessage","params":{"_meta":{"k":1},)"
                               R"("includeContext":"none","maxTokens":64,"messages":[{"content":{"text":"Summarise a/b",)"
                               R"("type":"text"},"role":"user"}],"modelPreferences":{"hints":[{"name":"fast"}],)"
                               R"("speedPriority":1},"stopSequences":["END"],"systemPrompt":"Be brief","temperature":0.5}})");
    EXPECT_EQ(requests[1], R"({"id":)" + ids[1] +
                               R"(,"jsonrpc":"2.0","method":"elicitation/create","params":{"message":"Who are you?",)"
                               R"("requestedSchema":{"properties":{"name":{"type":"string"}},"required":["name"],)"
                               R"("type":"object"}}})");
    EXPECT_EQ(requests[2], R"({"id":)" + ids[2] +
                               R"(,"jsonrpc":"2.0","method":"elicitation/create","params":{"elicitationId":"e-1",)"
                               R"("message":"Sign in","mode":"url","url":"https://example.com/a?b=1"}})");

    // Answering the last request first must finish only the URL elicitation and leave the other
    // two pending.
    h.transport->push(reply(requests[2], R"({"action":"decline"})"));
    h.settle();
    ASSERT_TRUE(url->isFinished());
    EXPECT_FALSE(form->isFinished());
    EXPECT_FALSE(sampling->isFinished());
    EXPECT_EQ(url->get().action, CreateElicitation::Result::Action::decline);

    // The reply gives content as a one-element array, yet the result must compare equal to a
    // single text block "Short.".
    h.transport->push(reply(requests[0], R"({"model":"m1","stopReason":"endTurn","role":"assistant",)"
                                         R"("content":[{"type":"text","text":"Short."}]})"));
    h.transport->push(reply(requests[1], R"({"action":"accept","content":{"name":"Ada"}})"));
    h.settle();
    ASSERT_TRUE(sampling->isFinished());
    ASSERT_TRUE(form->isFinished());
    auto sampled = sampling->get();
    EXPECT_EQ(sampled.model, "m1");
    EXPECT_EQ(sampled.stopReason, Sampling::StopReason::endTurn);
    EXPECT_EQ(sampled.content, Sampling::Message::Content("Short."));
    auto filled = form->get();
    EXPECT_EQ(filled.action, CreateElicitation::Result::Action::accept);
    EXPECT_EQ(filled.content, (Value::Object{{"name", "Ada"}}));
    // Every reply matched its request, so no warnings were logged.
    EXPECT_EQ(h.logs.countOf(Level::warning), 0u);
}

// Replies that are well-formed JSON but not a valid result must fail the caller with
// TypeMismatchError rather than any other error.
TEST(ServerFeatureRequestsTest, AnswersThatDoNotReadAsTheResultAreTypeMismatches) {
    struct Case {
        const char* name;
        std::string result;
        bool sampling;
    };
    const Case cases[] = {
        {"SamplingWithoutModel", R"({"role":"assistant","content":{"type":"text","text":"x"}})", true},
        {"SamplingWithUnknownBlock", R"({"model":"m","role":"assistant","content":{"type":"resource"}})", true},
        {"ElicitationUnknownAction", R"({"action":"ignore"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHarness h;
        auto result = h.runStarted([&]() -> asio::awaitable<std::string> {
            auto executor = h.io.get_executor();
            std::optional<SamplingTask> sampling;
            std::optional<ElicitationTask> elicitation;
            if (c.sampling) {
                // Only the required arguments are given: one message, no preferences, system
                // prompt or context, and maxTokens 1.
                sampling = platform::spawn(executor, h.server->requestSampling({Sampling::Message::user("x")},
                                                                               std::nullopt, std::nullopt,
                                                                               std::nullopt, std::nullopt, 1));
            } else {
                elicitation = platform::spawn(executor, h.server->requestElicitation("m", nameSchema()));
            }
            auto request = co_await h.transport->nextSent();
            h.transport->push(reply(request, c.result));
            try {
                if (sampling) co_await sampling->value();
                if (elicitation) co_await elicitation->value();
            } catch (const TypeMismatchError&) {
                co_return "TypeMismatchError";
            } catch (const std::exception& e) {
                co_return e.what();
            }
            co_return "answered";
        });
        EXPECT_EQ(result, "TypeMismatchError");
    }
}

// In strict mode, sampling and elicitation are each gated on their own capability member. Refusals
// are MCPErrors raised before anything is written.
TEST(ServerFeatureRequestsTest, StrictModeAsksOnlyForDeclaredCapabilities) {
    struct Case {
        const char* name;
        const char* capabilities;  // nullptr: no handshake
        std::string sampling;
        std::string elicitation;
    };
    const Case cases[] = {
        {"BeforeInitialize", nullptr, "Method not found: Client capabilities not initialized",
         "Method not found: Client capabilities not initialized"},
        {"RootsOnly", R"({"roots":{}})", "Method not found: Sampling is not supported by the client",
         "Method not found: Elicitation is not supported by the client"},
        // Only the presence of the member counts, not the modes inside it.
        {"BothDeclared", R"({"sampling":{},"elicitation":{"url":{}}})", "asked", "asked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHarness h(Server::Configuration::strict_);
        auto outcomes = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
            if (c.capabilities) {
                co_await h.exchange(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":)" +
                                    std::string(c.capabilities) + "}}");
            }
            std::vector<std::string> outcomes;
            // When a request is expected to be asked, ask only waits for it to be written and
            // leaves it unanswered. Otherwise it awaits the request directly, records the error,
            // and checks that no message was written.
            auto ask = [&](auto makeRequest, bool expectAsked) -> asio::awaitable<void> {
                auto sent = h.sent().size();
                if (expectAsked) {
                    // Only a request that was written is waiting for its answer.
                    auto task = platform::spawn(h.io.get_executor(), makeRequest());
                    co_await h.transport->nextSent();
                    outcomes.push_back("asked");
                    co_return;
                }
                try {
                    co_await makeRequest();
                    outcomes.push_back("answered");
                } catch (const MCPError& e) {
                    outcomes.push_back(e.errorDescription());
                }
                // A refused request must not reach the transport at all.
                EXPECT_EQ(h.sent().size(), sent);
            };
            // Sampling is asked before elicitation so that outcomes line up with the case's
            // sampling and elicitation fields.
            co_await ask([&] { return h.server->requestSampling({}, std::nullopt, std::nullopt, std::nullopt,
                                                                std::nullopt, 1); },
                         c.sampling == "asked");
            co_await ask([&] { return h.server->requestElicitation("m", "u", "e"); }, c.elicitation == "asked");
            co_return outcomes;
        });
        EXPECT_EQ(outcomes, (std::vector<std::string>{c.sampling, c.elicitation}));
    }
}

TEST(ServerFeatureRequestsTest, StoppingFailsEveryWaitingRequest) {
    ServerHarness h;
    auto outcomes = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
        auto executor = h.io.get_executor();
        auto sampling = platform::spawn(executor, h.server->requestSampling({}, std::nullopt, std::nullopt,
                                                                            std::nullopt, std::nullopt, 1));
        auto elicitation = platform::spawn(executor, h.server->requestElicitation("m", nameSchema()));
        // Waiting for both writes ensures both requests are pending when stop runs.
        co_await h.transport->nextSent();
        co_await h.transport->nextSent();
        co_await h.server->stop();
        std::vector<std::string> outcomes;
        try {
            co_await sampling.value();
        } catch (const MCPError& e) {
            outcomes.push_back(e.errorDescription());
        }
        try {
            co_await elicitation.value();
        } catch (const MCPError& e) {
            outcomes.push_back(e.errorDescription());
        }
        co_return outcomes;
    });
    // Stopping fails both pending callers with the same disconnection MCPError.
    EXPECT_EQ(outcomes, (std::vector<std::string>(2, "Internal error: Server disconnected")));
}

}  // namespace
}  // namespace mcp::test
