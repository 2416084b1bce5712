#pragma once

#include <string>
#include <string_view>

namespace platform {

/// `c` with an ASCII capital made small; every other byte as it is, whatever the locale.
constexpr char asciiLowercased(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// The value of a hexadecimal digit, either case; -1 for any other character.
constexpr int hexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// `text` with its ASCII capitals made small.
std::string asciiLowercased(std::string_view text);

/// True when `a` and `b` are equal ignoring ASCII letter case: header names, media types, schemes.
bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;

/// The text form of a double: shortest digits that read back as the same value, a whole value with
/// ".0" ("1.0", "-0.0"), exponent form for magnitudes from 2^53 up or below 1e-4 ("1e+16",
/// "1e-05"), and "nan", "inf", "-inf".
std::string describeDouble(double value);

}  // namespace platform
