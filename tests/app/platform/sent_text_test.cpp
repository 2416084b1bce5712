#include "platform/sent_text.hpp"

#include "platform/unicode_text.hpp"
#include "support/accented_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace inkwarden {
namespace {

/// The start of `text` that segmenting it keeps, whether or not it keeps the bounds on sight.
std::string segmentedCut(std::string_view text) {
    return std::string(text.substr(0, boundedPrefixLength(text, SentText::kMaxBytes, SentText::kMaxCodePointsPerCharacter)));
}

SentText::Fault faultOfCut(std::string_view text, std::string_view cut) {
    if (text.size() > SentText::kMaxBytes) return SentText::Fault::tooLong;
    return cut.size() < text.size() ? SentText::Fault::heavyCharacter : SentText::Fault::none;
}

const std::string kPrepend = "\xD8\x80";  // U+0600: joins the character after it
const std::string kAcute = "\xCC\x81";    // U+0301, combining

struct Case {
    const char* name;
    std::string text;
    bool onSight;  // kept whole without segmenting
    std::string cut;
};

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

std::vector<Case> cases() {
    const std::string decomposed = repeated("e" + kAcute, 2000);  // 2,000 characters of three bytes
    return {
        {"Empty", "", true, ""},
        {"ASCII", "Claude Code", true, "Claude Code"},
        {"ASCIIWithLineBreaks", "Writer\r\nApp\r\n\n\r", true, "Writer\r\nApp\r\n\n\r"},
        {"ASCIIAtTheBytesBound", std::string(4096, 'a'), true, std::string(4096, 'a')},
        {"ASCIIOverTheBytesBound", std::string(5000, 'a'), false, std::string(4096, 'a')},
        // CR LF is one character: the bound falls inside it, so it goes whole.
        {"LineBreakAcrossTheBytesBound", std::string(4095, 'a') + "\r\n", false, std::string(4095, 'a')},
        {"AccentedLatin", "Zed \xC3\x89" "dition M\xC3\xBCller", true, "Zed \xC3\x89" "dition M\xC3\xBCller"},
        {"LongNameWithAFewAccents", "\xC3\x89" + std::string(4000, 'x') + "\xC3\xB1", true,
         "\xC3\x89" + std::string(4000, 'x') + "\xC3\xB1"},
        {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", true, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"DecomposedAccentsThroughout", decomposed, false, decomposed.substr(0, 1365 * 3)},
        {"ThirtyOneAccentsOnALetter", "Writer " + testing_support::accentedLetters(1, 31), true,
         "Writer " + testing_support::accentedLetters(1, 31)},
        {"ThirtyTwoAccentsOnALetter", "Writer " + testing_support::accentedLetters(1, 32), false, "Writer "},
        // The one ASCII code point a character may hold beside those outside ASCII.
        {"PrependedLetterUnderThirtyAccents", "Writer " + kPrepend + testing_support::accentedLetters(1, 30), true,
         "Writer " + kPrepend + testing_support::accentedLetters(1, 30)},
        {"PrependedLetterUnderThirtyOneAccents", "Writer " + kPrepend + testing_support::accentedLetters(1, 31), false,
         "Writer "},
        // Segmenting it finds each character within its bound.
        {"SixteenAccentsOnEachOfTwoLetters", testing_support::accentedLetters(2, 16), false,
         testing_support::accentedLetters(2, 16)},
        {"LetterUnderThousandsOfAccents", testing_support::accentedLetters(1, 3000), false, ""},
        {"FlagsAndAFamily",
         "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", true,
         "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
        {"HangulJamoRun", repeated("\xE1\x84\x80", 40) + " x", false, ""},
        {"InvalidBytes", "Writer \xFF\xC3 App \x81\x81", true, "Writer \xFF\xC3 App \x81\x81"},
        {"InvalidByteUnderAccents", "Writer \xFF" + repeated(kAcute, 40), false, "Writer "},
        {"StrayContinuationBytes", "ab" + std::string(40, '\x81'), true, "ab" + std::string(40, '\x81')},
    };
}

// Reading a text on sight spares the segmenting of most texts; the cut is the same as when
// segmented, for every kind of text.
TEST(SentTextTest, ATextKeptOnSightIsCutAsWhenSegmented) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SentText::keepsBoundsOnSight(c.text), c.onSight);
        EXPECT_EQ(segmentedCut(c.text), c.cut);
        EXPECT_EQ(SentText::cut(c.text), c.cut);
        EXPECT_EQ(SentText::faultOf(c.text), faultOfCut(c.text, c.cut));
    }
}

// A character of each kind, with a few joiners before it and up to a few past the bound's number
// of one kind after it, alone and after other text: on either side of the bound in code points.
TEST(SentTextTest, CharactersNearTheBoundAreCutAsWhenSegmented) {
    const std::string bases[] = {
        "a", "\r", "\xC3\xA9", "\xE0\xA4\x95" /* Devanagari KA */, "\xE1\x84\x80" /* Hangul L */,
        "\xF0\x9F\x91\xA8" /* a man */, "\xF0\x9F\x87\xAB" /* a regional indicator */, "\xFF"};
    const std::string followers[] = {
        kAcute, "\xE0\xA5\x8D" /* virama */, "\xE0\xA4\x83" /* a spacing mark */,
        "\xE2\x80\x8D\xF0\x9F\x91\xA9" /* ZWJ, a woman */, "\xE1\x84\x80", "\xE1\x85\xA1",
        "\xE1\x86\xA8" /* Hangul L, V, T */, "\xF0\x9F\x87\xAB", "\n", "b", "\x81"};
    for (const std::string before : {"", "Writer ", "\xC3\x89 "}) {
        for (std::size_t prepended = 0; prepended <= 2; ++prepended) {
            for (const auto& base : bases) {
                for (const auto& follower : followers) {
                    for (std::size_t following = 28; following <= 36; ++following) {
                        const auto text = before + repeated(kPrepend, prepended) + base + repeated(follower, following);
                        SCOPED_TRACE(::testing::PrintToString(text));
                        ASSERT_EQ(SentText::cut(text), segmentedCut(text));
                    }
                }
            }
        }
    }
}

// Tools check their arguments on worker threads while the host cuts a name on its own.
TEST(SentTextTest, ThreadsCutTextsAtOnce) {
    const auto all = cases();
    std::vector<std::vector<std::string>> failures(4);
    std::vector<std::thread> threads;
    for (auto& failed : failures) {
        threads.emplace_back([&all, &failed] {
            for (int round = 0; round < 50; ++round) {
                for (const auto& c : all) {
                    if (segmentedCut(c.text) != c.cut) failed.push_back(c.name);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& failed : failures) EXPECT_EQ(failed, std::vector<std::string>{});
}

}  // namespace
}  // namespace inkwarden
