#pragma once

#include <memory>
#include <string>

#include "mcp/methods/list_tools.hpp"
#include "mcp/server/server.hpp"

namespace inkwarden {

/// Inkwarden's MCP server as its clients meet it, before any tool call is attached: the name
/// "inkwarden", the version, the title "Inkwarden", the instructions, the tools capability (list
/// changes announced), and tools/list answered with the catalog. The host's exchanges attach the
/// tool calls; the relay, while the application is out of reach, a call that says why. Needs no
/// GUI library.
std::shared_ptr<mcp::Server> inkwardenServer();

/// The server's instructions to the client: five paragraphs.
const std::string& serverInstructions();

/// The application's version as the server names it.
std::string serverVersion();

/// The answer to tools/list, built once and shared by every server.
const std::shared_ptr<const mcp::ListTools::Result>& catalogList();

}  // namespace inkwarden
