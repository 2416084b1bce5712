/*
 * Tests the event-stream client against a loopback HTTP server that runs on the same io_context as
 * the client. Each test scripts the server's replies chunk by chunk, drives an EventSource inside
 * runAsync, and polls with eventually until the callbacks have reported enough. It then checks the
 * requests the server recorded and the Recorder's log. Handlers that must hold a connection open
 * without ending it call stall, so later reconnections do not finish and add more log lines. A log
 * line is added only when a callback actually fires.
 */
#include "eventsource/event_source.hpp"

#include "platform/async/cancellation.hpp"
#include "platform/async/one_shot.hpp"
#include "platform/describe.hpp"
#include "platform/json/decoding_error.hpp"
#include "support/loopback_http_server.hpp"
#include "support/eventually.hpp"
#include "support/run_async.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using eventsource::Event;
using eventsource::EventSource;
using eventsource::EventSourceError;
using platform::http::Headers;
using testing_support::LoopbackHttpServer;
using testing_support::eventually;
using testing_support::runAsync;
using Exchange = std::shared_ptr<LoopbackHttpServer::Exchange>;
using ReadyState = EventSource::ReadyState;

// Builds an Event from its data and an optional id, leaving its second and fourth members empty.
// In the first test, a "retry: 50" line is expected to fill the fourth member with 50.
Event data(std::string text, std::optional<std::string> id = std::nullopt) {
    return Event{std::move(id), std::nullopt, std::move(text), std::nullopt};
}

// Suspends a handler for an hour, far longer than any test, so its stream stays open until the
// source closes it.
asio::awaitable<void> stall() { co_await platform::sleepFor(1h); }

// What a source reported, in order: "open", "event:<data>", "end" or "error:<description>".
struct Recorder {
    // Every callback, in firing order; a null error pointer is logged as "end" and any other as
    // "error:" plus its description.
    std::vector<std::string> log;
    // The events handed to onMessage, kept whole so that id, data and retry can be compared.
    std::vector<Event> events;

    // Registers one handler per callback kind, each capturing this Recorder, so the Recorder must
    // outlive the source's use of them.
    void attach(EventSource& source) {
        source.onOpen([this]() -> asio::awaitable<void> {
            log.push_back("open");
            co_return;
        });
        source.onMessage([this](Event event) -> asio::awaitable<void> {
            log.push_back("event:" + event.data);
            events.push_back(std::move(event));
            co_return;
        });
        source.onError([this](std::exception_ptr error) -> asio::awaitable<void> {
            log.push_back(error ? "error:" + platform::describe(error) : "end");
            co_return;
        });
    }
    // Counts log lines with the given prefix. For example, "error:" counts failures but not a
    // clean "end", and "event:" counts every message.
    std::size_t count(std::string_view prefix) const {
        return std::count_if(log.begin(), log.end(), [prefix](const auto& line) { return line.starts_with(prefix); });
    }
};

Headers eventStreamHeaders() { return Headers{{"Content-Type", "text/event-stream"}}; }

