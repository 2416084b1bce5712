#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace inkwarden {

/// One answer of the application to a relayed line.
struct RelayReply {
    int status = 0;
    std::string body;
    /// The "X-Inkwarden-Launch" header: which run of the application answered.
    std::optional<std::string> launch;

    bool operator==(const RelayReply&) const = default;
};

/// An HTTP/1.1 answer taken in as its bytes arrive: the head, then a body of "Content-Length"
/// bytes, in chunks, or everything until the close when the head names neither. No I/O.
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

private:
    boost::beast::http::response_parser<boost::beast::http::string_body> parser_;
    /// Bytes the parser has not taken yet: a head is taken only whole.
    std::string pending_;
};

}  // namespace inkwarden
