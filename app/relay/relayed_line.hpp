#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace inkwarden {

/// What the relay reads of a line before forwarding it unchanged: its id, its method, the client's
/// name and the request a cancellation names. A line that is no JSON object has none of them.
struct RelayedLine {
    /// The "id" member, of any type (null included).
    std::optional<boost::json::value> id;
    /// The "method" member, when it is a string.
    std::optional<std::string> method;
    /// For an "initialize" request: params.clientInfo.title when it is a string, else its name
    /// when that is a string.
    std::optional<std::string> clientName;
    /// For "notifications/cancelled": the key (`idKey`) of params.requestId.
    std::optional<std::string> cancels;

    static RelayedLine read(std::string_view line);
};

/// An id as a key: its JSON text, so that 1 and "1" differ.
std::string idKey(const boost::json::value& id);

}  // namespace inkwarden
