#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// `text` with every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" written as "%" and two
/// upper-case hexadecimal digits (a space as "%20").
std::string percentEncoded(std::string_view text);

/// `text` with each "%" and two hexadecimal digits (either case) made the byte they stand for;
/// every other character, "+" included, stays. Nothing when an escape is malformed or the bytes
/// are no UTF-8.
std::optional<std::string> percentDecodedText(std::string_view text);

}  // namespace platform
