/*
 * Turns a tool call's arguments into checked values. Text passes SentText's checks before use, the
 * reason is shortened, numbers of either JSON kind are read, and boxes are clamped into page
 * fractions. signingRequest builds one document's request: it reads the file from the inbox and
 * removes it there only after the read succeeds. Failures become ToolErrors worded for the client;
 * unreadable picks its wording by whether the path lies in the inbox and by the error's code.
 */
#include "tools/tool_arguments.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

#include "platform/sent_text.hpp"
#include "platform/unicode_text.hpp"
#include "signature/company_stamp.hpp"
#include "tools/tool_results.hpp"

namespace inkwarden::tool {

using mcp::Value;

namespace {

constexpr std::size_t kReasonCharacters = 300;

// The pointer is into `arguments` itself; it is null when the key is absent.
const Value* find(const Arguments& arguments, std::string_view key) {
    auto found = arguments.find(std::string(key));
    return found == arguments.end() ? nullptr : &found->second;
}

/// A number of either JSON kind as a double.
std::optional<double> number(const Value* value) {
    if (!value) return std::nullopt;
    // An integer is asked for first, so a value held as an integer is still taken; anything else
    // is whatever doubleValue gives.
    if (auto i = value->intValue()) return static_cast<double>(*i);
    return value->doubleValue();
}

}  // namespace

// Gives nothing when the key is absent or stringValue gives nothing. It throws only for text
// SentText faults; `called` replaces the key in those messages.
std::optional<std::string> text(const Arguments& arguments, std::string_view key, std::string_view called) {
    const auto* value = find(arguments, key);
    auto text = value ? value->stringValue() : std::nullopt;
    if (!text) return std::nullopt;
    // "The text of reason ... a shorter reason", or "The company text ... a shorter company text".
    const auto subject = called.empty() ? "The text of " + std::string(key) : "The " + std::string(called);
    const auto noun = called.empty() ? std::string(key) : std::string(called);
    // Used after "in" and as the object of "Pass": "in reason" with no `called`, or "in the
    // company text".
    const auto it = called.empty() ? std::string(key) : "the " + std::string(called);
    switch (SentText::faultOf(*text)) {
    case SentText::Fault::tooLong:
        throw ToolError(subject + " is longer than the " + std::to_string(SentText::kMaxBytes) +
                        " bytes (UTF-8) Inkwarden takes. Pass a shorter " + noun + ".");
    case SentText::Fault::heavyCharacter:
        throw ToolError("A character in " + it + " is made of more than " +
                        std::to_string(SentText::kMaxCodePointsPerCharacter) +
                        " code points (such as a letter under a pile of accents), more than Inkwarden shows. Pass " +
                        it + " without it.");
    case SentText::Fault::none:
        break;
    }
    return std::string(*text);
}

// An absent key, a non-string value and an empty string all give "Missing <key>"; text's own
// ToolErrors pass through first.
std::string string(const Arguments& arguments, std::string_view key) {
    auto read = text(arguments, key);
    if (!read || read->empty()) throw ToolError("Missing " + std::string(key));
    return std::move(*read);
}

std::string reason(const Arguments& arguments) {
    // Shortened with graphemePrefix to kReasonCharacters, not refused, once string has checked it.
    return graphemePrefix(string(arguments, "reason"), kReasonCharacters);
}

bool flag(const Arguments& arguments, std::string_view key) {
    const auto* value = find(arguments, key);
    // False for an absent key and for any value whose boolValue is not true.
    return value && value->boolValue() == true;
}

std::optional<std::int64_t> page(const Arguments& arguments) {
    const auto* value = find(arguments, "page");
    if (!value) return std::nullopt;
    // An integer passes unchanged; a double is truncated toward zero, so 2.9 gives 2 and -1.5
    // gives -1. A non-finite or out-of-range double gives no page rather than an error.
    if (auto i = value->intValue()) return *i;
    auto d = value->doubleValue();
    // 2^63 itself is out of range; every double below it truncates to a valid integer.
    if (!d || !std::isfinite(*d) || std::trunc(*d) >= 9223372036854775808.0 || std::trunc(*d) < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(*d));
}

std::optional<std::string> anchorText(const Arguments& arguments) {
    return text(arguments, "anchor_text");
}

// No box unless the value is an object with numeric x and y; width falls back to `defaultWidth`.
std::optional<Placement> box(const Value* value, double defaultWidth) {
    const auto* object = value ? value->objectValue() : nullptr;
    if (!object) return std::nullopt;
    auto member = [&](const char* key) -> const Value* {
        auto found = object->find(key);
        return found == object->end() ? nullptr : &found->second;
    };
    auto x = number(member("x"));
    auto y = number(member("y"));
    if (!x || !y) return std::nullopt;
    auto width = number(member("width")).value_or(defaultWidth);
    // NaN cannot arrive from JSON; the clamps are written so that one would still end in range.
    width = std::min(0.9, std::max(0.05, width));
    // left is capped at 1 - width so the box ends inside the page: width 1.2 becomes 0.9, and x
    // 0.5 then gives left 0.1; y 0 gives bottom 0.05.
    const double left = std::min(1.0 - width, std::max(0.0, *x));
    const double bottom = std::min(1.0, std::max(0.05, *y));
    return Placement{left, bottom, width};
}

SigningRequest signingRequest(FolderWatch& watch, const Arguments& arguments, std::uintmax_t maxBytes) {
    auto path = string(arguments, "document_path");
    // Every text before the file is read: a refused one leaves the inbox copy in place.
    auto anchor = anchorText(arguments);
    auto file = expandedPath(path);
    std::string bytes;
    try {
        bytes = CompanyStamp::readFromInbox(watch, file, maxBytes);
    } catch (const std::exception& error) {
        throw unreadable(watch, path, file, error, "document", " and pass that path.");
    }
    // After the removal nothing here throws: page and box give no value instead of refusing.
    CompanyStamp::removeFromInbox(watch, file);
    SigningRequest request;
    request.name = file.filename().string();
    request.file = std::move(bytes);
    request.page = page(arguments);
    request.anchor = std::move(anchor);
    request.signatureBox = box(find(arguments, "signature_box"), 0.3);
    request.stampBox = box(find(arguments, "stamp_box"), 0.22);
    return request;
}

// "~" and "~/..." are in the home folder, "~name/..." in that user's; other paths as they are.
std::filesystem::path expandedPath(const std::string& path) {
    // "~/a.pdf" with HOME set to /home/u gives /home/u/a.pdf; "~bob/a.pdf" uses bob's home folder.
    // An unknown user or an empty home leaves the path unchanged.
    if (path.empty() || path.front() != '~') return path;
    auto slash = path.find('/');
    auto user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home;
    if (user.empty()) {
        if (const char* value = std::getenv("HOME")) home = value;
        else if (const auto* entry = ::getpwuid(::getuid())) home = entry->pw_dir;
    } else if (const auto* entry = ::getpwnam(user.c_str())) {
        home = entry->pw_dir;
    }
    if (home.empty()) return path;
    return home + (slash == std::string::npos ? "" : path.substr(slash));
}

ToolError unreadable(FolderWatch& watch, const std::string& path, const std::filesystem::path& file, const std::exception& error,
                     std::string_view kind, std::string_view outsideEnding) {
    const auto inbox = pathText(CompanyStamp::inbox(watch));
    // Any failure outside the inbox is reported as the sandbox, whatever the error was.
    if (!CompanyStamp::placeInInbox(watch, file))
        return ToolError("Inkwarden can't read " + path + ": it's sandboxed. Copy the " + std::string(kind) + " into " +
                         inbox + std::string(outsideEnding));
    // Already in the inbox: told to copy it there, the AI would do again what it just did.
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    // An error that is no system_error gets code 0 and falls to the default, which uses its what()
    // text.
    const int code = system ? system->code().value() : 0;
    // Copying the same file again cannot bring it under the limit: only a smaller one can.
    if (code == EFBIG)
        return ToolError("Inkwarden can't read " + path + ": it's over the " +
                         std::to_string(kMaxReadableFileBytes >> 20) + " MiB Inkwarden reads. Ask the user for a smaller "
                         "copy of the " + std::string(kind) + ", copy that into " + inbox + " and pass its path.");
    std::string why;
    switch (code) {
        case ENOENT: why = "there's no such file in its inbox"; break;
        case ENOTDIR: why = "a folder on its way is no folder in its inbox (a link is never followed)"; break;
        case ELOOP: why = "it's a link, and Inkwarden reads only files copied into its inbox"; break;
        case EINVAL: why = "it isn't a regular file"; break;
        case EACCES:
        case EPERM: why = "Inkwarden isn't allowed to read it"; break;
        default: why = system ? system->code().message() : std::string(error.what());
    }
    return ToolError("Inkwarden can't read " + path + ": " + why + ". Copy the " + std::string(kind) + " into " +
                     inbox + " again and pass that path.");
}

}  // namespace inkwarden::tool
