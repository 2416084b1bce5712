#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "mcp/base/transports/http_server/http_response.hpp"

namespace inkwarden {

/// What the application would answer to `line` (one JSON-RPC message, sent with
/// `protocolVersion` when one was negotiated), made on the relay's side while the application
/// cannot be reached or started: the same server (inkwardenServer) on the same transport, with the
/// same checks but the token's, so that initialize and tools/list read as the application's. It
/// runs no tool: a tool call is the caller's to answer. Never throws.
boost::asio::awaitable<mcp::HTTPResponse> standInAnswer(std::string line, std::optional<std::string> protocolVersion);

}  // namespace inkwarden
