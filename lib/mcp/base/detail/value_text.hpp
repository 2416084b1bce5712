#pragma once

#include <string_view>

#include <boost/json/value.hpp>

#include "mcp/base/value.hpp"
#include "platform/json/text_writer.hpp"

namespace mcp::detail {

/// Writes the text of `value.toJSON()` without building it: objects in key order, data as the
/// data URL it was read from or made as. Throws the EncodingError `toJSON` throws for a NaN or infinity.
void writeValue(platform::json::TextWriter& writer, const Value& value);

/// Writes the text of `Value::fromJSON(json)` without building the Value: integral numbers as
/// integers, object members in key order, strings as they are. Throws the
/// error `Value::fromJSON` throws, for the same number.
void writeAsValue(platform::json::TextWriter& writer, const boost::json::value& json);

/// Writes the text of `Value::fromJSON(value.toJSON())`: what `writeValue` writes, with whole
/// doubles as integers. Throws what `toJSON` throws, for the same number.
void writeAsValue(platform::json::TextWriter& writer, const Value& value);

}  // namespace mcp::detail
