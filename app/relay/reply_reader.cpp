#include "relay/reply_reader.hpp"

#include <stdexcept>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace inkwarden {
namespace {

namespace http = boost::beast::http;

const char* const kCutShort = "The connection was lost before the answer was complete";

[[noreturn]] void refuse(const boost::system::error_code& error) {
    if (error == http::error::header_limit || error == http::error::body_limit || error == http::error::buffer_overflow)
        throw std::runtime_error("The answer is larger than the relay reads");
    throw std::runtime_error("The answer is no HTTP/1.1 (" + error.message() + ")");
}

}  // namespace

ReplyReader::ReplyReader(Limits limits) {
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
        pending_.erase(0, used);
        if (error == http::error::need_more) break;
        if (error) refuse(error);
        if (used == 0) break;
    }
    return parser_.is_done();
}

RelayReply ReplyReader::finish(bool closed) {
    if (!parser_.is_done()) {
        if (!closed || !parser_.is_header_done()) throw std::runtime_error(kCutShort);
        boost::system::error_code error;
        parser_.put_eof(error);
        if (error) throw std::runtime_error(kCutShort);
    }
    auto& message = parser_.get();
    RelayReply reply;
    reply.status = static_cast<int>(message.result_int());
    if (auto found = message.find("X-Inkwarden-Launch"); found != message.end()) reply.launch = std::string(found->value());
    reply.body = std::move(message.body());
    return reply;
}

}  // namespace inkwarden
