/*
 * Reads a server-sent event stream over HTTP and reconnects after it ends or fails. `create` posts
 * `start` to the executor; `start` spawns the `connect` loop, which sends the request and checks
 * it with `validate`. The loop then feeds body bytes to one `Parser` kept across attempts and
 * hands each finished event to the message handler through `deliver`. Handlers and `readyState_`
 * are touched only on the executor, because the `on...` setters post their assignment there.
 * `close` marks the source closed and cancels the loop's task, and `stopping()` is checked between
 * steps so a closed source winds down even where cancellation does not reach.
 */
#include "eventsource/event_source.hpp"

#include "platform/async/cancellation.hpp"
#include "platform/async/task_context.hpp"
#include "platform/json/codec.hpp"
#include "platform/text.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace eventsource {

namespace asio = boost::asio;
using platform::http::Request;
using platform::http::Response;

namespace {


// Status must be exactly 200, and the lowercased Content-Type must begin with "text/event-stream",
// so "Text/Event-Stream; charset=utf-8" passes. Each rejection throws an EventSourceError, which
// `connect` treats as final and does not retry.
void validate(const Response& response) {
    if (response.status != 200) throw EventSourceError::invalidHTTPStatus(response.status);
    auto contentType = response.headers.get("Content-Type");
    if (!contentType) throw EventSourceError::invalidContentType(std::nullopt);
    if (!platform::asciiLowercased(*contentType).starts_with("text/event-stream")) throw EventSourceError::invalidContentType(contentType);
}

// Awaits the handler, if any; what it throws is dropped, but for the task's cancellation.
template <class Handler, class... Arguments>
asio::awaitable<void> callHandler(Handler handler, Arguments... arguments) {
    if (!handler) co_return;
    try {
        co_await handler(std::move(arguments)...);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
    }
}

// Rethrows only to test the type; `connect` uses the answer to tell a refusal of the stream from a
// failure worth retrying.
bool isEventSourceError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const EventSourceError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Adds the two headers an event-stream request carries, then builds through the request overload.
std::shared_ptr<EventSource> EventSource::create(asio::any_io_executor executor, boost::urls::url url,
                                                 Configuration configuration) {
    Request request;
    request.url = std::move(url);
    request.headers.set("Accept", "text/event-stream");
    request.headers.set("Cache-Control", "no-cache");
    return create(std::move(executor), std::move(request), std::move(configuration));
}

std::shared_ptr<EventSource> EventSource::create(asio::any_io_executor executor, Request request,
                                                 Configuration configuration) {
    auto source = std::make_shared<EventSource>(Token{}, executor, std::move(request), std::move(configuration));
    // Started from the executor, so the caller can assign handlers first; a source dropped before
    // then never connects.
    asio::post(source->executor_, [weak = std::weak_ptr<EventSource>(source)] {
        if (auto self = weak.lock()) self->start();
    });
    return source;
}

EventSource::EventSource(Token, asio::any_io_executor executor, Request request, Configuration configuration)
    : executor_(platform::detail::unwrapExecutor(executor)),
      request_(std::move(request)),
      configuration_(std::move(configuration)) {}

void EventSource::start() {
    connectionTask_ = platform::spawnDetached(executor_, connect(shared_from_this()));
}

// The assignment lands on the executor in post order. An empty handler is ignored, so it cannot
// clear one already set.
void EventSource::onOpen(OpenHandler handler) {
    if (!handler) return;
    asio::post(executor_, [weak = weak_from_this(), handler = std::move(handler)]() mutable {
        if (auto self = weak.lock()) self->onOpen_ = std::move(handler);
    });
}

void EventSource::onMessage(MessageHandler handler) {
    if (!handler) return;
    asio::post(executor_, [weak = weak_from_this(), handler = std::move(handler)]() mutable {
        if (auto self = weak.lock()) self->onMessage_ = std::move(handler);
    });
}

void EventSource::onError(ErrorHandler handler) {
    if (!handler) return;
    asio::post(executor_, [weak = weak_from_this(), handler = std::move(handler)]() mutable {
        if (auto self = weak.lock()) self->onError_ = std::move(handler);
    });
}

// The state is set before cancelling, so `stopping()` is true even in code the cancellation does
// not interrupt. `std::exchange` makes a second call leave the task alone.
void EventSource::close() {
    readyState_ = ReadyState::closed;
    if (auto task = std::exchange(connectionTask_, std::nullopt)) task->cancel();
}

bool EventSource::stopping() const { return platform::isCancelled() || readyState_ == ReadyState::closed; }

asio::awaitable<void> EventSource::connect(std::shared_ptr<EventSource> self) {
    // One parser for every attempt: the last event id and the reconnection time carry over.
    Parser parser(self->configuration_.parser);
    platform::http::Client client(self->executor_, self->configuration_.client);
    while (!self->stopping()) {
        std::exception_ptr failure;
        try {
            self->readyState_ = ReadyState::connecting;
            // What a broken stream left half read must not be glued onto the new stream.
            parser.resetStream();
            Request attempt = self->request_;
            // Set only after `deliver` has recorded an event with an id, so a first attempt never
            // sends it.
            if (!self->lastEventId_.empty()) attempt.headers.set("Last-Event-ID", self->lastEventId_);
            auto response = co_await client.send(std::move(attempt));
            validate(response);
            self->readyState_ = ReadyState::open;
            co_await callHandler(self->onOpen_);
            co_await self->readStream(response, parser);
            co_await self->finishStream(parser);
            // A stream that ended on its own is reported to the error handler with a null error,
            // then the loop waits and reconnects.
            if (self->stopping()) break;
            co_await self->report(nullptr);
        } catch (const platform::CancellationError&) {
            break;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A failure caused by stopping is not reported.
            if (self->stopping()) break;
            co_await self->report(failure);
            // Other failures, such as network errors, fall through to the wait and a new attempt.
            if (isEventSourceError(failure)) break;
        }
        if (self->stopping()) break;
        auto reconnect = co_await self->waitBeforeReconnecting(parser);
        if (!reconnect) break;
    }
    self->readyState_ = ReadyState::closed;
}

asio::awaitable<void> EventSource::readStream(Response& response, Parser& parser) {
    for (;;) {
        if (stopping()) break;
        auto chunk = co_await response.body.next();
        if (!chunk) co_return;
        for (char byte : *chunk) {
            // This break leaves only the byte loop. The outer loop then sees `stopping()` and
            // reaches `response.cancel()`, which the end-of-body `co_return` skips.
            if (stopping()) break;
            parser.consume(static_cast<std::uint8_t>(byte));
            while (auto event = parser.getNextEvent()) co_await deliver(std::move(*event));
        }
    }
    // Stopped quietly: the rest of the body is not wanted.
    response.cancel();
}

asio::awaitable<void> EventSource::finishStream(Parser& parser) {
    parser.finish();
    // With a limit of 3 and 5 events waiting: 3 are delivered, the 4th is dropped by the call
    // after the loop, and the 5th stays in the parser.
    for (int delivered = 0; delivered < maximumFinalizationEventCount_; ++delivered) {
        auto event = parser.getNextEvent();
        if (!event) co_return;
        co_await deliver(std::move(*event));
    }
    // At the limit: one more waiting event is dropped, the rest stay queued.
    parser.getNextEvent();
}

asio::awaitable<void> EventSource::deliver(Event event) {
    // The parser takes an id as soon as its line is read; the server is told only of events that
    // were handed out, so one cut before its end is sent again.
    if (event.id) lastEventId_ = *event.id;
    co_await callHandler(onMessage_, std::move(event));
}

asio::awaitable<void> EventSource::report(std::exception_ptr error) { co_await callHandler(onError_, std::move(error)); }

asio::awaitable<bool> EventSource::waitBeforeReconnecting(const Parser& parser) {
    // "retry" may ask for any 64-bit count of milliseconds; no wait is longer than the maximum.
    const auto requested = std::max<std::int64_t>(parser.getReconnectionTime(), 0);
    const auto delay = std::chrono::milliseconds(
        std::min<std::int64_t>(requested, configuration_.maxReconnectionTime.count()));
    try {
        co_await platform::sleepFor(delay);
    } catch (const platform::CancellationError&) {
        // Cancellation during the wait ends the `connect` loop instead of propagating.
        co_return false;
    }
    co_return !stopping();
}

std::string_view description(EventSource::ReadyState state) noexcept {
    switch (state) {
    case EventSource::ReadyState::connecting: return "connecting";
    case EventSource::ReadyState::open: return "open";
    case EventSource::ReadyState::closed: return "closed";
    }
    // Reached only for a value outside the three enumerators, which a cast can produce.
    return "closed";
}

boost::json::value toJSON(EventSource::ReadyState state) { return static_cast<std::int64_t>(state); }

EventSource::ReadyState readyStateFromJSON(const boost::json::value& json) {
    const auto raw = platform::json::decode<std::int64_t>(json);
    // Only 0, 1 and 2 are accepted, the range `toJSON` produces by casting the three states.
    // Decoding 3 throws `dataCorrupted`.
    if (raw < 0 || raw > 2) {
        throw platform::json::DecodingError(platform::json::DecodingError::Kind::dataCorrupted,
                                            "Cannot initialize ReadyState from invalid Int value " + std::to_string(raw));
    }
    return static_cast<EventSource::ReadyState>(raw);
}

}  // namespace eventsource
