#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace inkwarden {

/// `body` as one line: a body holding a line feed that reads as JSON loses the white space
/// between its tokens and the escapes of "/"; its numbers and other texts stay as written.
/// Any other body is given as it is.
std::string singleLine(std::string body);

/// Whether `body` is one JSON object or array, as every JSON-RPC message and batch is: what a
/// program other than the application (a web page, plain text) answers is not.
bool isJsonMessage(std::string_view body);

/// Whether `body` is one JSON-RPC response: an object with an "id" and no "method".
bool isResponse(std::string_view body);

/// For an error answer whose "id" is null: the body with `id` in its place, so the client can
/// match it to the line it sent. None for any other body.
std::optional<std::string> withRequestId(std::string_view body, const boost::json::value& id);

/// result.protocolVersion of a reply body, when it is a string of the form YYYY-MM-DD: only such
/// a version goes into the head of a later request.
std::optional<std::string> negotiatedVersion(std::string_view body);

/// The relay's own JSON-RPC error answer for `id`, without its line feed; none when it cannot be
/// written.
std::optional<std::string> errorReply(const boost::json::value& id, std::int64_t code, const std::string& message);

}  // namespace inkwarden
