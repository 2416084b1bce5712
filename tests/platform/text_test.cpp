/*
 * Checks two text helpers: describeDouble writes a double in the shortest digits that read back to
 * it, keeping ".0" on whole values and switching to exponent form below 0.0001 and for whole
 * values from 2^53 up, while equalsIgnoringCase and asciiLowercased fold only the ASCII letters A
 * to Z.
 */
#include "platform/text.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

TEST(TextTest, DescribesDoubles) {
    struct Case {
        double input;
        const char* expected;
    };
    // 0.0001 is still written plainly but 0.00001 takes an exponent; 2^53 - 1 is the largest whole
    // value written in full, and 2^53 is the first in exponent form, like 1e16.
    const Case cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {3.14, "3.14"},
        {-2.5, "-2.5"},
        {100.0, "100.0"},
        {0.30000000000000004, "0.30000000000000004"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-0.000015, "-1.5e-05"},
        {1e15, "1000000000000000.0"},
        {9007199254740991.0, "9007199254740991.0"},
        {9007199254740992.0, "9.007199254740992e+15"},
        {1e16, "1e+16"},
        {-1e16, "-1e+16"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::nan(""), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(platform::describeDouble(c.input), c.expected);
    }
}

TEST(TextTest, ComparesAndLowersASCIILettersOnly) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    const Case cases[] = {
        {"Content-Length", "content-length", true},
        {"TEXT/EVENT-STREAM", "text/event-stream", true},
        {"", "", true},
        {"Bearer", "Bearer ", false},
        {"a", "b", false},
        // '@' and '`' sit next to the letters: no case of each other.
        {"@", "`", false},
        {"[", "{", false},
        // Bytes past ASCII are compared as they are, whatever the locale says of them.
        {"\xC9", "\xE9", false},
        {"caf\xC3\xA9", "CAF\xC3\xA9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(platform::equalsIgnoringCase(c.a, c.b), c.equal);
        // Each pair is checked in both orders, so the comparison must come out the same either
        // way.
        EXPECT_EQ(platform::equalsIgnoringCase(c.b, c.a), c.equal);
    }
    // Only the capitals change: '@', '[', ']' and the byte past ASCII stay as they are.
    EXPECT_EQ(platform::asciiLowercased("MiXeD-Case_Z@[\xC9]"), "mixed-case_z@[\xC9]");
}

}  // namespace
