/*
 * Provides ASCII case helpers that ignore the locale, and the text form of doubles, where
 * magnitude picks fixed or scientific notation and std::to_chars gives the shortest digits that
 * read back as the same value.
 */
#include "platform/text.hpp"

#include <charconv>
#include <cmath>

namespace platform {

namespace {

// The bounds of plain decimal notation; outside them digits go in exponent form.
constexpr double kExponentFrom = 9007199254740992.0;  // 2^53
constexpr double kExponentBelow = 1e-4;

}  // namespace

std::string asciiLowercased(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = asciiLowercased(c);
    return lowered;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLowercased(a[i]) != asciiLowercased(b[i])) return false;
    }
    return true;
}

std::string describeDouble(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    double magnitude = std::fabs(value);
    // Zero stays fixed, so 0.0 and -0.0 print as "0.0" and "-0.0"; 1e16 is past 2^53 and prints as
    // "1e+16".
    bool exponent = magnitude >= kExponentFrom || (magnitude != 0 && magnitude < kExponentBelow);
    char buffer[64];
    auto format = exponent ? std::chars_format::scientific : std::chars_format::fixed;
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, format).ptr;
    std::string text(buffer, end);
    // Fixed form writes a whole value with no point: 3.0 gives "3", which becomes "3.0".
    if (!exponent && text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace platform
