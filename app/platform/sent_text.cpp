#include "platform/sent_text.hpp"

#include "platform/unicode_text.hpp"

namespace inkwarden {

SentText::Fault SentText::faultOf(std::string_view text) {
    if (text.size() > kMaxBytes) return Fault::tooLong;
    if (boundedPrefixLength(text, kMaxBytes, kMaxCodePointsPerCharacter) < text.size()) return Fault::heavyCharacter;
    return Fault::none;
}

std::string SentText::cut(std::string_view text) {
    return std::string(text.substr(0, boundedPrefixLength(text, kMaxBytes, kMaxCodePointsPerCharacter)));
}

std::optional<std::string> SentText::clientName(std::string_view name) {
    auto shown = cut(name);
    if (shown.empty() && !name.empty()) return std::nullopt;
    return shown;
}

}  // namespace inkwarden
