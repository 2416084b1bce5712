/*
 * Percent-encodes a name one UTF-8 character at a time: Unicode letters, marks and numbers stay as
 * they are, and every byte of anything else becomes "%XX".
 */
#include "relay/client_name_header.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace inkwarden {
namespace {

bool isLetterMarkOrNumber(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

void appendEscaped(std::string& out, std::string_view bytes) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char byte : bytes) {
        out += '%';
        // High nibble first, so the space byte 0x20 gives "%20".
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
}

}  // namespace

std::string percentEncodedName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const auto length = static_cast<int32_t>(name.size());
    int32_t offset = 0;
    while (offset < length) {
        int32_t start = offset;
        UChar32 c;
        // On an ill-formed sequence, `c` becomes negative and `offset` still advances, so those
        // bytes are escaped as they stand.
        U8_NEXT(bytes, offset, length, c);
        auto character = name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
        if (c >= 0 && isLetterMarkOrNumber(c)) out += character;
        else appendEscaped(out, character);
    }
    return out;
}

}  // namespace inkwarden