TEST(EventSourceTest, ResumesWithLastEventIdAfterADropMidEventWithoutGluingLines) {
    asio::io_context io;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    LoopbackHttpServer server(io.get_executor(), [&](Exchange exchange) -> asio::awaitable<void> {
        arrivals.push_back(std::chrono::steady_clock::now());
        auto headers = eventStreamHeaders();
        co_await exchange->startStream(200, headers);
        if (arrivals.size() == 1) {
            // First connection: sets reconnection to 50 ms, completes event "a" with id 1, then
            // sends half a line with no line end and drops the connection.
            co_await exchange->sendChunk("retry: 50\nid: 1\ndata: a\n\ndata: hal");
            exchange->close();
        } else if (arrivals.size() == 2) {
            // Second connection: the "f" completes "half" only if the dropped half line were kept.
            // On its own it is a line with no colon, which yields no field.
            co_await exchange->sendChunk("f\ndata: b\n\n");
            co_await exchange->endStream();
        } else {
            // Third connection onward: held open so that the count of opens settles at three.
            co_await stall();
        }
    });
    Recorder recorder;
    runAsync(io, [&]() -> asio::awaitable<void> {
        auto source = EventSource::create(io.get_executor(), boost::urls::url(server.url("/events")));
        recorder.attach(*source);
        // Three opens means one reconnect after the drop and one after the clean end.
        EXPECT_TRUE(co_await eventually([&] { return recorder.count("open") == 3; }));
        source->close();
        EXPECT_EQ(source->readyState(), ReadyState::closed);
    });
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_FALSE(server.requests()[0].headers.contains("Last-Event-ID"));
    EXPECT_EQ(server.requests()[0].headers.get("Accept"), "text/event-stream");
    EXPECT_EQ(server.requests()[0].headers.get("Cache-Control"), "no-cache");
    // Event "b" carried no id, so the third request still resumes from "1".
    EXPECT_EQ(server.requests()[1].headers.get("Last-Event-ID"), "1");
    EXPECT_EQ(server.requests()[2].headers.get("Last-Event-ID"), "1");
    // The half line "data: hal" died with its connection; "f" alone is an unknown field.
    EXPECT_EQ(recorder.events, (std::vector<Event>{Event{"1", std::nullopt, "a", 50}, data("b")}));
    // Seven entries: open, a, drop, open, b, end, open. The drop's description is checked by
    // prefix and then replaced so the whole sequence can be compared.
    ASSERT_EQ(recorder.log.size(), 7u);
    EXPECT_TRUE(recorder.log[2].starts_with("error:The network connection was lost")) << recorder.log[2];
    recorder.log[2] = "error";
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"open", "event:a", "error", "open", "event:b", "end", "open"}));
    // "retry: 50" set the waits, not the default of three seconds.
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        // Each reconnection waited at least the 50 ms that "retry" set, and less than three
        // seconds.
        EXPECT_GE(arrivals[i] - arrivals[i - 1], 50ms);
        EXPECT_LT(arrivals[i] - arrivals[i - 1], 3000ms);
    }
}

TEST(EventSourceTest, ResumesFromTheLastEventHandedOut) {
    // The first stream hands out event 1, then carries the start of event 2 that is never handed
    // out; the next request must ask to resume after event 1.
    struct Case {
        const char* name;
        bool cutByTheConnection;
        // How many unterminated trailing events a clean stream end may still hand out; 0 hands out
        // none.
        int finalizationLimit;
        std::string resumeFrom;
    };
    const Case cases[] = {
        {"ConnectionLostMidEvent", true, 100, "1"},
        {"StreamEndsPastTheFinalisationLimit", false, 0, "1"},
        // Handed out at the end of the stream: counts.
        {"StreamEndsWithinTheFinalisationLimit", false, 100, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        LoopbackHttpServer server(io.get_executor(), [&](Exchange exchange) -> asio::awaitable<void> {
            auto headers = eventStreamHeaders();
            co_await exchange->startStream(200, headers);
            // Every connection after the first stalls, so exactly two requests reach the server.
            if (exchange->request().connection > 1) {
                co_await stall();
                co_return;
            }
            // Event 2 has no closing blank line, so it completes only if finalisation at a clean
            // end applies.
            co_await exchange->sendChunk("retry: 10\nid: 1\ndata: a\n\nid: 2\ndata: b");
            if (c.cutByTheConnection) {
                exchange->close();
            } else {
                co_await exchange->endStream();
            }
        });
        Recorder recorder;
        runAsync(io, [&]() -> asio::awaitable<void> {
            auto source = EventSource::create(io.get_executor(), boost::urls::url(server.url("/events")));
            // Set before attach and before the first connection completes.
            source->setMaximumFinalizationEventCount(c.finalizationLimit);
            recorder.attach(*source);
            EXPECT_TRUE(co_await eventually([&] { return recorder.count("open") == 2; }));
            source->close();
        });
        ASSERT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(server.requests()[1].headers.get("Last-Event-ID"), c.resumeFrom);
        // Two events were handed out exactly when event 2 was, which is also when the resume id
        // becomes "2".
        EXPECT_EQ(recorder.count("event:"), c.resumeFrom == "2" ? 2u : 1u);
    }
}

// Each reply is rejected with a single error, and the source closes instead of reconnecting. That
// holds even though the body is a valid stream that asks for a 1 ms retry.
TEST(EventSourceTest, UnacceptableRepliesCloseWithoutRetry) {
    struct Case {
        const char* name;
        int status;
        std::optional<std::string> contentType;
        std::string description;
    };
    const Case cases[] = {
        {"NoContent", 204, "text/event-stream", "Invalid HTTP response status code: 204"},
        {"Redirect", 302, "text/event-stream", "Invalid HTTP response status code: 302"},
        {"NotFound", 404, "text/event-stream", "Invalid HTTP response status code: 404"},
        {"NoType", 200, std::nullopt, "Missing Content-Type header in SSE response"},
        {"Json", 200, "application/json", "Invalid Content-Type for SSE: application/json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        LoopbackHttpServer server(io.get_executor(), [&](Exchange exchange) -> asio::awaitable<void> {
            Headers headers;
            if (c.contentType) headers.set("Content-Type", *c.contentType);
            // The body would yield event "x" if the reply were accepted, so an "event:" line in
            // the log would expose a wrong acceptance.
            co_await exchange->respond(c.status, headers, "retry: 1\ndata: x\n\n");
        });
        Recorder recorder;
        runAsync(io, [&]() -> asio::awaitable<void> {
            auto source = EventSource::create(io.get_executor(), boost::urls::url(server.url("/")));
            recorder.attach(*source);
            EXPECT_TRUE(co_await eventually([&] { return source->readyState() == ReadyState::closed; }));
        });
        // No "open" comes before the error: a rejected reply never counts as opened.
        EXPECT_EQ(recorder.log, std::vector<std::string>{"error:" + c.description});
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

// The media type is matched case-insensitively and its parameters are ignored; the source stays
// open after the first event.
TEST(EventSourceTest, AcceptsTheTypeWithoutRegardToCaseAndWithParameters) {
    asio::io_context io;
    LoopbackHttpServer server(io.get_executor(), [](Exchange exchange) -> asio::awaitable<void> {
        Headers headers{{"Content-Type", "Text/Event-Stream; charset=utf-8"}};
        co_await exchange->startStream(200, headers);
        co_await exchange->sendChunk("data: x\n\n");
        co_await stall();
    });
    Recorder recorder;
    runAsync(io, [&]() -> asio::awaitable<void> {
        auto source = EventSource::create(io.get_executor(), boost::urls::url(server.url("/")));
        recorder.attach(*source);
        EXPECT_TRUE(co_await eventually([&] { return !recorder.events.empty(); }));
        EXPECT_EQ(source->readyState(), ReadyState::open);
        source->close();
    });
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"open", "event:x"}));
}

