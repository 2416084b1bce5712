/*
 * Reads the common "initialize" request directly from its text in one SAX pass, without building a
 * Value or a DOM. `Reader` tracks which object it is in (`place`) and whose value comes next
 * (`pending`). It accepts only the keys `kKeys` lists for that place and stores each member's text
 * once. Any event outside that shape sets a syntax error, which stops the parser.
 * `plainInitialize` then checks the required members and assembles the request, filling defaults
 * for a missing protocol version or client info.
 */
#include "mcp/base/detail/plain_initialize.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/json/basic_parser_impl.hpp>

#include "mcp/base/version.hpp"
#include "platform/json/detail/parser_rules.hpp"
#include "platform/json/sax_handler.hpp"

namespace mcp::detail {

namespace {

using boost::json::error_code;
using boost::json::string_view;

/// The members read, each in the one object where it may stand.
enum class Member : std::uint8_t {
    // The order fixes each member's index into `seen` and `texts`; `none` must stay last, since
    // its value is the count of the others.
    jsonrpc, id, method, params,                          // the envelope
    protocolVersion, capabilities, clientInfo,            // "params"
    name, version, title, description, websiteUrl,        // "clientInfo"
    none,
};
constexpr std::size_t kMembers = static_cast<std::size_t>(Member::none);

/// The object being read; "capabilities" must stay empty.
enum class Place : std::uint8_t { outside, envelope, params, capabilities, clientInfo };

struct Key {
    std::string_view text;
    Place place;
    Member member;
};
// A key's index comes from its member, not its position in this list. No entry has
// Place::capabilities, which is why any key inside "capabilities" is refused.
constexpr std::array<Key, kMembers> kKeys{{
    {"jsonrpc", Place::envelope, Member::jsonrpc},
    {"id", Place::envelope, Member::id},
    {"method", Place::envelope, Member::method},
    {"params", Place::envelope, Member::params},
    {"protocolVersion", Place::params, Member::protocolVersion},
    {"capabilities", Place::params, Member::capabilities},
    {"clientInfo", Place::params, Member::clientInfo},
    {"name", Place::clientInfo, Member::name},
    {"version", Place::clientInfo, Member::version},
    {"title", Place::clientInfo, Member::title},
    {"description", Place::clientInfo, Member::description},
    {"websiteUrl", Place::clientInfo, Member::websiteUrl},
}};

/// Follows the parser through the one shape read here; any other event stops it, and the text
/// takes the long road.
struct Reader : platform::json::SaxHandler {
    // `place` is where the next key is looked up; `pending` is the member whose value comes next,
    // and `none` between values.
    Place place = Place::outside;
    Member pending = Member::none;
    std::array<bool, kMembers> seen{};
    // A text lands at its member's index; "id" lands here only when it is a string, otherwise it
    // goes into `number`.
    std::array<std::string, kMembers> texts;
    std::optional<std::int64_t> number;
    std::string pieces;  // a key or text the parser hands over in pieces

    /// The key or text ending with `last`; clear `pieces` once it is read.
    std::string_view whole(string_view last) {
        // With no earlier pieces, the view points into the parser's own buffer and nothing is
        // copied. Otherwise it views `pieces`, which must not be cleared while the view is in use.
        if (pieces.empty()) return {last.data(), last.size()};
        pieces.append(last.data(), last.size());
        return pieces;
    }

    static bool otherShape(error_code& error) {
        // Any error code stops `basic_parser`; syntax serves only to make `plainInitialize` see a
        // failure.
        error = boost::json::error::syntax;
        return false;
    }

