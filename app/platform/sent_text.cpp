#include "platform/sent_text.hpp"

#include "platform/unicode_text.hpp"

#include <algorithm>

namespace inkwarden {

static_assert(SentText::kMaxCodePointsPerCharacter >= 2, "CR LF is one character");

bool SentText::keepsBoundsOnSight(std::string_view text) {
    if (text.size() > kMaxBytes) return false;
    // Every byte from 0xC0 on starts a code point outside ASCII (or an invalid one, read as such).
    const auto outsideASCII =
        std::count_if(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) >= 0xC0; });
    return static_cast<std::size_t>(outsideASCII) < kMaxCodePointsPerCharacter;
}

namespace {

/// The length of `text`'s start that `SentText::cut` keeps: segmented only when not on sight.
std::size_t keptLength(std::string_view text) {
    if (SentText::keepsBoundsOnSight(text)) return text.size();
    return boundedPrefixLength(text, SentText::kMaxBytes, SentText::kMaxCodePointsPerCharacter);
}

}  // namespace

SentText::Fault SentText::faultOf(std::string_view text) {
    if (text.size() > kMaxBytes) return Fault::tooLong;
    if (keptLength(text) < text.size()) return Fault::heavyCharacter;
    return Fault::none;
}

std::string SentText::cut(std::string_view text) {
    return std::string(text.substr(0, keptLength(text)));
}

std::optional<std::string> SentText::clientName(std::string_view name) {
    auto shown = cut(name);
    if (shown.empty() && !name.empty()) return std::nullopt;
    return shown;
}

}  // namespace inkwarden