// After a clean end the source waits for the retry time before reconnecting. Closing must cut that
// wait short rather than sleep through it.
TEST(EventSourceTest, CloseDuringAHugeRetryWaitEndsAtOnce) {
    asio::io_context io;
    LoopbackHttpServer server(io.get_executor(), [](Exchange exchange) -> asio::awaitable<void> {
        auto headers = eventStreamHeaders();
        co_await exchange->startStream(200, headers);
        // Far beyond what fits a nanosecond count: the wait is clamped, not overflowed.
        co_await exchange->sendChunk("retry: 9223372036854775807\ndata: x\n\n");
        co_await exchange->endStream();
    });
    Recorder recorder;
    runAsync(io, [&]() -> asio::awaitable<void> {
        auto source = EventSource::create(io.get_executor(), boost::urls::url(server.url("/")));
        recorder.attach(*source);
        EXPECT_TRUE(co_await eventually([&] { return recorder.count("end") == 1; }));
        // After "end" the source reports open while it waits to reconnect, not closed.
        EXPECT_EQ(source->readyState(), ReadyState::open);
        source->close();
        EXPECT_EQ(source->readyState(), ReadyState::closed);
        // Once this last owning pointer is dropped, the weak pointer expires only if no pending
        // wait still holds the source.
        std::weak_ptr<EventSource> weak = source;
        source.reset();
        // The loop let go of the source: it ended instead of waiting on.
        EXPECT_TRUE(co_await eventually([&] { return weak.expired(); }));
    });
    // Only one request: the huge wait never ran out during the test.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"open", "event:x", "end"}));
}

