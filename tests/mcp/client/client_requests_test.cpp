/*
 * Tests the client's request path: matching answers to waiters by id, turning error responses into
 * MCPError, local and server-side cancellation, and batches. Most tests build a ClientHarness,
 * connect it, send through `h.request`, push raw JSON text into the scripted transport and call
 * `settle` so the client handles it. They then compare the `outcome` string of each waiting task
 * ("waiting", "ok …", "cancelled" or an error text) and the logged events. LingeringTransport
 * holds request sends open so cancellation can be checked while a send is still in progress.
 * `runBatch` drives every batch test through `withBatch`.
 */
#include "mcp/client/client.hpp"

#include "client_harness.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace mcp::test {
namespace {

using logging::Level;

// Before `connect`, `send` throws at once, while `notify`, `cancelRequest`, `withBatch` and `ping`
// fail with the same text when awaited. The batch body is never invoked, and the transport
// receives nothing.
TEST(ClientRequestTest, WithoutAConnectionNothingIsSentOrRegistered) {
    ClientHarness h;
    const std::string expected = "Internal error: Client connection not initialized";
    EXPECT_EQ(errorOf([&] { h.client->send(Echo::request(1, Value(1))); }), expected);
    auto errors = h.run([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> errors;
        // Records either "no error" or the exception text for each call, in call order. One
        // comparison at the end can then check all four results together with the body flag.
        auto attempt = [&](auto makeAwaitable) -> asio::awaitable<void> {
            try {
                co_await makeAwaitable();
                errors.push_back("no error");
            } catch (const std::exception& e) {
                errors.push_back(e.what());
            }
        };
        co_await attempt([&] { return h.client->notify(Note::message(Value(1))); });
        co_await attempt([&] { return h.client->cancelRequest(1); });
        bool ran = false;
        co_await attempt([&] {
            return h.client->withBatch([&ran](std::shared_ptr<Client::Batch>) -> asio::awaitable<void> {
                ran = true;
                co_return;
            });
        });
        co_await attempt([&] { return h.client->ping(); });
        // Appended last, so the fifth expected entry tells whether `withBatch` invoked its body
        // before failing.
        errors.push_back(ran ? "body ran" : "body did not run");
        co_return errors;
    });
    EXPECT_EQ(errors, (std::vector<std::string>{expected, expected, expected, expected, "body did not run"}));
    EXPECT_TRUE(h.transport->sent().empty());
}

TEST(ClientRequestTest, AnswersReachTheirOwnWaitersInAnyOrderAndIdKindsStayApart) {
    ClientHarness h;
    h.connect();
    auto [first, firstText] = h.request(Echo::request("1", Value("first")));
    auto [second, secondText] = h.request(Echo::request(2, Value::object({{"path", "/a/b"}})));
    EXPECT_EQ(firstText, R"({"jsonrpc":"2.0","id":"1","method":"test\/echo","params":"first"})");
    // Default writer options: members in the order written, "/" escaped.
    EXPECT_EQ(secondText, R"({"jsonrpc":"2.0","id":2,"method":"test\/echo","params":{"path":"\/a\/b"}})");

    // A numeric id 1 is a different id from the string "1", so this answer must not end `first`.
    // Because nothing waits for id 1, it only produces a warning.
    h.transport->push(R"({"jsonrpc":"2.0","id":1,"result":"number one"})");  // not the string "1"
    h.transport->push(R"({"jsonrpc":"2.0","id":2,"result":"two"})");
    h.settle();
    EXPECT_EQ(outcome(first), "waiting");
    EXPECT_EQ(outcome(second), R"(ok "two")");
    // The first answer for "1" ends `first`. The repeat finds its entry already removed and is
    // only logged.
    h.transport->push(R"({"jsonrpc":"2.0","id":"1","result":"one"})");
    h.transport->push(R"({"jsonrpc":"2.0","id":"1","result":"again"})");
    h.settle();
    EXPECT_EQ(outcome(first), R"(ok "one")");

    // Two warnings, both rendered as "1": one from the numeric id and one from the repeated string
    // id. All four pushed responses are traced as processed.
    auto warnings = h.logs.events(Level::warning, "Attempted to handle response for already removed request");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].metadataText("id"), "1");
    EXPECT_EQ(warnings[1].metadataText("id"), "1");
    EXPECT_EQ(h.logs.countOf(Level::trace, "Processing response"), 4u);
}

