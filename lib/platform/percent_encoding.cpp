/*
 * Percent-encodes and decodes text with Boost.URL; decoding refuses a malformed escape and any
 * result that is not UTF-8.
 */
#include "platform/percent_encoding.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "platform/utf8.hpp"

namespace platform {

std::string percentEncoded(std::string_view text) {
    return boost::urls::encode(text, boost::urls::unreserved_chars);
}

std::optional<std::string> percentDecodedText(std::string_view text) {
    auto escaped = boost::urls::make_pct_string_view(text);
    if (!escaped) return std::nullopt;
    auto decoded = escaped->decode();
    // Escapes can stand for any byte, so well-formed escapes alone do not make text.
    if (!isValidUTF8(decoded)) return std::nullopt;
    return decoded;
}

}  // namespace platform
