/*
 * Checks that LineSplitter turns input arriving in any pieces into lines. A line feed ends a line
 * and a "\r" before it is dropped. A line past the limit comes out as a marker keeping only its
 * id, and finish hands back any unended text.
 */
#include "relay/line_splitter.hpp"

#include <gtest/gtest.h>

namespace inkwarden {
namespace {

InputLine text(std::string line) { return InputLine{std::move(line), false, std::nullopt}; }
InputLine tooLong(std::optional<boost::json::value> id) { return InputLine{{}, true, std::move(id)}; }

// Feeds every piece to one splitter, then appends what finish returns, so unended text counts as
// the last line.
std::vector<InputLine> split(const std::vector<std::string_view>& pieces, std::size_t maxLine) {
    LineSplitter splitter(maxLine);
    std::vector<InputLine> lines;
    for (auto piece : pieces) splitter.feed(piece, lines);
    if (auto last = splitter.finish()) lines.push_back(std::move(*last));
    return lines;
}

TEST(LineSplitterTest, SplitsInputCutAtEveryByte) {
    // At most 12 bytes a line.
    const std::string input =
        "{\"id\":1}\r\n"                      // its "\r" goes
        "\n"                                  // an empty line stays: the relay skips it
        "  \t\n"
        "123456789012\r\n"                    // at the limit, with its "\r"
        "1234567890123\n"                     // one past
        "{\"id\":\"x\",\"p\":\"long text\"}\n"  // far past: only its id is kept
        "[\"no id\",\"long\"]\n"
        "last";                               // no ending
    // With a limit of 12, "123456789012\r" still fits, so the "\r" is not counted, while 13 bytes
    // already make a line too long.
    const std::vector<InputLine> expected = {
        text("{\"id\":1}"), text(""), text("  \t"), text("123456789012"), tooLong(std::nullopt),
        tooLong(boost::json::value("x")), tooLong(std::nullopt), text("last"),
    };
    // Cuts run from 0 to the full size, so an empty first or second piece is covered too.
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string_view bytes = input;
        EXPECT_EQ(split({bytes.substr(0, cut), bytes.substr(cut)}, 12), expected);
    }
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at < input.size(); ++at) bytes.push_back(std::string_view(input).substr(at, 1));
    EXPECT_EQ(split(bytes, 12), expected);
}

TEST(LineSplitterTest, GivesNoLineAfterAFinalLineFeedAndNoneForNoInput) {
    EXPECT_EQ(split({"a\n"}, 10), std::vector<InputLine>{text("a")});
    EXPECT_EQ(split({""}, 10), std::vector<InputLine>{});
    EXPECT_EQ(split({"12345678901234567890"}, 10), std::vector<InputLine>{tooLong(std::nullopt)});
}

}  // namespace
}  // namespace inkwarden