// Each case answers the same request differently. A result that decodes into the Count result type
// succeeds. A result missing `count`, or holding it as a string, fails with a type mismatch. An
// error response fails with the server's message.
TEST(ClientRequestTest, ResultsThatDoNotReadAndErrorResponsesFailTheirWaiterDifferently) {
    struct Case {
        const char* name;
        std::string member;
        std::string outcome;
    };
    const Case cases[] = {
        {"Result", R"("result":{"count":3})", R"(ok {"count":3})"},
        {"MissingMember", R"("result":{"total":3})", "type mismatch"},
        {"WrongKind", R"("result":{"count":"3"})", "type mismatch"},
        {"MethodNotFound", R"("error":{"code":-32601,"message":"Method not found","data":{"detail":"test/count"}})",
         "Method not found"},
        {"ServerError", R"("error":{"code":-32050,"message":"Busy"})", "Busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientHarness h;
        h.connect();
        auto [task, text] = h.request(Count::request(7));
        // A request without parameters carries an empty "params" object.
        EXPECT_EQ(text, R"({"jsonrpc":"2.0","id":7,"method":"test\/count","params":{}})");
        // Splices the case's member in after the id. For example, the Result case becomes
        // {"jsonrpc":"2.0","id":7,"result":{"count":3}}.
        h.transport->push(R"({"jsonrpc":"2.0","id":7,)" + c.member + "}");
        h.settle();
        auto got = outcome(task);
        // Matched as a substring, because only part of each failure text is fixed by the case.
        EXPECT_NE(got.find(c.outcome), std::string::npos) << got;
    }
}

// Codes -32601, -32603 and -32042 map to their own kinds. Every other code here falls back to
// serverError: the -32000 range, -16300 and 7. In every case the caller sees the server's code,
// message and data unchanged.
TEST(ClientRequestTest, APeersErrorReachesTheCallerInThePeersWords) {
    struct Case {
        const char* name;
        std::string error;
        MCPError::Kind kind;
    };
    const Case cases[] = {
        {"GenericFailure", R"({"code":-32000,"message":"Tool failed: disk full"})", MCPError::Kind::serverError},
        {"TimedOut", R"({"code":-32001,"message":"Request timed out","data":{"timeout":60000}})",
         MCPError::Kind::serverError},
        {"Internal", R"({"code":-32603,"message":"Unknown resource: demo://x"})", MCPError::Kind::internalError},
        {"MethodNotFound", R"({"code":-32601,"message":"Method not found: tools/x"})", MCPError::Kind::methodNotFound},
        {"OutsideTheTable", R"({"code":-16300,"message":"In+valid params","data":{"detail":"x"}})",
         MCPError::Kind::serverError},
        {"EmptyMessage", R"({"code":7,"message":""})", MCPError::Kind::serverError},
        {"URLElicitation",
         R"({"code":-32042,"message":"Sign in first","data":{"elicitations":[{"mode":"url","elicitationId":"e1",)"
         R"("url":"https://a.test/in","message":"Sign in"}],"more":[1,"data:,x"]}})",
         MCPError::Kind::urlElicitationRequired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientHarness h;
        h.connect();
        auto [task, text] = h.request(Count::request(7));
        // Answers the request that was sent with the case's error object.
        h.transport->push(errorFor(text, c.error));
        h.settle();
        // The task must already be finished here, so `get` below reports the stored error.
        ASSERT_TRUE(task.isFinished());
        try {
            (void)task.get();
            ADD_FAILURE() << "no error";
        } catch (const MCPError& error) {
            auto sent = json(c.error);
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.code(), sent.at("code").as_int64());
            EXPECT_EQ(error.errorDescription(), sent.at("message").as_string());
            // Both accessors give the server's message verbatim, including the empty one in
            // EmptyMessage.
            EXPECT_EQ(error.message(), sent.at("message").as_string());
            EXPECT_EQ(error.data().has_value(), sent.as_object().contains("data"));
            // Written again, it is what the server wrote.
            EXPECT_EQ(error.toJSON(), sent);
        }
    }
}

TEST(ClientRequestTest, AFailedWriteFailsTheWaiterWithTheTransportsErrorAndForgetsIt) {
    ClientHarness h;
    h.connect();
    // Makes the next transport send throw. The request waiting on that send must fail with this
    // exception's text.
    h.transport->failNextSend(std::make_exception_ptr(std::runtime_error("write failed")));
    std::optional<platform::Task<Value>> task;
    h.run([&]() -> asio::awaitable<void> {
        // The task is kept outside the coroutine so it can be checked after `run` returns. The
        // empty catch lets the coroutine finish normally.
        task = h.client->send(Echo::request("w", Value(1))).requestTask;
        try {
            co_await task->value();
        } catch (...) {
        }
    });
    EXPECT_EQ(outcome(*task), "write failed");
    // The id is free again: a new request with it is accepted, and an answer for it ends only that one.
    auto [again, text] = h.request(Echo::request("w", Value(2)));
    h.transport->push(R"({"jsonrpc":"2.0","id":"w","result":2})");
    h.settle();
    // If "w" were still registered from the failed write, this second request would have been
    // refused as a duplicate.
    EXPECT_EQ(outcome(again), "ok 2");
}

TEST(ClientRequestTest, ASecondRequestWithAPendingIdIsRefusedAndTheFirstStillGetsItsAnswer) {
    ClientHarness h;
    h.connect();
    auto [first, text] = h.request(Echo::request("dup", Value(1)));
    // Refused synchronously while "dup" is still pending. The first request is left registered.
    EXPECT_EQ(errorOf([&] { h.client->send(Echo::request("dup", Value(2))); }),
              "Invalid Request: A request with id dup is already pending");
    h.settle();
    // Only the first request reached the transport.
    EXPECT_EQ(h.sent().size(), 1u);
    h.transport->push(R"({"jsonrpc":"2.0","id":"dup","result":"one"})");
    h.settle();
    EXPECT_EQ(outcome(first), R"(ok "one")");
}

// `task.cancel()` acts on the local task only. The task stays "waiting", no cancellation
// notification goes out, and the late answer still completes it.
TEST(ClientRequestTest, CancellingTheWaitingTaskNeitherEndsTheWaitNorTellsTheServer) {
    ClientHarness h;
    h.connect();
    auto [task, text] = h.request(Echo::request(1, Value(1)));
    task.cancel();
    h.settle();
    EXPECT_EQ(outcome(task), "waiting");
    EXPECT_EQ(h.sent().size(), 1u);
    h.transport->push(R"({"jsonrpc":"2.0","id":1,"result":"late"})");
    h.settle();
    EXPECT_EQ(outcome(task), R"(ok "late")");
}

// `cancelRequest` completes the waiter as "cancelled" and sends notifications/cancelled. The
// reason is included only when one is given, as `sent[2]` shows. An id that was never sent is
// announced anyway.
TEST(ClientCancellationTest, CancellingEndsTheWaitAtOnceTellsTheServerAndALateAnswerFindsNoWaiter) {
    ClientHarness h;
    h.connect();
    auto [task, text] = h.request(Echo::request("c-1", Value(1)));
    h.run([&]() -> asio::awaitable<void> { co_await h.client->cancelRequest("c-1", "user gave up"); });
    h.settle();
    EXPECT_EQ(outcome(task), "cancelled");
    h.run([&]() -> asio::awaitable<void> { co_await h.client->cancelRequest(42); });  // never sent: told anyway
    auto sent = h.sent();
    // Three messages: the request and two cancellation notifications.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1],
              R"({"jsonrpc":"2.0","method":"notifications\/cancelled","params":{"requestId":"c-1","reason":"user gave up"}})");
    EXPECT_EQ(sent[2], R"({"jsonrpc":"2.0","method":"notifications\/cancelled","params":{"requestId":42}})");
    h.transport->push(R"({"jsonrpc":"2.0","id":"c-1","result":"late"})");
    h.settle();
    EXPECT_EQ(outcome(task), "cancelled");
    // The late answer for "c-1" finds no waiter and yields exactly one warning.
    EXPECT_EQ(h.logs.countOf(Level::warning, "Attempted to handle response for already removed request"), 1u);
}

/// A transport whose send of a request lasts until `release` (or disconnect), as an HTTP POST
/// answered with an event stream lasts until the server ends that stream.
class LingeringTransport final : public Transport {
public:
    // Does the actual recording and replaying of messages. The wrapper only adds the wait after
    // each request send.
    std::shared_ptr<testing_support::ScriptedTransport> inner = std::make_shared<testing_support::ScriptedTransport>();
    // Resumed once to let every lingering send return.
    platform::OneShot<void> released;

    logging::Logger logger() const override { return inner->logger(); }
    asio::awaitable<void> connect() override { return inner->connect(); }
    asio::awaitable<void> disconnect() override {
        // Resumes `released` before disconnecting, so any send still waiting on it can end.
        released.resume();
        return inner->disconnect();
    }
    asio::awaitable<void> send(std::string data) override {
        // A message lingers only if it has both a method and an id, which makes it a request.
        // Notifications and responses return at once. The initialize request is exempt, so the
        // handshake below goes through.
        bool lingers = !methodOf(data).empty() && json(data).as_object().contains("id") &&
                       methodOf(data) != "initialize";
        co_await inner->send(std::move(data));
        // The data is already recorded by `inner`, so `nextSent` sees the request while this send
        // is still being awaited.
        if (lingers) co_await released.wait();
    }
    platform::AsyncStream<std::string> receive() override { return inner->receive(); }
};

TEST(ClientCancellationTest, CancellingEndsTheWaitAtOnceWhileTheTransportStillSends) {
    // Runs both ways of waiting: the request task from `send`, and `sendAndAwait` spawned as its
    // own task.
    for (bool viaContext : {true, false}) {
        SCOPED_TRACE(viaContext ? "send" : "sendAndAwait");
        asio::io_context io;
        auto transport = std::make_shared<LingeringTransport>();
        auto client = Client::create("c", "1");
        // Connecting is spawned rather than awaited, because it needs the initialize answer that
        // the coroutine below supplies.
        auto connected = platform::spawn(io.get_executor(), client->connect(transport));
        testing_support::runAsync(io, [&]() -> asio::awaitable<void> {
            auto initialize = co_await transport->inner->nextSent();
            transport->inner->push(resultFor(initialize, kInitializeResult));
            co_await connected.value();
            (void)co_await transport->inner->nextSent();  // notifications/initialized
            std::optional<platform::Task<Value>> waiting;
            if (viaContext) {
                waiting = client->send(Echo::request("slow", Value(1))).requestTask;
            } else {
                waiting = platform::spawn(co_await asio::this_coro::executor,
                                          client->sendAndAwait(Echo::request("slow", Value(1))));
            }
            (void)co_await transport->inner->nextSent();
            // Must end the wait with CancellationError even though the transport's send has not
            // returned.
            co_await client->cancelRequest("slow");
            std::string ended;
            try {
                (void)co_await waiting->value();
            } catch (const platform::CancellationError&) {
                ended = "cancelled";
            }
            EXPECT_EQ(ended, "cancelled");
            // Disconnecting resumes `released`, so the lingering send ends before `runAsync`
            // returns within its ten-second limit.
            co_await client->disconnect();
        }, std::chrono::seconds(10));
    }
}

// Once answered, the result stays. The size of 2 (the request plus a notifications/cancelled)
// shows the cancellation is still sent.
TEST(ClientCancellationTest, CancellingAfterTheAnswerChangesNothingLocally) {
    ClientHarness h;
    h.connect();
    auto [task, text] = h.request(Echo::request(3, Value(1)));
    h.transport->push(R"({"jsonrpc":"2.0","id":3,"result":"done"})");
    h.settle();
    h.run([&]() -> asio::awaitable<void> { co_await h.client->cancelRequest(3); });
    EXPECT_EQ(outcome(task), R"(ok "done")");
    EXPECT_EQ(h.sent().size(), 2u);
}

// Only requestId 10 fails its waiter. The unknown id 99 and the notification without params are
// logged and change nothing.
TEST(ClientCancellationTest, TheServersCancellationFailsOnlyTheNamedWaiter) {
    ClientHarness h;
    h.connect();
    auto [named, namedText] = h.request(Echo::request(10, Value(1)));
    auto [other, otherText] = h.request(Echo::request(11, Value(1)));
    h.transport->push(R"({"jsonrpc":"2.0","method":"notifications\/cancelled","params":{"requestId":10,"reason":"too slow"}})");
    h.transport->push(R"({"jsonrpc":"2.0","method":"notifications\/cancelled","params":{"requestId":99}})");
    h.transport->push(R"({"jsonrpc":"2.0","method":"notifications\/cancelled"})");
    h.settle();
    EXPECT_EQ(outcome(named), "cancelled");
    EXPECT_EQ(outcome(other), "waiting");
    auto lines = h.logs.events(Level::debug, "Received cancellation notification");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].metadataText("requestId"), "10");
    EXPECT_EQ(lines[0].metadataText("reason"), "too slow");
    // A notification without params is logged with "none" for both fields.
    EXPECT_EQ(lines[2].metadataText("requestId"), "none");
    EXPECT_EQ(lines[2].metadataText("reason"), "none");
    // Only the two requests were sent. The client sends no reply to a cancellation.
    EXPECT_EQ(h.sent().size(), 2u);  // nothing goes back
}

