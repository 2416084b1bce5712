#pragma once

#include <string>
#include <string_view>

namespace inkwarden {

/// The client's name as "X-Inkwarden-Client" carries it: every character that is no Unicode
/// letter, mark or number becomes "%XX" for each of its UTF-8 bytes; a byte that is no UTF-8
/// becomes "%XX" itself.
std::string percentEncodedName(std::string_view name);

}  // namespace inkwarden
