#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

/// `count` letters, each under `accents` combining acute accents (two bytes each): a text short in
/// characters that a window would spend long laying out.
inline std::string accentedLetters(std::size_t count, std::size_t accents) {
    std::string text;
    text.reserve(count * (1 + 2 * accents));
    for (std::size_t i = 0; i < count; ++i) {
        text += 'a';
        for (std::size_t k = 0; k < accents; ++k) text += "\xCC\x81";
    }
    return text;
}

}  // namespace testing_support
