#include "relay/client_name_header.hpp"

#include <gtest/gtest.h>

namespace inkwarden {
namespace {

TEST(ClientNameHeaderTest, PercentEncodesAllButLettersMarksAndNumbers) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"Claude Code", "Claude%20Code"},
        {"Zed Édition", "Zed%20Édition"},
        {"日本語クライアント", "日本語クライアント"},
        {"e\xCC\x81", "e\xCC\x81"},                  // a combining mark stays
        {"٣½x2", "٣½x2"},                             // numbers of any kind stay
        {"a-b_c.d/e", "a%2Db%5Fc%2Ed%2Fe"},           // no unreserved set: only letters, marks, numbers
        {"😀", "%F0%9F%98%80"},                       // a symbol, every UTF-8 byte
        {"100%", "100%25"},
        {"\xFF" "a", "%FFa"},                         // no UTF-8: the byte itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(percentEncodedName(c.input), c.expected);
    }
}

}  // namespace
}  // namespace inkwarden
