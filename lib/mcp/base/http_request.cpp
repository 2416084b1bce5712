#include "mcp/base/http_request.hpp"
#include "platform/text.hpp"

#include <algorithm>

namespace mcp {

std::optional<std::string> HTTPRequest::header(std::string_view name) const {
    if (auto value = headerView(name)) return std::string(*value);
    return std::nullopt;
}

std::optional<std::string_view> HTTPRequest::headerView(std::string_view name) const {
    // The length settles most names without looking at a letter.
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && platform::equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

}  // namespace mcp
