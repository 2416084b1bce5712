/*
 * Encodes and decodes the "tools/list" result through the shared page helpers, under the key
 * "tools".
 */
#include "mcp/methods/list_tools.hpp"

#include <boost/json/object.hpp>

#include "mcp/base/detail/page_coding.hpp"
#include "mcp/base/hashing.hpp"
#include "platform/json/codec.hpp"

namespace mcp {

boost::json::value ListTools::Result::toJSON() const {
    return detail::writePage("tools", tools, nextCursor, meta);
}

ListTools::Result ListTools::Result::fromJSON(const boost::json::value& json) {
    return detail::readPage<Result, Tool>(json, "tools");
}

}  // namespace mcp

// Combines the same three fields that the defaulted equality compares, so equal results hash
// alike.
std::size_t std::hash<mcp::ListTools::Result>::operator()(const mcp::ListTools::Result& result) const noexcept {
    return mcp::hashValues(result.tools, result.nextCursor, result.meta);
}
