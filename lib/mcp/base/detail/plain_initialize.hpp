#pragma once

#include <optional>
#include <string_view>

#include "mcp/base/id.hpp"
#include "mcp/base/initialize.hpp"

namespace mcp::detail {

/// An "initialize" request as a server takes it: its id and its parameters.
struct PlainInitialize {
    ID id;
    Initialize::Parameters parameters;

    bool operator==(const PlainInitialize&) const = default;
};

/// An "initialize" request read straight from its text, with no Value in between, as most clients
/// send it: "jsonrpc", "id" (text or integer), "method" and "params", whose "protocolVersion" is
/// text, "capabilities" empty and "clientInfo" of plain texts. It reads as `plainRequest` and
/// `Initialize::Parameters::fromValue` read the parsed text, through the same parser; anything
/// else (another shape, a null, a repeated key, a text that may be a data URL, a text that does
/// not parse) gives nothing, and takes their road.
std::optional<PlainInitialize> plainInitialize(std::string_view text);

}  // namespace mcp::detail
