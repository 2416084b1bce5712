#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "mcp/base/value.hpp"
#include "mcp/methods/tool.hpp"

namespace inkwarden::tool {

/// The tool names in catalog order.
inline constexpr std::array<std::string_view, 9> kNames = {
    "sign_document",     "sign_documents",    "request_signature",    "request_stamp",     "get_company_profile",
    "set_company_text",  "set_company_stamp", "remove_company_stamp", "discard_signatures",
};

/// The nine tools Inkwarden offers, in catalog order, built once (with the inbox path of that
/// moment): what every tools/list answers with. Needs no GUI library: the relay lists them too
/// while the application is out of reach.
const std::vector<mcp::Tool>& catalog();

/// The schema of a page box, shared by every box property of the catalog.
const mcp::Value& pageBoxSchema();

}  // namespace inkwarden::tool
