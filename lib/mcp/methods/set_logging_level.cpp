/*
 * Converts the "logging/setLevel" parameters to and from a JSON object holding a single "level"
 * member, using the shared log-level encoder and decoder.
 */
#include "mcp/methods/set_logging_level.hpp"

#include <boost/json/object.hpp>

#include "platform/json/codec.hpp"

namespace mcp {

boost::json::value SetLoggingLevel::Parameters::toJSON() const {
    boost::json::object json;
    json.emplace("level", encodeLogLevel(level));
    return json;
}

SetLoggingLevel::Parameters SetLoggingLevel::Parameters::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    return Parameters{decodeLogLevel(object, "level")};
}

}  // namespace mcp
