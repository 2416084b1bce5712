#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/base/value.hpp"
#include "platform/file_access.hpp"
#include "signature/signing_request.hpp"
#include "signature/tool_error.hpp"

namespace inkwarden {
class FolderWatch;
}

namespace inkwarden::tool {

/// The arguments of one tool call, as the client sent them.
using Arguments = std::map<std::string, mcp::Value>;

// Argument readers. A value of the wrong JSON type counts as absent. Every text is read with
// `text`, which refuses one over the bounds of SentText.

/// The string under `key`, the empty one included; none for another JSON type. Throws ToolError
/// for a text over SentText's bounds, naming it by `key`, or as the user knows it when `called`
/// is given ("company text").
std::optional<std::string> text(const Arguments& arguments, std::string_view key, std::string_view called = {});
/// The non-empty string under `key`, read with `text`; otherwise throws ToolError "Missing <key>".
std::string string(const Arguments& arguments, std::string_view key);
/// "reason" read with `string`, cut to its first 300 user-perceived characters.
std::string reason(const Arguments& arguments);
/// True only for the JSON value true.
bool flag(const Arguments& arguments, std::string_view key);
/// "page": an integer as it is, a fractional number truncated toward zero (none outside the
/// 64-bit range), anything else none.
std::optional<std::int64_t> page(const Arguments& arguments);
/// "anchor_text": any string, the empty one included, read with `text`.
std::optional<std::string> anchorText(const Arguments& arguments);
/// A page box: an object with numeric "x" and "y" ("width" defaults to `defaultWidth`),
/// clamped to width 0.05...0.9, x 0...1-width, y 0.05...1. None for anything else.
std::optional<Placement> box(const mcp::Value* value, double defaultWidth);
/// Reads "document_path" (a leading "~" is the home folder) as a regular file of at most
/// `maxBytes` from inside the inbox only (CompanyStamp::readFromInbox), deletes it when it lies
/// directly in the inbox, and reads "page", "anchor_text", "signature_box" (width 0.3) and
/// "stamp_box" (width 0.22). Throws ToolError "Missing document_path" or the
/// unreadable-document text. Touches only files, so it may run on any thread.
SigningRequest signingRequest(FolderWatch& watch, const Arguments& arguments,
                              std::uintmax_t maxBytes = kMaxReadableFileBytes);

/// A path as a client passes it, with a leading "~" or "~name" read as that home folder.
std::filesystem::path expandedPath(const std::string& path);

/// The error for the file `file` (given by the client as `path`) that could not be read
/// (`error`): outside the inbox, "Inkwarden can't read PATH: it's sandboxed. Copy the KIND into
/// INBOX" and `outsideEnding`; inside it, what is wrong there (no such file, a link, not a
/// regular file...) and that the KIND is to be copied there again; a file over the size
/// Inkwarden reads is told so, with a smaller copy asked for.
ToolError unreadable(FolderWatch& watch, const std::string& path, const std::filesystem::path& file, const std::exception& error,
                     std::string_view kind, std::string_view outsideEnding);

}  // namespace inkwarden::tool
