#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "mcp/methods/tool.hpp"

namespace inkwarden::tool {

/// The content items of a tool's result: the result object as text, then any images.
using Contents = std::vector<mcp::Tool::Content>;

/// The result object as a text item: sorted keys, "/" unescaped; "{}" when it cannot be
/// written.
mcp::Tool::Content resultText(const boost::json::object& result);
/// The text of that item.
std::string resultJSON(const boost::json::object& result);
/// PNG bytes as an image item in base64.
mcp::Tool::Content image(std::string_view png);

/// A file path as the text given to clients.
std::string pathText(const std::filesystem::path& path);

/// The base name of a signed copy of `name`: its last extension removed, cut on a character
/// boundary so that the saved file's name stays within 255 bytes, and "-signed" added.
std::string signedBaseName(const std::string& name);

/// "<version> (<build>)".
std::string version();

}  // namespace inkwarden::tool