TEST(EventSourceTest, UnterminatedLastEventIsHandedOutUpToTheFinalisationLimit) {
    for (int limit : {100, 0}) {
        SCOPED_TRACE(limit);
        asio::io_context io;
        LoopbackHttpServer server(io.get_executor(), [](Exchange exchange) -> asio::awaitable<void> {
            auto headers = eventStreamHeaders();
            co_await exchange->startStream(200, headers);
            // An hour-long retry keeps a second connection from happening before the test sees
            // "end". "data: last" has no closing blank line.
            co_await exchange->sendChunk("retry: 3600000\ndata: a\n\ndata: last");
            co_await exchange->endStream();
        });
        Recorder recorder;
        runAsync(io, [&]() -> asio::awaitable<void> {
            auto source = EventSource::create(io.get_executor(), boost::urls::url(server.url("/")));
            source->setMaximumFinalizationEventCount(limit);
            recorder.attach(*source);
            EXPECT_TRUE(co_await eventually([&] { return recorder.count("end") == 1; }));
            source->close();
        });
        // With a limit of 100 the unterminated "last" is handed out before "end"; with 0 it is
        // dropped.
        if (limit > 0) {
            EXPECT_EQ(recorder.log, (std::vector<std::string>{"open", "event:a", "event:last", "end"}));
        } else {
            EXPECT_EQ(recorder.log, (std::vector<std::string>{"open", "event:a", "end"}));
        }
    }
}

TEST(EventSourceTest, HandlersApplyInCallOrderAndAnEmptyOneChangesNothing) {
    asio::io_context io;
    LoopbackHttpServer server(io.get_executor(), [](Exchange exchange) -> asio::awaitable<void> {
        auto headers = eventStreamHeaders();
        co_await exchange->startStream(200, headers);
        co_await exchange->sendChunk("data: x\n\n");
        co_await stall();
    });
    std::vector<std::string> calls;
    runAsync(io, [&]() -> asio::awaitable<void> {
        platform::http::Request request;
        request.url = boost::urls::url(server.url("/"));
        request.headers.set("X-Own", "1");
        auto source = EventSource::create(io.get_executor(), request);
        // Setting a handler again replaces the previous one instead of adding to it.
        source->onMessage([&](Event) -> asio::awaitable<void> {
            calls.push_back("first");
            co_return;
        });
        source->onMessage([&](Event) -> asio::awaitable<void> {
            calls.push_back("second");
            co_return;
        });
        // A null handler is ignored, so "second" stays in place and receives the event.
        source->onMessage(nullptr);
        EXPECT_TRUE(co_await eventually([&] { return !calls.empty(); }));
        source->close();
    });
    // Only the last non-null handler ran, once.
    EXPECT_EQ(calls, std::vector<std::string>{"second"});
    // A source made from a request sends only that request's headers.
    const auto& sent = server.requests().at(0).headers;
    EXPECT_EQ(sent.get("X-Own"), "1");
    // Unlike a source made from a URL, which adds Accept and Cache-Control as the first test
    // shows.
    EXPECT_FALSE(sent.contains("Accept"));
    EXPECT_FALSE(sent.contains("Cache-Control"));
}

TEST(EventSourceTest, TransportFailuresAreRetriedAfterTheReconnectionTime) {
    asio::io_context io;
    int attempts = 0;
    LoopbackHttpServer server(io.get_executor(), [&](Exchange exchange) -> asio::awaitable<void> {
        ++attempts;
        auto headers = eventStreamHeaders();
        co_await exchange->startStream(200, headers);
        // An empty event that only sets reconnection to 10 ms, after which each connection is
        // dropped.
        co_await exchange->sendChunk("retry: 10\n\n");
        exchange->close();
    });
    Recorder recorder;
    runAsync(io, [&]() -> asio::awaitable<void> {
        auto source = EventSource::create(io.get_executor(), boost::urls::url(server.url("/")));
        recorder.attach(*source);
        // Waits for at least three failures, each followed by another attempt after the 10 ms
        // wait.
        EXPECT_TRUE(co_await eventually([&] { return recorder.count("error:") >= 3; }));
        source->close();
    });
    EXPECT_GE(attempts, 3);
    // Dropped connections are reported as errors, never as a clean end.
    EXPECT_EQ(recorder.count("end"), 0u);
}

TEST(EventSourceTest, ReadyStateTexts) {
    EXPECT_EQ(eventsource::description(ReadyState::connecting), "connecting");
    EXPECT_EQ(eventsource::description(ReadyState::open), "open");
    EXPECT_EQ(eventsource::description(ReadyState::closed), "closed");
    EXPECT_EQ(eventsource::toJSON(ReadyState::closed), boost::json::value(2));
    EXPECT_EQ(eventsource::readyStateFromJSON(boost::json::value(1)), ReadyState::open);
    // 3 is outside the values a ready state can take, so decoding it throws.
    EXPECT_THROW(eventsource::readyStateFromJSON(boost::json::value(3)), platform::json::DecodingError);
}

}  // namespace
