#pragma once

#include "mcp/server/server.hpp"

namespace examples {

/// Registers the two tools both example servers serve, "add", which adds two integers, and
/// "summarize", which asks the client's model to summarise a text (a sampling request), and
/// declares tools in the server's capabilities.
void addTools(mcp::Server& server);

}  // namespace examples
