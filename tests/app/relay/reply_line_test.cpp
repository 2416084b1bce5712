/*
 * Checks the helpers the relay applies to answers. singleLine joins a reply onto one line, and
 * isJsonMessage decides whether a body is a message. withRequestId fills in the id of an error
 * that carries null. negotiatedVersion reads the protocol version from a result, and errorReply
 * writes the relay's own errors.
 */
#include "relay/reply_line.hpp"

#include <gtest/gtest.h>

namespace inkwarden {
namespace {

TEST(ReplyLineTest, JoinsAReplyIntoOneLineKeepingItsNumbersAndTexts) {
    struct Case {
        const char* name;
        std::string body;
        std::string line;
    };
    // A multi-line body is written anew on one line, with numbers kept as their text, 1.0 and
    // 1e-400 included, and escaped slashes coming out plain. A body already on one line, or one
    // that is not JSON, is returned byte for byte, so its "\/" and spaces stay.
    const Case cases[] = {
        {"PrettyPrinted",
         "{\n  \"id\" : 1,\n  \"result\" : {\n    \"big\" : 123456789012345678901234567890,\n    \"one\" : 1.0,\n"
         "    \"small\" : 1e-400,\n    \"text\" : \"a\\nb \\t c\",\n    \"url\" : \"http:\\/\\/x\\/y\",\n"
         "    \"quote\" : \"\\\" \\\\/ \"\n  }\n}\n",
         R"({"id":1,"result":{"big":123456789012345678901234567890,"one":1.0,"small":1e-400,"text":"a\nb \t c",)"
         R"("url":"http://x/y","quote":"\" \\/ "}})"},
        {"CompactKeptAsItIs", R"({"id":1,"result":{"url":"http:\/\/x", "one": 1.0}})",
         R"({"id":1,"result":{"url":"http:\/\/x", "one": 1.0}})"},
        {"NoJSONKeptAsItIs", "not\njson", "not\njson"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(singleLine(c.body), c.line);
    }
}

TEST(ReplyLineTest, TakesOnlyAJsonObjectOrArrayForAMessage) {
    struct Case {
        const char* body;
        bool message;
    };
    // Only one whole object or array, with whitespace around it, counts. Two objects in a row, an
    // unclosed object, a bare value, an empty body and bytes that are not UTF-8 do not.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"result":{}})", true},
        {" [{\"id\":1}] \n", true},
        {"{}", true},
        {"<html>\n</html>", false},
        {"Unsupported method", false},
        {R"("text")", false},
        {"42", false},
        {"null", false},
        {R"({"id":1} {"id":2})", false},
        {R"({"id":1)", false},
        {"{\"a\":\"\xFF\"}", false},  // no UTF-8
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(isJsonMessage(c.body), c.message);
    }
}

TEST(ReplyLineTest, GivesAnErrorWithANullIdTheIdOfItsLine) {
    struct Case {
        const char* body;
        std::optional<std::string> rewritten;
    };
    // Only a single error object whose id is null is rewritten, and the result escapes slashes in
    // every string. A numeric id, a result, no id at all and a batch come back as nullopt.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"a/b"},"id":null})",
         R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"a\/b"},"id":"x\/1"})"},
        {R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"m"},"id":3})", std::nullopt},
        {R"({"jsonrpc":"2.0","result":null,"id":null})", std::nullopt},
        {R"({"jsonrpc":"2.0","error":null})", std::nullopt},
        {R"([{"error":{},"id":null}])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(withRequestId(c.body, boost::json::value("x/1")), c.rewritten);
    }
}

TEST(ReplyLineTest, TakesTheProtocolVersionOnlyFromAResultObject) {
    struct Case {
        const char* body;
        std::optional<std::string> version;
    };
    // Only a string at result.protocolVersion is read, and of those only the shape of four, two
    // and two digits joined by dashes passes.
    const Case cases[] = {
        {R"({"id":0,"result":{"protocolVersion":"2025-06-18"}})", "2025-06-18"},
        {R"({"id":0,"result":{"protocolVersion":3}})", std::nullopt},
        {R"({"id":0,"params":{"protocolVersion":"x"}})", std::nullopt},
        {R"({"id":0,"result":"protocolVersion"})", std::nullopt},
        {R"(<p>"protocolVersion"</p>)", std::nullopt},
        // It goes into the head of later requests: only the form of a version, nothing that
        // could end the header line.
        {R"({"id":0,"result":{"protocolVersion":"2099-12-31"}})", "2099-12-31"},
        {R"({"id":0,"result":{"protocolVersion":"2025-06-18\r\nX-Evil: 1"}})", std::nullopt},
        {R"({"id":0,"result":{"protocolVersion":"2025-06-18\n"}})", std::nullopt},
        {R"({"id":0,"result":{"protocolVersion":"2025-06-18 "}})", std::nullopt},
        {R"({"id":0,"result":{"protocolVersion":"2025-6-18"}})", std::nullopt},
        {R"({"id":0,"result":{"protocolVersion":"2025/06/18"}})", std::nullopt},
        {R"({"id":0,"result":{"protocolVersion":"latest"}})", std::nullopt},
        {R"({"id":0,"result":{"protocolVersion":""}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(negotiatedVersion(c.body), c.version);
    }
}

// The relay's own errors put jsonrpc, id and error in that order and escape slashes in both the id
// and the message; a null id is written as null.
TEST(ReplyLineTest, WritesItsOwnErrorsWithTheIdUnchangedAndSlashesEscaped) {
    EXPECT_EQ(errorReply(boost::json::value("a/b"), -32000, "x/y"),
              R"({"jsonrpc":"2.0","id":"a\/b","error":{"code":-32000,"message":"x\/y"}})");
    EXPECT_EQ(errorReply(nullptr, -32600, "m"), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"m"}})");
}

}  // namespace
}  // namespace inkwarden
