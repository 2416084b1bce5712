/*
 * Checks what RelayedLine::read takes from a single client line. From initialize requests only, it
 * takes the client's name. From any JSON object, it takes the id, the method and the request a
 * cancellation names. A line that is not one JSON object yields none of these.
 */
#include "relay/relayed_line.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace inkwarden {
namespace {

TEST(RelayedLineTest, ReadsTheClientNameOnlyFromInitializeRequests) {
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> expected;
    };
    // A single letter followed by 2000 copies of one combining mark; the expected name keeps only
    // the "P" before it, so the letter and its marks are dropped whole rather than cut inside.
    std::string accents = "i";
    for (int i = 0; i < 2000; ++i) accents += "\xCC\x81";
    // The title wins when it is a string; otherwise the name is used, and with no string at all
    // there is no client name. A 5000-byte name is cut to its first 4096 bytes.
    const Case cases[] = {
        {"TitleFirst", R"({"method":"initialize","params":{"clientInfo":{"name":"n","title":"T"}}})", "T"},
        {"NullTitle", R"({"method":"initialize","params":{"clientInfo":{"name":"n","title":null}}})", "n"},
        {"NumberTitle", R"({"method":"initialize","params":{"clientInfo":{"name":"n","title":3}}})", "n"},
        {"NoStrings", R"({"method":"initialize","params":{"clientInfo":{"name":1}}})", std::nullopt},
        {"OtherMethod", R"({"method":"ping","params":{"clientInfo":{"name":"n"}}})", std::nullopt},
        {"NoObject", R"(["initialize"])", std::nullopt},
        {"NoJSON", "initialize", std::nullopt},
        // Cut as the application cuts it, so the header carries no more than it shows.
        {"LongName", R"({"method":"initialize","params":{"clientInfo":{"name":")" + std::string(5000, 'n') + R"("}}})",
         std::string(4096, 'n')},
        {"PileOfAccents", R"({"method":"initialize","params":{"clientInfo":{"name":"P)" + accents + R"("}}})", "P"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RelayedLine::read(c.line).clientName, c.expected);
    }
}

TEST(RelayedLineTest, TakesTheIdOfAnyTypeTheMethodAndTheRequestACancellationNames) {
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> id;  // as JSON text
        std::optional<std::string> method;
        std::optional<std::string> cancels;  // the key of the named request
    };
    // Ids and cancelled request ids are compared as JSON text from idKey, so a number 5 and a
    // string "5" stay distinct keys, and "a/b" appears with its slash escaped. A method that is
    // not a string is not taken, and a batch array yields nothing.
    const Case cases[] = {
        {"Number", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", "7", "ping", std::nullopt},
        {"String", R"({"id":"a/b"})", R"("a\/b")", std::nullopt, std::nullopt},
        {"Null", R"({"id":null,"method":"tools/call"})", "null", "tools/call", std::nullopt},
        {"Absent", R"({"method":"notifications/initialized"})", std::nullopt, "notifications/initialized", std::nullopt},
        {"MethodNoString", R"({"id":1,"method":["tools/call"]})", "1", std::nullopt, std::nullopt},
        {"Batch", R"([{"id":1,"method":"tools/call"}])", std::nullopt, std::nullopt, std::nullopt},
        {"NoJSON", "id: 1", std::nullopt, std::nullopt, std::nullopt},
        {"CancelsNumber", R"({"method":"notifications/cancelled","params":{"requestId":5}})", std::nullopt,
         "notifications/cancelled", "5"},
        {"CancelsString", R"({"method":"notifications/cancelled","params":{"requestId":"5"}})", std::nullopt,
         "notifications/cancelled", R"("5")"},
        {"CancelsNothing", R"({"method":"notifications/cancelled","params":{}})", std::nullopt, "notifications/cancelled",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto facts = RelayedLine::read(c.line);
        EXPECT_EQ(facts.id ? std::optional(idKey(*facts.id)) : std::nullopt, c.id);
        EXPECT_EQ(facts.method, c.method);
        EXPECT_EQ(facts.cancels, c.cancels);
    }
}

}  // namespace
}  // namespace inkwarden
