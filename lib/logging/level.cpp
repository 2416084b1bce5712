/*
 * Maps logging levels to their lower-case names and back. rawValue indexes a fixed table by the
 * level's numeric value, levelFromRawValue scans allLevels for an exact match, and
 * levelFromDescription lower-cases ASCII input before doing the same lookup.
 */
#include "logging/level.hpp"
#include "platform/text.hpp"

#include <string>

namespace logging {

namespace {
// rawValue indexes this table by the enum's numeric value, so the n-th name belongs to the level
// whose value is n.
constexpr std::array<std::string_view, 7> kNames{"trace", "debug", "info", "notice", "warning", "error", "critical"};
}  // namespace

std::string_view rawValue(Level level) noexcept { return kNames[static_cast<std::size_t>(level)]; }

std::optional<Level> levelFromRawValue(std::string_view name) noexcept {
    for (Level level : allLevels) {
        if (rawValue(level) == name) return level;
    }
    return std::nullopt;
}

std::optional<Level> levelFromDescription(std::string_view text) noexcept {
    // No level name is longer than this, so longer text cannot match.
    constexpr std::size_t kLongest = 8;
    if (text.size() > kLongest) return std::nullopt;
    // No terminator is needed because the view is built with an explicit size, and the length
    // check above keeps every index within the 8 bytes. For example, "WARNING" (7 characters)
    // becomes "warning" and matches.
    char lowered[kLongest];
    for (std::size_t i = 0; i < text.size(); ++i) {
        lowered[i] = platform::asciiLowercased(text[i]);
    }
    return levelFromRawValue(std::string_view(lowered, text.size()));
}

std::ostream& operator<<(std::ostream& out, Level level) { return out << rawValue(level); }

}  // namespace logging