// Batches

struct BatchRun {
    // One task per id, in the order the requests were added.
    std::vector<platform::Task<Value>> tasks;
    // Stays "no error" unless `withBatch` throws, in which case it holds the exception text.
    std::string error = "no error";
};

/// Runs a batch whose body adds an echo request for each id, then throws `bodyError` when given.
BatchRun runBatch(ClientHarness& h, std::vector<ID> ids, const char* bodyError = nullptr) {
    BatchRun run;
    h.run([&]() -> asio::awaitable<void> {
        try {
            co_await h.client->withBatch([&](std::shared_ptr<Client::Batch> batch) -> asio::awaitable<void> {
                // Each request's params is the id's description, so id 1 sends "1" and "two" sends
                // "two". Tasks are collected before any body error is thrown, so their failures
                // can be checked.
                for (const auto& id : ids) run.tasks.push_back(batch->addRequest(Echo::request(id, Value(id.description()))));
                if (bodyError) throw std::runtime_error(bodyError);
                co_return;
            });
        } catch (const std::exception& e) {
            run.error = e.what();
        }
    });
    // Lets the client finish any send or failure handling before the caller inspects the tasks.
    h.settle();
    return run;
}

// The three requests go out as one array, in the order added. The answers come back in another
// order and are matched by id. The error item fails only its own task, and the stray id 77 is just
// logged.
TEST(ClientBatchTest, SendsOneArrayInOrderAndEachAnswerEndsItsOwnTask) {
    ClientHarness h;
    h.connect();
    auto run = runBatch(h, {1, "two", 3});
    EXPECT_EQ(run.error, "no error");
    ASSERT_EQ(h.sent().size(), 1u);
    EXPECT_EQ(h.sent()[0], R"([{"jsonrpc":"2.0","id":1,"method":"test\/echo","params":"1"},)"
                           R"({"jsonrpc":"2.0","id":"two","method":"test\/echo","params":"two"},)"
                           R"({"jsonrpc":"2.0","id":3,"method":"test\/echo","params":"3"}])");
    // The logged count covers the requests sent (3). The later response count covers every element
    // received (4), including the unknown one.
    EXPECT_EQ(h.logs.first(Level::debug, "Sending batch request")->metadataText("count"), "3");

    // One bad item: an error for the second, an id nobody waits for, and the rest answered.
    h.transport->push(R"([{"jsonrpc":"2.0","id":3,"result":"c"},)"
                      R"({"jsonrpc":"2.0","id":"two","error":{"code":-32602,"message":"Invalid params"}},)"
                      R"({"jsonrpc":"2.0","id":77,"result":"x"},)"
                      R"({"jsonrpc":"2.0","id":1,"result":"a"}])");
    h.settle();
    EXPECT_EQ(outcome(run.tasks[0]), R"(ok "a")");
    EXPECT_EQ(outcome(run.tasks[1]),
              MCPError::fromJSON(json(R"({"code":-32602,"message":"Invalid params"})")).errorDescription());
    EXPECT_EQ(outcome(run.tasks[2]), R"(ok "c")");
    auto unknown = h.logs.events(Level::warning, "Received response in batch for unknown or already handled request ID");
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].metadataText("id"), "77");
    EXPECT_EQ(h.logs.first(Level::trace, "Processing batch response")->metadataText("count"), "4");
}

