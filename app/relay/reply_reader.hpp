#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "eventsource/parser.hpp"

namespace inkwarden {

/// One answer of the application to a relayed line.
struct RelayReply {
    int status = 0;
    std::string body;
    /// The "X-Inkwarden-Launch" header: which run of the application answered.
    std::optional<std::string> launch;
    /// Answered as an event stream: `body` is empty, and the messages are `events`, those not
    /// taken yet (see ReplyReader::takeMessages).
    bool eventStream = false;
    std::vector<std::string> events;

    bool operator==(const RelayReply&) const = default;
};

/// An HTTP/1.1 answer taken in as its bytes arrive: the head, then a body of "Content-Length"
/// bytes, in chunks, or everything until the close when the head names neither. A body of
/// "text/event-stream" is read as its events, and each message is ready as soon as it has come
/// (a call that waits for the user sends progress before its answer). No I/O.
class ReplyReader {
public:
    struct Limits {
        std::size_t maxHeadBytes = 64 * 1024;
        std::size_t maxBodyBytes = 64 * 1024 * 1024;
    };

    explicit ReplyReader(Limits limits);

    /// Takes more bytes; true once the answer is complete (bytes after it are ignored). Throws
    /// std::runtime_error for bytes that are no HTTP/1.x answer or go past a limit.
    bool feed(std::string_view bytes);

    /// The answer: after `feed` gave true, or once the connection closed (`closed`), which
    /// completes an answer that runs until the close. Throws std::runtime_error when it was cut
    /// short. Once.
    RelayReply finish(bool closed);

    /// The data of the "message" events of an event stream that have come whole since the last
    /// call, in order; none for any other body.
    std::vector<std::string> takeMessages();

private:
    boost::beast::http::response_parser<boost::beast::http::string_body> parser_;
    /// Bytes the parser has not taken yet: a head is taken only whole.
    std::string pending_;
    /// Whether the head has been looked at for the body's type, and the stream's reader when it
    /// named an event stream.
    bool typeKnown_ = false;
    std::optional<eventsource::Parser> events_;
    std::vector<std::string> messages_;

    void readEvents();
    void collectMessages();
};

}  // namespace inkwarden
