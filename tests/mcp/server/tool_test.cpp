/*
 * Checks how the tool types are written to and read from JSON: Tool with its annotations, the
 * Tool::Content cases, the tools/list and tools/call parameters and results, and the list-changed
 * notification. Most cases write a value with inOrder and compare the exact text, then read that
 * text back and expect an equal value, so member order and omission of absent members are both
 * pinned. decodeFailure checks the DecodingError description that malformed input produces.
 */
#include "mcp/methods/tool.hpp"

#include "mcp/methods/call_tool.hpp"
#include "mcp/methods/list_tools.hpp"
#include "mcp/methods/tool_list_changed_notification.hpp"
#include "platform/json/decoding_error.hpp"
#include "server_harness.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mcp::test {
namespace {

using platform::json::DecodingError;

// The text of `value` written in member order (as an insertion-order encoder would).
template <class T>
std::string inOrder(const T& value) {
    return platform::json::write(value.toJSON(), {.escapeSlashes = false});
}

// The description of the DecodingError that reading `text` as a T throws, or "decoded".
template <class T>
std::string decodeFailure(std::string_view text) {
    // The decoded value is discarded: only whether decoding throws, and with what description,
    // matters. Other exception types propagate and fail the test.
    try {
        T::fromJSON(json(text));
    } catch (const DecodingError& e) {
        return e.description;
    }
    return "decoded";
}

Tool sampleTool() {
    // A minimal tool with only a name and an input schema, so optional members are left unset.
    return Tool("sign", std::nullopt, std::nullopt, Value::object({{"type", "object"}}));
}

TEST(ToolTest, WritesTheDescriptionAndAnnotationsOnlyWhenSet) {
    struct Case {
        const char* name;
        std::function<Tool()> make;
        std::string written;
    };
    const Case cases[] = {
        {"Bare", sampleTool, R"({"name":"sign","inputSchema":{"type":"object"}})"},
        {"Everything",
         [] {
             // Per the expected text, the arguments are name, title, description, inputSchema,
             // annotations (title "Signer", readOnlyHint true), outputSchema, icons and _meta.
             Tool tool("sign", "Sign", "Signs a PDF", Value::object({}), Tool::Annotations("Signer", true),
                       Value::object({{"type", "object"}}), std::vector<Icon>{Icon{"https://x/i.png"}},
                       Metadata(Value::Object{{"k", 1}}));
             return tool;
         },
         R"({"name":"sign","title":"Sign","description":"Signs a PDF","inputSchema":{},"outputSchema":{"type":"object"},)"
         R"("annotations":{"title":"Signer","readOnlyHint":true},"icons":[{"src":"https://x/i.png"}],"_meta":{"k":1}})"},
        {"OnlyAFalseHint",
         [] {
             auto tool = sampleTool();
             // A hint set to false is a value, so the annotations object must be written even
             // though nothing else in it is set.
             tool.annotations.readOnlyHint = false;
             return tool;
         },
         R"({"name":"sign","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":false}})"},
        {"AllHintsInMemberOrder",
         [] {
             auto tool = sampleTool();
             // Per the expected text, the hints after the title are readOnly, destructive,
             // idempotent and openWorld; they are written alphabetically regardless of argument
             // order.
             tool.annotations = Tool::Annotations(std::nullopt, true, false, true, false);
             return tool;
         },
         R"({"name":"sign","inputSchema":{"type":"object"},)"
         R"("annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tool = c.make();
        EXPECT_EQ(inOrder(tool), c.written);
        // Reading the written text must give back an equal tool, which makes each case a round
        // trip.
        EXPECT_EQ(Tool::fromJSON(json(c.written)), tool);
    }
}

TEST(ToolTest, ReadsMissingOrNullMembersAsAbsent) {
    // Null members read as absent, and the unknown "x" is ignored. A null inputSchema is accepted
    // as a null Value, whereas a missing one fails below.
    auto tool = Tool::fromJSON(json(R"({"name":"t","inputSchema":null,"description":null,"annotations":null,"x":1})"));
    EXPECT_EQ(tool.description, std::nullopt);
    EXPECT_TRUE(tool.annotations.isEmpty());
    EXPECT_EQ(tool.annotations, Tool::Annotations(nullptr));
    EXPECT_TRUE(tool.inputSchema.isNull());
    EXPECT_EQ(decodeFailure<Tool>(R"({"name":"t"})"), R"(No value associated with key "inputSchema".)");
    // A tool without a name must not decode.
    EXPECT_NE(decodeFailure<Tool>(R"({"inputSchema":{}})"), "decoded");
    // A hint of the wrong JSON type fails rather than being read as absent.
    EXPECT_NE(decodeFailure<Tool>(R"({"name":"t","inputSchema":{},"annotations":{"readOnlyHint":"yes"}})"), "decoded");
}

TEST(ToolTest, AFalseHintIsNotAnAbsentOne) {
    auto absent = sampleTool();
    auto falseHint = sampleTool();
    // Setting one hint to false makes the tool differ from one whose hints are all absent.
    falseHint.annotations.destructiveHint = false;
    EXPECT_NE(absent, falseHint);
    EXPECT_FALSE(falseHint.annotations.isEmpty());
    // A title alone is enough to make the annotations non-empty.
    EXPECT_FALSE(Tool::Annotations("only a title").isEmpty());
}

TEST(ToolContentTest, WritesEachCaseWithItsTagAndReadsItBack) {
    Resource::Annotations annotations;
    annotations.audience = std::vector{Resource::Annotations::Audience::user};
    struct Case {
        const char* name;
        Tool::Content content;
        std::string written;
    };
    const Case cases[] = {
        {"Text", Tool::Content::text("hi"), R"({"type":"text","text":"hi"})"},
        {"TextWithMeta", Tool::Content::text("hi", Metadata(Value::Object{{"a", 1}})),
         R"({"type":"text","text":"hi","_meta":{"a":1}})"},
        {"Image", Tool::Content::image("iVBO", "image/png"), R"({"type":"image","data":"iVBO","mimeType":"image/png"})"},
        {"Audio", Tool::Content::audio("UklG", "audio/wav"), R"({"type":"audio","data":"UklG","mimeType":"audio/wav"})"},
        {"Resource",
         Tool::Content::Resource{Resource::Content::text_("body", "file:///a.txt"), annotations, std::nullopt},
         R"({"type":"resource","resource":{"uri":"file:///a.txt","text":"body"},"annotations":{"audience":["user"]}})"},
        {"ResourceLink", Tool::Content::ResourceLink{"file:///b", "b", std::nullopt, "B", "text/plain", std::nullopt},
         R"({"type":"resource_link","uri":"file:///b","name":"b","description":"B","mimeType":"text/plain"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inOrder(c.content), c.written);
        EXPECT_EQ(Tool::Content::fromJSON(json(c.written)), c.content);
    }
}

TEST(ToolContentTest, RefusesUnknownTagsAndIncompleteBlocks) {
    struct Case {
        const char* name;
        std::string text;
        std::string failure;
    };
    const Case cases[] = {
        {"UnknownTag", R"({"type":"video","data":"x"})", "Unknown tool content type"},
        {"TagInOtherCase", R"({"type":"Text","text":"x"})", "Unknown tool content type"},
        {"NoTag", R"({"text":"x"})", R"(No value associated with key "type".)"},
        {"ImageWithoutMimeType", R"({"type":"image","data":"x"})", R"(No value associated with key "mimeType".)"},
        {"LinkWithoutName", R"({"type":"resource_link","uri":"u"})", R"(No value associated with key "name".)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeFailure<Tool::Content>(c.text), c.failure);
    }
    try {
        Tool::Content::fromJSON(json(R"({"type":"video"})"));
    } catch (const DecodingError& e) {
        // An unknown tag is reported as corrupted data at the "type" key.
        EXPECT_EQ(e.kind, DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(e.codingPath, std::vector<std::string>{"type"});
    }
}

TEST(ToolContentTest, AResourceLinkDropsMeta) {
    auto link = Tool::Content::fromJSON(json(R"({"type":"resource_link","uri":"u","name":"n","_meta":{"a":1}})"));
    // _meta is accepted when reading a resource link but is not written back.
    EXPECT_EQ(inOrder(link), R"({"type":"resource_link","uri":"u","name":"n"})");
}

TEST(ListToolsTest, ParametersMayBeLeftOut) {
    // No params, null params and an empty object must all read as default parameters.
    for (const char* params : {"", R"(,"params":null)", R"(,"params":{})"}) {
        SCOPED_TRACE(params);
        auto request = Request<ListTools>::fromJSON(json(R"({"jsonrpc":"2.0","id":1,"method":"tools/list")" +
                                                         std::string(params) + "}"));
        EXPECT_EQ(request.params, ListTools::Parameters());
    }
    auto paged = Request<ListTools>::fromJSON(json(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"c"}})"));
    EXPECT_EQ(paged.params, ListTools::Parameters("c"));
    // A numeric cursor must not be reported with the generic "Invalid params field" message.
    EXPECT_NE(decodeFailure<Request<ListTools>>(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":3}})"),
              "Invalid params field");
}

TEST(ListToolsTest, ResultAlwaysWritesItsTools) {
    // The tools array is written even when empty; an empty Metadata is written as {}.
    EXPECT_EQ(inOrder(ListTools::Result{}), R"({"tools":[]})");
    ListTools::Result result{{sampleTool()}, "next", Metadata()};
    EXPECT_EQ(inOrder(result),
              R"({"tools":[{"name":"sign","inputSchema":{"type":"object"}}],"nextCursor":"next","_meta":{}})");
    EXPECT_EQ(ListTools::Result::fromJSON(json(inOrder(result))), result);
    // A result without "tools" fails naming that key.
    EXPECT_EQ(decodeFailure<ListTools::Result>("{}"), R"(No value associated with key "tools".)");
}

TEST(CallToolTest, ParametersAreRequiredButArgumentsAreNot) {
    // A missing params member and a params object without a name produce different messages.
    EXPECT_EQ(decodeFailure<Request<CallTool>>(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})"),
              "Missing required params field");
    EXPECT_EQ(decodeFailure<Request<CallTool>>(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"arguments":{}}})"),
              "Invalid params field");
    auto request = Request<CallTool>::fromJSON(json(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"sign"}})"));
    EXPECT_EQ(request.params.name, "sign");
    EXPECT_EQ(request.params.arguments, std::nullopt);

    CallTool::Parameters full("sign", std::map<std::string, Value>{{"page", 2}}, Metadata(Value::Object{{"progressToken", "p"}}));
    // _meta comes first, then name and arguments.
    EXPECT_EQ(inOrder(full), R"({"_meta":{"progressToken":"p"},"name":"sign","arguments":{"page":2}})");
    EXPECT_EQ(CallTool::Parameters::fromJSON(json(inOrder(full))), full);
}

TEST(CallToolTest, ParametersReadEveryShapeTheProtocolAllows) {
    struct Case {
        const char* name;
        std::string params;
        std::optional<ProgressToken> token;
        std::optional<std::map<std::string, Value>> arguments;
    };
    const std::map<std::string, Value> page{{"page", 2}};
    const Case cases[] = {
        {"TextToken", R"({"name":"sign","_meta":{"progressToken":"p-1"}})", ProgressToken::string("p-1"), std::nullopt},
        {"NumberTokenAndOtherMeta",
         R"({"name":"sign","arguments":{"page":2},"_meta":{"progressToken":7,"io.example/trace":{"id":[1,2]}}})",
         ProgressToken::integer(7), page},
        {"TaskRequested", R"({"name":"sign","arguments":{"page":2},"task":{"ttl":60000}})", std::nullopt, page},
        {"UnknownMembers", R"({"name":"sign","arguments":{},"extra":[true],"_meta":{}})", std::nullopt,
         std::map<std::string, Value>{}},
        {"NullArgumentsAndMeta", R"({"name":"sign","arguments":null,"_meta":null})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto typed = CallTool::Parameters::fromJSON(json(c.params));
        EXPECT_EQ(typed.name, "sign");
        // The token is read from _meta when _meta is present, and compares as nullopt otherwise.
        EXPECT_EQ(typed.meta ? typed.meta->progressToken() : std::nullopt, c.token);
        EXPECT_EQ(typed.arguments, c.arguments);
        // The server reads them from the erased request's Value, to the same outcome.
        EXPECT_EQ(CallTool::Parameters::fromValue(Value::fromJSON(json(c.params))), typed);
    }
}

// A small user type with its own toJSON and fromJSON, used as structuredContent in results.
struct Signed {
    std::string path;
    int pages;
    // The written results show pages before path, so structured content is not written in this
    // insertion order.
    boost::json::value toJSON() const { return boost::json::object{{"path", path}, {"pages", pages}}; }
    static Signed fromJSON(const boost::json::value& json) {
        const auto& object = platform::json::asObject(json);
        return {platform::json::required<std::string>(object, "path"), platform::json::required<int>(object, "pages")};
    }
};

TEST(CallToolTest, ResultKeepsFalseAndStructuredContentApart) {
    struct Case {
        const char* name;
        CallTool::Result result;
        std::string written;
    };
    const Case cases[] = {
        {"Empty", CallTool::Result({}), R"({"content":[]})"},
        {"IsErrorFalse", CallTool::Result({Tool::Content::text("ok")}, std::nullopt, false),
         R"({"content":[{"type":"text","text":"ok"}],"isError":false})"},
        {"IsErrorTrue", CallTool::Result({Tool::Content::text("no")}, std::nullopt, true),
         R"({"content":[{"type":"text","text":"no"}],"isError":true})"},
        {"Structured", CallTool::Result({}, Signed{"/tmp/a.pdf", 2}),
         R"({"content":[],"structuredContent":{"pages":2,"path":"/tmp/a.pdf"}})"},
        {"StructuredKeepsContent", CallTool::Result({Tool::Content::text("t")}, Signed{"p", 1}, false, Metadata()),
         R"({"content":[{"type":"text","text":"t"}],"structuredContent":{"pages":1,"path":"p"},"isError":false,"_meta":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inOrder(c.result), c.written);
        EXPECT_EQ(CallTool::Result::fromJSON(json(c.written)), c.result);
    }
    // An explicit isError false is kept apart from an absent isError and is unequal to it.
    EXPECT_NE(CallTool::Result({}, std::nullopt, false), CallTool::Result({}));
    // content is required even when isError is present.
    EXPECT_EQ(decodeFailure<CallTool::Result>(R"({"isError":true})"), R"(No value associated with key "content".)");
}

TEST(ToolListChangedNotificationTest, IsWrittenWithoutParams) {
    // message() frames the notification with jsonrpc and method only, without a params member.
    EXPECT_EQ(inOrder(ToolListChangedNotification::message()),
              R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
    EXPECT_EQ(inOrder(ToolListChangedNotification{}), "{}");
    // Any object, including unknown members, reads back as the member-less notification.
    EXPECT_EQ(ToolListChangedNotification::fromJSON(json(R"({"anything":1})")), ToolListChangedNotification{});
}

}  // namespace
}  // namespace mcp::test
