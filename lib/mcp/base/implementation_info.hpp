#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "mcp/base/icon.hpp"

namespace mcp {

/// A peer's implementation record: "clientInfo" of the "initialize" parameters and "serverInfo"
/// of its result, one form for both. The engines name it `Client::Info` and `Server::Info`.
struct ImplementationInfo {
    std::string name;
    std::optional<std::string> title;
    std::string version;
    std::optional<std::string> description;
    std::optional<std::string> websiteUrl;
    std::optional<std::vector<Icon>> icons;

    /// Note the order: the two required texts first.
    ImplementationInfo(std::string name, std::string version, std::optional<std::string> title = std::nullopt,
                       std::optional<std::string> description = std::nullopt,
                       std::optional<std::string> websiteUrl = std::nullopt,
                       std::optional<std::vector<Icon>> icons = std::nullopt);

    /// "name", "title", "version", "description", "websiteUrl", "icons"; optional ones only when present.
    boost::json::value toJSON() const;
    /// Requires "name" and "version" as strings; the others may be absent or null. Throws DecodingError.
    static ImplementationInfo fromJSON(const boost::json::value& json);

    bool operator==(const ImplementationInfo&) const = default;
};

using ClientInfo = ImplementationInfo;
using ServerInfo = ImplementationInfo;

}  // namespace mcp

template <>
struct std::hash<mcp::ImplementationInfo> {
    std::size_t operator()(const mcp::ImplementationInfo& info) const noexcept;
};
