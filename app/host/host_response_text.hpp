#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp/base/http_request.hpp"
#include "mcp/base/progress_token.hpp"
#include "mcp/base/transports/http_server/http_response.hpp"

namespace inkwarden {

/// The reason phrase the host writes for `status`: the usual phrase for 200, 202, 400, 401, 403,
/// 404, 405, 406 and 415, else "OK" below 400 and "Error" from 400.
std::string_view reasonPhrase(int status) noexcept;

/// The status line and header block of `response` as the host writes it, up to and including the
/// empty line: every header but the response's own "Content-Length", then "X-Inkwarden-Launch",
/// the body's length (none for a stream) and "Connection: close". The body, or the stream's
/// events, follow it.
std::string responseHead(const mcp::HTTPResponse& response, std::string_view launchID);

/// True when the request's "Accept" names "text/event-stream" (a media range beginning with it,
/// as the transports judge "Accept").
bool allowsEventStream(const mcp::HTTPRequest& request);

/// The head of an answer that is written as an event stream while its call waits for the user:
/// status 200, "Content-Type: text/event-stream", no length; the close ends it.
std::string eventStreamHead(std::string_view launchID);

/// What the stream carries every while the user is asked: a comment, and a progress
/// notification for `progressToken` when the client gave one, the seconds `waited` being its
/// progress.
std::string eventStreamKeepAlive(const std::optional<mcp::ProgressToken>& progressToken, double waited);

/// `body` (one JSON-RPC message) as the stream's "message" event.
std::string eventStreamMessage(std::string_view body);

}  // namespace inkwarden
