#include "platform/unicode_text.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

namespace inkwarden {
namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

void throwOnFailure(UErrorCode status) {
    if (U_FAILURE(status)) throw std::runtime_error(std::string("Text segmentation failed: ") + u_errorName(status));
}

/// A character break iterator opened once and set at one text after another: opening one costs
/// far more than going through a short text with it.
class CharacterBreaks {
public:
    CharacterBreaks() {
        UErrorCode status = U_ZERO_ERROR;
        iterator_.reset(ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status));
        throwOnFailure(status);
    }
    ~CharacterBreaks() { utext_close(&text_); }
    CharacterBreaks(const CharacterBreaks&) = delete;
    CharacterBreaks& operator=(const CharacterBreaks&) = delete;

    /// The iterator at the start of UTF-8 `text`, until the next call.
    UBreakIterator* over(std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&text_, text.data(), static_cast<int64_t>(text.size()), &status);
        ubrk_setUText(iterator_.get(), &text_, &status);
        throwOnFailure(status);
        ubrk_first(iterator_.get());
        return iterator_.get();
    }

private:
    UText text_ = UTEXT_INITIALIZER;
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator_;
};

/// This thread's character break iterator (one is never shared between threads) at the start of
/// UTF-8 `text`, until the next call.
UBreakIterator* characterBreaksOver(std::string_view text) {
    thread_local CharacterBreaks breaks;
    return breaks.over(text);
}

/// Calls `visit(offset)` with the byte offset after each user-perceived character, in order,
/// until it returns false. `visit` segments no text itself: the iterator is this thread's one.
template <class Visit>
void forEachGraphemeEnd(std::string_view text, Visit visit) {
    if (text.empty()) return;
    auto* iterator = characterBreaksOver(text);
    for (auto end = ubrk_next(iterator); end != UBRK_DONE; end = ubrk_next(iterator)) {
        if (!visit(static_cast<std::size_t>(end))) return;
    }
}

// ICU's stepping macros, each on its own: their expansion alone is as branchy as a function
// should be. A negative code point stands for an invalid sequence.
UChar32 stepForward(const uint8_t* bytes, int32_t& offset, int32_t length) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    return c;
}

UChar32 stepBack(const uint8_t* bytes, int32_t start, int32_t& offset) {
    UChar32 c;
    U8_PREV(bytes, start, offset, c);
    return c;
}

bool isWhiteSpace(UChar32 c) {
    return c >= 0 && u_isUWhiteSpace(c);
}

/// The offset of the first character that is no white space (or `length`).
int32_t leadingWhiteSpaceEnd(const uint8_t* bytes, int32_t length) {
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        if (!isWhiteSpace(stepForward(bytes, next, length))) break;
        begin = next;
    }
    return begin;
}

/// The offset after the last character from `begin` on that is no white space (or `begin`).
int32_t trailingWhiteSpaceStart(const uint8_t* bytes, int32_t begin, int32_t length) {
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        if (!isWhiteSpace(stepBack(bytes, begin, previous))) break;
        end = previous;
    }
    return end;
}

}  // namespace

std::string trimWhitespaceAndNewlines(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    const int32_t begin = leadingWhiteSpaceEnd(bytes, length);
    const int32_t end = trailingWhiteSpaceStart(bytes, begin, length);
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    forEachGraphemeEnd(text, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    std::size_t kept = 0;
    std::size_t end = 0;
    if (count == 0) return {};
    forEachGraphemeEnd(text, [&](std::size_t offset) {
        end = offset;
        return ++kept < count;
    });
    if (kept < count) return std::string(text);
    return std::string(text.substr(0, end));
}

std::size_t boundedPrefixLength(std::string_view text, std::size_t maxBytes, std::size_t maxCodePoints) {
    // Whether a character ends at `maxBytes` depends on the code point after it: four bytes more
    // hold that one, and the work stays the same however long the text.
    const auto seen = text.substr(0, maxBytes + 4);
    std::size_t start = 0;
    forEachGraphemeEnd(seen, [&](std::size_t end) {
        if (end > maxBytes) return false;
        std::size_t codePoints = 0;
        for (std::size_t i = start; i < end; ++i) {
            // Every byte but a continuation byte starts a code point.
            if ((static_cast<unsigned char>(seen[i]) & 0xC0) != 0x80) ++codePoints;
        }
        if (codePoints > maxCodePoints) return false;
        start = end;
        return true;
    });
    return start;
}

}  // namespace inkwarden
