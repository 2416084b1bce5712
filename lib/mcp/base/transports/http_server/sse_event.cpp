/*
 * Builds the wire text of server-sent events and comments. A "message" event gets its data
 * repaired to well-formed UTF-8 when it is made, and formatting writes only the optional fields
 * that are set.
 */
#include "mcp/base/transports/http_server/sse_event.hpp"

#include "mcp/base/transports/http_server/detail/unicode_text.hpp"

namespace mcp {

SSEEvent SSEEvent::message(std::string_view data, std::optional<std::string> id) {
    return SSEEvent{std::move(id), "message", detail::repairingUTF8(data), std::nullopt};
}

std::string SSEEvent::formatted() const {
    std::string text;
    text.reserve(data.size() + 64);
    if (id) text.append("id: ").append(*id).append("\n");
    if (event) text.append("event: ").append(*event).append("\n");
    if (retry) text.append("retry: ").append(std::to_string(*retry)).append("\n");
    // The empty line after the data line is what ends the event for the reader, so it is always
    // written, even when data is empty.
    text.append("data: ").append(data).append("\n\n");
    return text;
}

std::string sseComment(std::string_view text) {
    std::string comment;
    comment.reserve(text.size() + 4);
    comment.append(": ").append(text).append("\n\n");
    return comment;
}

}  // namespace mcp
