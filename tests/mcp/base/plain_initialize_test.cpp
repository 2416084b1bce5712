/*
 * Checks that detail::plainInitialize, which reads an initialize request straight from raw text,
 * either declines or returns exactly what the longer path returns. That longer path parses the
 * text into a Value, reads the envelope with plainRequest, checks the method against
 * Initialize::name, and decodes the params with parametersFromValue. Each case pairs a text with
 * whether the direct reader must accept it. Accepted texts are compared with the longer path's
 * result. Declined texts are only checked to be declined, because the longer path may still read
 * some of them.
 */
#include "mcp/base/detail/plain_initialize.hpp"

#include "mcp/base/detail/envelope_coding.hpp"
#include "mcp/base/detail/plain_envelope.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mcp {
namespace {

/// The request as a server reads it from its parsed body.
std::optional<detail::PlainInitialize> throughValue(const std::string& text) {
    // Any failure on the longer path, whether parse, envelope or parameter decoding, becomes
    // nullopt, so the test compares plain optionals.
    try {
        auto request = detail::plainRequest(Value::fromJSONText(text));
        // An envelope plainRequest declines, such as a null or fractional id, and a request for
        // any other method both end here with nothing.
        if (!request || request->method != Initialize::name) return std::nullopt;
        return detail::PlainInitialize{request->id,
                                       detail::parametersFromValue<Initialize::Parameters>(request->params)};
    } catch (...) {
        return std::nullopt;
    }
}

// The id and params are spliced in as raw JSON, so the caller passes them already encoded. "1"
// gives a numeric id, R"("a\/b")" a string id with an escaped slash, and "null" or "[]" give
// params that are not an object.
std::string initialize(const std::string& id, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"initialize","params":)" + params + "}";
}

// Read straight from the text, a request gives what its parsed body gives, or nothing so that it
// takes that road.
TEST(PlainInitializeTest, ReadsWhatTheParsedBodyGivesOrNothing) {
    // A bare fragment with no braces: cases put it after a protocolVersion member and close the
    // object with "}".
    const std::string kClient = R"("capabilities":{},"clientInfo":{"name":"c","version":"1"})";
    struct Case {
        std::string text;
        // Whether plainInitialize itself must accept the text.
        bool direct;  // read here
    };
    // Accepted texts vary member order, whitespace around the object, escaped strings, empty
    // params and the most negative 64-bit id. Declined texts include non-integer, null or
    // over-64-bit ids, duplicate keys, null or extra members, batches, and trailing or truncated
    // text.
    const Case cases[] = {
        {initialize("1", R"({"protocolVersion":"2025-06-18",)" + kClient + "}"), true},
        {initialize(R"("a\/b")", R"({"protocolVersion":"2024-11-05",)" + kClient + "}"), true},
        {initialize("-9223372036854775808", R"({"protocolVersion":"1999-01-01",)" + kClient + "}"), true},
        {" \n{ \"params\" : {\"clientInfo\":{\"version\":\"1\",\"name\":\"c\"},\"protocolVersion\":\"x\"},"
         "\"method\":\"initialize\",\"id\":0,\"jsonrpc\":\"2.0\"}\t",
         true},
        {initialize("2", R"({"clientInfo":{"name":"\u00e9","version":"1","title":"T","description":"D","websiteUrl":"https://e.x"}})"),
         true},
        {initialize("3", "{}"), true},
        {initialize("4", R"({"protocolVersion":""})"), true},
        // Shapes left to the long road: it reads some and refuses others.
        {initialize("5", R"({"protocolVersion":"2025-06-18","capabilities":{"roots":{"listChanged":true}}})"), false},
        {initialize("6", R"({"protocolVersion":null,)" + kClient + "}"), false},
        {initialize("7", R"({"protocolVersion":7,)" + kClient + "}"), false},
        {initialize("8", R"({"clientInfo":{"name":"c","version":"1","title":null}})"), false},
        {initialize("9", R"({"clientInfo":{"name":"c","version":"1","icons":[]}})"), false},
        {initialize("10", R"({"clientInfo":{"name":"c"}})"), false},
        {initialize("11", R"({"clientInfo":{"name":"c","version":1}})"), false},
        {initialize("12", R"({"clientInfo":[]})"), false},
        {initialize("13", R"({"protocolVersion":"a","protocolVersion":"b"})"), false},
        {initialize("14", R"({"protocolVersion":"data:,x"})"), false},
        {initialize("15", R"({"_meta":{}})"), false},
        {initialize("16", "null"), false},
        {initialize("17", "[]"), false},
        {initialize("2.0", "{}"), false},
        {initialize("1.5", "{}"), false},
        {initialize("9223372036854775808", "{}"), false},
        {initialize("null", "{}"), false},
        {initialize(R"("data:,1")", "{}"), false},
        {R"({"jsonrpc":"2.0","id":18,"method":"initialize"})", false},
        {R"({"jsonrpc":"2.0","id":19,"method":"initialize","params":{},"id":20})", false},
        {R"({"jsonrpc":"2.0","id":21,"method":"initialize","params":{},"result":{}})", false},
        {R"({"jsonrpc":"1.0","id":22,"method":"initialize","params":{}})", false},
        {R"({"jsonrpc":"2.0","method":"initialize","params":{}})", false},
        {R"({"jsonrpc":"2.0","id":23,"method":"tools/list","params":{}})", false},
        {R"([{"jsonrpc":"2.0","id":24,"method":"initialize","params":{}}])", false},
        {R"({"jsonrpc":"2.0","id":25,"method":"initialize","params":{}} {})", false},
        {R"({"jsonrpc":"2.0","id":26,"method":"initialize","params":{})", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The direct reader works on the raw text, with no Value built first.
        auto direct = detail::plainInitialize(c.text);
        EXPECT_EQ(direct.has_value(), c.direct);
        if (direct) {
            // Only accepted texts are compared, so this equality is what ties the direct reader to
            // the longer path.
            EXPECT_EQ(direct, throughValue(c.text));
        }
    }
}

}  // namespace
}  // namespace mcp
