#pragma once

#include <vector>

#include "mcp/base/value.hpp"
#include "mcp/methods/tool.hpp"

namespace inkwarden {

/// The nine tools Inkwarden offers, in catalog order, built once (with the inbox path of that
/// moment). Needs no GUI library: the relay lists them too while the application is out of reach.
const std::vector<mcp::Tool>& toolCatalog();

/// The schema of a page box, shared by every box property of the catalog.
const mcp::Value& pageBoxSchema();

}  // namespace inkwarden