// In each case the element meant for "two" cannot be read. In the NoID case the element names no
// id at all. Yet only "two" fails, because the failure falls on every batch request still
// unanswered after the array is handled.
TEST(ClientBatchTest, AnUnreadableAnswerInTheArrayFailsWhatItLeavesUnansweredAndTheRestIsResumed) {
    struct Case {
        const char* name;
        std::string unreadable;  // the array's element for the request "two"
    };
    const Case cases[] = {
        {"ReadableID", R"({"jsonrpc":"2.0","id":"two"})"},
        {"NoID", R"({"jsonrpc":"2.0","result":"b"})"},
        {"WrongVersion", R"({"jsonrpc":"1.0","id":"two","result":"b"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientHarness h;
        h.connect();
        auto run = runBatch(h, {1, "two", 3});
        h.transport->push(R"([{"jsonrpc":"2.0","id":3,"result":"c"},)" + c.unreadable +
                          R"(,{"jsonrpc":"2.0","id":1,"result":"a"}])");
        h.settle();
        EXPECT_EQ(outcome(run.tasks[0]), R"(ok "a")");
        EXPECT_EQ(outcome(run.tasks[1]), "Internal error: Unreadable response in batch");
        EXPECT_EQ(outcome(run.tasks[2]), R"(ok "c")");
        EXPECT_EQ(h.logs.countOf(Level::warning, "Unreadable response in batch"), 1u);
        // The id is free again.
        auto again = runBatch(h, {"two"});
        EXPECT_EQ(again.error, "no error");
    }
}

TEST(ClientBatchTest, ABatchOfOneIsStillAnArrayAndAnEmptyOneSendsNothing) {
    ClientHarness h;
    h.connect();
    // An empty batch sends nothing and logs a debug line instead.
    runBatch(h, {});
    EXPECT_TRUE(h.sent().empty());
    EXPECT_EQ(h.logs.countOf(Level::debug, "Batch requested but no requests were added."), 1u);
    auto run = runBatch(h, {"only"});
    ASSERT_EQ(h.sent().size(), 1u);
    EXPECT_EQ(h.sent()[0], R"([{"jsonrpc":"2.0","id":"only","method":"test\/echo","params":"only"}])");
    // A single answer, not in an array, ends the batch's task just as well.
    h.transport->push(R"({"jsonrpc":"2.0","id":"only","result":1})");
    h.settle();
    EXPECT_EQ(outcome(run.tasks[0]), "ok 1");
}

// First block: the body throws, so nothing is sent. Second block: the send fails. Either way each
// task fails with that error, `withBatch` rethrows it, and the ids become free again.
TEST(ClientBatchTest, ABatchThatNeverGoesOutFailsItsWaitersWithTheReasonAndFreesTheirIds) {
    {
        ClientHarness h;
        h.connect();
        auto run = runBatch(h, {1, 2}, "body failed");
        EXPECT_EQ(run.error, "body failed");
        EXPECT_TRUE(h.sent().empty());
        for (const auto& task : run.tasks) EXPECT_EQ(outcome(task), "body failed");
    }
    {
        ClientHarness h;
        h.connect();
        h.transport->failNextSend(std::make_exception_ptr(std::runtime_error("no room")));
        auto run = runBatch(h, {1, 2});
        EXPECT_EQ(run.error, "no room");
        for (const auto& task : run.tasks) EXPECT_EQ(outcome(task), "no room");
        // Reusing id 1 succeeds, so the failed send unregistered the batch's requests.
        auto again = runBatch(h, {1});
        EXPECT_EQ(again.error, "no error");
    }
}

// Inside the body, an id that is already pending is refused while a fresh one is accepted. After
// `withBatch` returns, the kept batch refuses any further request.
TEST(ClientBatchTest, RequestsAddedAfterTheBatchWentOutOrWithAPendingIdAreRefused) {
    ClientHarness h;
    h.connect();
    auto [pending, text] = h.request(Echo::request("p", Value(1)));
    std::shared_ptr<Client::Batch> kept;
    std::string duplicate;
    h.run([&]() -> asio::awaitable<void> {
        co_await h.client->withBatch([&](std::shared_ptr<Client::Batch> batch) -> asio::awaitable<void> {
            kept = batch;
            duplicate = errorOf([&] { batch->addRequest(Echo::request("p", Value(2))); });
            batch->addRequest(Echo::request("q", Value(3)));
            co_return;
        });
    });
    EXPECT_EQ(duplicate, "Invalid Request: A request with id p is already pending");
    EXPECT_EQ(errorOf([&] { kept->addRequest(Echo::request("late", Value(4))); }),
              "Internal error: The batch has already been sent");
    // Holds only "q": neither refused request was added to the batch.
    EXPECT_EQ(kept->requests().size(), 1u);
}

}  // namespace
}  // namespace mcp::test
