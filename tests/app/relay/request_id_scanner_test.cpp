/*
 * Checks that RequestIdScanner finds the top-level id, or none, when a message arrives in two
 * pieces cut at every byte, comparing the id's serialized JSON text.
 */
#include "relay/request_id_scanner.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace inkwarden {
namespace {

std::optional<std::string> idText(const RequestIdScanner& scanner) {
    if (!scanner.id()) return std::nullopt;
    // Serializing makes ids of any type comparable as text: the case id -12.5e1 is expected as
    // "-1.25E2", and a string id keeps its quotes.
    return boost::json::serialize(*scanner.id());
}

TEST(RequestIdScannerTest, FindsTheTopLevelIdInTextCutAtEveryByte) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"First", R"({"id":9,"method":"tools/call","params":{"name":"xxxxxxxx"}})", "9"},
        {"AfterNestedIds", R"({"params":{"id":1,"a":[{"id":2}]},"idx":3,"i":4,"id":"late"})", R"("late")"},
        {"Null", R"({"jsonrpc":"2.0","id":null})", "null"},
        {"Negative", R"({"id":-12.5e1})", "-1.25E2"},
        {"ArrayId", R"({"id":[1,2]})", "[]"},
        {"NoId", R"({"method":"notifications/x","params":{"id":3}})", std::nullopt},
        {"Batch", R"([{"id":1}])", std::nullopt},
        {"CutShort", R"({"jsonrpc":"2.0","id":"abc","params":{"text":"never end)", R"("abc")"},
        {"BrokenAfterTheId", R"({"id":5,"x":nonsense})", "5"},
    };
    for (const auto& c : cases) {
        // The cut runs from 0 through the full size, so the runs where the first or the second
        // feed is empty are covered too.
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            RequestIdScanner scanner;
            scanner.feed(std::string_view(c.text).substr(0, cut));
            scanner.feed(std::string_view(c.text).substr(cut));
            // The cut lands inside keys, numbers and strings alike, so the scanner must carry
            // partial tokens across feeds.
            EXPECT_EQ(idText(scanner), c.id);
        }
    }
}

}  // namespace
}  // namespace inkwarden
