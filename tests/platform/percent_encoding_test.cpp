/*
 * Checks the percent-encoding helpers: percentEncoded escapes every byte outside the unreserved
 * set with capital hex digits, percentDecodedText turns escapes back into bytes and gives nothing
 * unless each escape is whole and the result is UTF-8, and hexDigitValue maps one character to its
 * digit value or -1.
 */
#include "platform/percent_encoding.hpp"
#include "platform/text.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

TEST(PercentEncodingTest, EncodesAllButTheUnreservedBytesWithCapitalDigits) {
    // Space, plus, the reserved marks and newline all become escapes; a two-byte character is
    // escaped one byte at a time.
    EXPECT_EQ(platform::percentEncoded("aZ09-._~ +&=?/#%\n\u00b7"), "aZ09-._~%20%2B%26%3D%3F%2F%23%25%0A%C2%B7");
    EXPECT_EQ(platform::percentEncoded(std::string_view("\0\xff", 2)), "%00%FF");
    EXPECT_EQ(platform::percentEncoded(""), "");
}

TEST(PercentEncodingTest, DecodesEscapesToUTF8TextOrNothing) {
    struct Case {
        const char* name;
        std::string_view text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"Plain", "hi there", "hi there"},
        {"EitherCase", "%c3%A9%20", "\xC3\xA9 "},
        {"PlusStays", "a+b", "a+b"},
        {"WholeRoundTrip", "aZ09-._~%20%2B%26%3D%3F%2F%23%25%0A%C2%B7", "aZ09-._~ +&=?/#%\n\u00b7"},
        {"LonePercent", "100%", std::nullopt},
        {"CutEscape", "a%4", std::nullopt},
        {"NonHexDigit", "%zz", std::nullopt},
        {"NotUTF8", "%C3%28", std::nullopt},
        {"Empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::percentDecodedText(c.text), c.decoded);
    }
}

TEST(PercentEncodingTest, ReadsHexDigitsOfEitherCase) {
    const std::string digits = "0123456789abcdefABCDEF";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(platform::hexDigitValue(digits[i]), values[i]) << digits[i];
    // The explicit length keeps the trailing NUL in the text; letters past 'f' and the characters
    // beside the digit and letter ranges all give -1.
    for (char c : std::string_view("gG/:@`x \0", 9)) EXPECT_EQ(platform::hexDigitValue(c), -1) << c;
}

}  // namespace
