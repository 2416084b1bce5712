/*
 * Takes an HTTP/1.1 answer through a Beast response parser as bytes arrive, reading the body
 * eagerly so an event stream can be split into messages before it ends. `feed` hands the parser
 * what it can take, then `readEvents` looks at the head once and, for "text/event-stream", moves
 * the body read so far into the event reader; `collectMessages` keeps the data of "message"
 * events. Calls go `feed` repeatedly, `takeMessages` in between, then `finish` once, which builds
 * the RelayReply.
 */
#include "relay/reply_reader.hpp"

#include <stdexcept>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace inkwarden {
namespace {

namespace http = boost::beast::http;

const char* const kCutShort = "The connection was lost before the answer was complete";

[[noreturn]] void refuse(const boost::system::error_code& error) {
    // Size limits get their own text, so too large an answer is told apart from bytes that are no
    // HTTP.
    if (error == http::error::header_limit || error == http::error::body_limit || error == http::error::buffer_overflow)
        throw std::runtime_error("The answer is larger than the relay reads");
    throw std::runtime_error("The answer is no HTTP/1.1 (" + error.message() + ")");
}

}  // namespace

ReplyReader::ReplyReader(Limits limits) {
    // The parser's head limit is 32-bit; clamping keeps a larger setting from wrapping, e.g.
    // 2^32+5 turning into 5.
    parser_.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.maxHeadBytes, UINT32_MAX)));
    parser_.body_limit(limits.maxBodyBytes);
    // Body bytes are taken as they come, not only once the parser has seen all of them.
    parser_.eager(true);
}

bool ReplyReader::feed(std::string_view bytes) {
    if (parser_.is_done()) return true;
    pending_.append(bytes);
    while (!pending_.empty() && !parser_.is_done()) {
        boost::system::error_code error;
        const auto used = parser_.put(boost::asio::buffer(pending_), error);
        // Only what the parser took is dropped; a head not yet whole stays in `pending_` and is
        // offered again with the next bytes.
        pending_.erase(0, used);
        if (error == http::error::need_more) break;
        if (error) refuse(error);
        // No bytes taken and no error: stops the loop rather than spinning on the same bytes.
        if (used == 0) break;
    }
    readEvents();
    return parser_.is_done();
}

void ReplyReader::readEvents() {
    if (!typeKnown_) {
        if (!parser_.is_header_done()) return;
        typeKnown_ = true;
        const auto& head = parser_.get();
        auto type = head.find(http::field::content_type);
        if (type != head.end() && type->value().starts_with("text/event-stream")) events_.emplace();
    }
    if (!events_) return;
    // The body so far is the stream's bytes: taken from the message as they come.
    auto bytes = std::exchange(parser_.get().body(), std::string());
    for (char byte : bytes) {
        events_->consume(static_cast<std::uint8_t>(byte));
        // Collected after each byte, so messages keep their order even when several arrive in one
        // chunk.
        collectMessages();
    }
}

void ReplyReader::collectMessages() {
    while (auto event = events_->getNextEvent()) {
        if ((!event->event || *event->event == "message") && !event->data.empty())
            messages_.push_back(std::move(event->data));
    }
}

std::vector<std::string> ReplyReader::takeMessages() { return std::exchange(messages_, {}); }

RelayReply ReplyReader::finish(bool closed) {
    if (!parser_.is_done()) {
        // A close completes only a body that runs until the close; `put_eof` fails when a length
        // or chunks were still due.
        if (!closed || !parser_.is_header_done()) throw std::runtime_error(kCutShort);
        boost::system::error_code error;
        parser_.put_eof(error);
        if (error) throw std::runtime_error(kCutShort);
    }
    RelayReply reply;
    if (events_) {
        // Drains body bytes left since the last `feed`; `events_->finish()` then yields an event
        // the stream ended without closing.
        readEvents();
        events_->finish();
        collectMessages();
        reply.eventStream = true;
        reply.events = takeMessages();
    }
    auto& message = parser_.get();
    reply.status = static_cast<int>(message.result_int());
    if (auto found = message.find("X-Inkwarden-Launch"); found != message.end()) reply.launch = std::string(found->value());
    reply.body = std::move(message.body());
    return reply;
}

}  // namespace inkwarden