    bool on_object_begin(error_code& error) {
        switch (pending) {
        // No key before it: the text's own value.
        case Member::none: place = Place::envelope; break;
        case Member::params: place = Place::params; break;
        case Member::capabilities: place = Place::capabilities; break;
        case Member::clientInfo: place = Place::clientInfo; break;
        // An object under any other key, such as "id" or "name", is not of this shape.
        default: return otherShape(error);
        }
        pending = Member::none;
        return true;
    }
    bool on_object_end(std::size_t, error_code&) {
        switch (place) {
        case Place::envelope: place = Place::outside; break;
        case Place::params: place = Place::envelope; break;
        // Both "capabilities" and "clientInfo" sit inside "params", so closing either returns
        // there; closing the top-level object leaves `outside`, which is never closed.
        default: place = Place::params; break;
        }
        return true;
    }
    bool on_key_part(string_view s, std::size_t, error_code&) {
        pieces.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code& error) {
        auto key = whole(s);
        // A key is known only in its own place: "name" inside "params", or "id" inside
        // "clientInfo", is refused.
        auto known = std::ranges::find_if(kKeys, [&](const Key& k) { return k.place == place && k.text == key; });
        // `key` may view `pieces`, so clearing waits until the lookup is done.
        pieces.clear();
        if (known == kKeys.end()) return otherShape(error);
        auto index = static_cast<std::size_t>(known->member);
        // A repeated key keeps its later value on the long road.
        if (seen[index]) return otherShape(error);
        seen[index] = true;
        pending = known->member;
        return true;
    }
    bool on_string_part(string_view s, std::size_t, error_code&) {
        pieces.append(s.data(), s.size());
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code& error) {
        auto text = whole(s);
        // A text that may be a data URL is read as data on the long road.
        if (pending == Member::none || pending == Member::params || pending == Member::capabilities ||
            pending == Member::clientInfo || text.starts_with("data:"))
            return otherShape(error);
        // `text` may view `pieces`, so those are cleared only after the copy.
        texts[static_cast<std::size_t>(pending)].assign(text);
        pieces.clear();
        pending = Member::none;
        return true;
    }
    bool on_int64(std::int64_t i, string_view, error_code& error) {
        // Only "id" may be an integer; an integer "protocolVersion" or "name" is refused, as is an
        // integer at the top level.
        if (pending != Member::id) return otherShape(error);
        number = i;
        pending = Member::none;
        return true;
    }

    // Other numbers, booleans, nulls and arrays are not of this shape.
    bool on_uint64(std::uint64_t, string_view, error_code& error) { return otherShape(error); }
    bool on_double(double, string_view, error_code& error) { return otherShape(error); }
    bool on_bool(bool, error_code& error) { return otherShape(error); }
    bool on_null(error_code& error) { return otherShape(error); }
    bool on_array_begin(error_code& error) { return otherShape(error); }

    // `seen`, not the text, tells presence: an "id" of "" is seen, with an empty text.
    bool has(Member member) const { return seen[static_cast<std::size_t>(member)]; }
    std::string& text(Member member) { return texts[static_cast<std::size_t>(member)]; }
    std::optional<std::string> optionalText(Member member) {
        // Moves the text out, so each member is to be taken once.
        return has(member) ? std::optional<std::string>(std::move(text(member))) : std::nullopt;
    }
};

}  // namespace

std::optional<PlainInitialize> plainInitialize(std::string_view text) {
    boost::json::basic_parser<Reader> parser(platform::json::detail::parseOptions());
    error_code error;
    // `false` tells the parser that no more text follows, so an unfinished document is an error
    // rather than a pause.
    auto used = parser.write_some(false, text.data(), text.size(), error);
    // Stopping early, trailing text or an incomplete document all give nothing.
    if (error || used < text.size() || !parser.done()) return std::nullopt;
    auto& read = parser.handler();
    // "params" is required but may be an empty object.
    if (!read.has(Member::jsonrpc) || read.text(Member::jsonrpc) != "2.0" || !read.has(Member::id) ||
        !read.has(Member::method) || read.text(Member::method) != Initialize::name || !read.has(Member::params))
        return std::nullopt;
    // A "clientInfo" lacking "name" or "version" gives nothing, rather than empty texts.
    if (read.has(Member::clientInfo) && !(read.has(Member::name) && read.has(Member::version))) return std::nullopt;

    // An integer id wins; otherwise "id" was a string, since every other kind of value was refused
    // while parsing.
    ID id = read.number ? ID(*read.number) : ID(std::move(read.text(Member::id)));
    // A missing "protocolVersion" takes the latest version; a present one is kept as sent,
    // unchecked here.
    auto version = read.has(Member::protocolVersion) ? std::move(read.text(Member::protocolVersion)) : Version::latest();
    // Without "clientInfo", the client is named "unknown" at "0.0.0".
    auto clientInfo = read.has(Member::clientInfo)
                          ? ClientInfo(std::move(read.text(Member::name)), std::move(read.text(Member::version)),
                                       read.optionalText(Member::title), read.optionalText(Member::description),
                                       read.optionalText(Member::websiteUrl))
                          : ClientInfo("unknown", "0.0.0");
    // Capabilities are always empty here, since any member inside them sent the text down the long
    // road.
    return PlainInitialize{std::move(id), Initialize::Parameters{std::move(version), {}, std::move(clientInfo)}};
}

}  // namespace mcp::detail
