#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace inkwarden {

/// The bounds of every text an AI client sends that Inkwarden may show: tool arguments and the
/// client's name. They lie far above any real reason, name or company text, and keep a window's
/// layout of such a text short: its cost grows with the text's bytes, and steeply with the code
/// points piled into one character (a letter under thousands of accents).
struct SentText {
    static constexpr std::size_t kMaxBytes = 4096;
    /// Above the longest emoji sequences and scripts' clusters; Unicode's stream-safe text keeps
    /// a character within 31.
    static constexpr std::size_t kMaxCodePointsPerCharacter = 32;

    enum class Fault { none, tooLong, heavyCharacter };

    /// Whether UTF-8 `text` keeps the bounds on sight, with no segmenting: within the bytes' bound
    /// and with fewer code points outside ASCII than a character may hold (all of ASCII, most
    /// names). No character holds two ASCII code points but CR LF, so none can hold more.
    static bool keepsBoundsOnSight(std::string_view text);
    /// What keeps UTF-8 `text` from being shown, if anything.
    static Fault faultOf(std::string_view text);
    /// The whole characters at the start of UTF-8 `text` within the bounds: all of it when it
    /// keeps them, else up to the bytes' bound or the first character over its own.
    static std::string cut(std::string_view text);
    /// A client's name as Inkwarden shows it and the relay passes it on: `cut`, and none when
    /// nothing is left of it.
    static std::optional<std::string> clientName(std::string_view name);
};

}  // namespace inkwarden
