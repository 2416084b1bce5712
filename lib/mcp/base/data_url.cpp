/*
 * Recognises, decodes and builds "data:" URLs. `match` splits a text into media type, optional
 * charset and payload without copying. `isDataURL` only asks whether that split succeeds, while
 * `parseDataURL` also decodes the payload as base64 or percent-encoding and fails when that
 * decoding fails. `dataURLEncoded` always writes the base64 form.
 */
#include "mcp/base/data_url.hpp"


#include "platform/base64.hpp"
#include "platform/percent_encoding.hpp"

namespace mcp {

namespace {

constexpr std::string_view kScheme = "data:";
constexpr std::string_view kCharset = ";charset=";
constexpr std::string_view kBase64 = ";base64";
constexpr std::string_view kDefaultMimeType = "text/plain";

// Views into the text given to `match`, valid only while that text lives; an empty mimeType means
// the URL named none.
struct Parts {
    std::string_view mimeType;
    std::string_view charset;
    std::string_view payload;
};

// Matches the grammar left to right. Each part ends at the first "," or ";", so there is never
// anything to backtrack over.
std::optional<Parts> match(std::string_view text) noexcept {
    if (!text.starts_with(kScheme)) return std::nullopt;
    Parts parts;
    std::size_t pos = kScheme.size();
    std::size_t end = text.find_first_of(",;", pos);
    if (end == std::string_view::npos) return std::nullopt;
    parts.mimeType = text.substr(pos, end - pos);
    pos = end;
    if (text.substr(pos).starts_with(kCharset)) {
        std::size_t start = pos + kCharset.size();
        end = text.find_first_of(",;", start);
        // An empty charset, as in "data:text/plain;charset=,x", does not match.
        if (end == std::string_view::npos || end == start) return std::nullopt;
        parts.charset = text.substr(start, end - start);
        pos = end;
    }
    if (text.substr(pos).starts_with(kBase64)) pos += kBase64.size();
    // Any other parameter, such as ";foo=bar", leaves `pos` on a ";" and fails here. For example,
    // "data:text/plain;charset=utf-8;base64,QQ==" gives "text/plain", "utf-8" and the payload
    // "QQ==".
    if (pos >= text.size() || text[pos] != ',') return std::nullopt;
    parts.payload = text.substr(pos + 1);
    return parts;
}

}  // namespace

bool isDataURL(std::string_view text) noexcept {
    return match(text).has_value();
}

std::optional<DataURL> parseDataURL(std::string_view text) {
    auto parts = match(text);
    if (!parts) return std::nullopt;
    // Deliberately the whole text: a plain payload that itself holds ";base64," is read as base64.
    bool base64 = text.find(";base64,") != std::string_view::npos;
    DataURL result;
    result.mimeType = parts->mimeType.empty() ? std::string(kDefaultMimeType) : std::string(parts->mimeType);
    // A charset is kept only for text types, the default one included: "data:;charset=utf-8,x"
    // gives "text/plain;charset=utf-8", while "data:image/png;charset=utf-8,x" gives "image/png".
    if (!parts->charset.empty() && result.mimeType.starts_with("text/")) {
        result.mimeType += kCharset;
        result.mimeType += parts->charset;
    }
    auto bytes = base64 ? platform::base64Decode(parts->payload) : platform::percentDecodedText(parts->payload);
    if (!bytes) return std::nullopt;
    result.data = std::move(*bytes);
    return result;
}

// A missing mimeType writes "text/plain"; a given one goes in as it is, and no charset is ever
// written.
std::string dataURLEncoded(std::string_view bytes, const std::optional<std::string>& mimeType) {
    std::string text(kScheme);
    text += mimeType ? std::string_view(*mimeType) : kDefaultMimeType;
    text += ";base64,";
    text += platform::base64Encode(bytes);
    return text;
}

}  // namespace mcp
