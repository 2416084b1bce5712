/*
 * Checks decoding and writing of prompts, prompt messages, and the prompt list and get requests,
 * results and notification. Each check compares what reencode returns, either the JSON written
 * back or the kind of decoding error. The cases show that prompts are written in member order
 * whatever the input order, that unknown keys are dropped, and that list requests may leave out
 * their parameters while get requests may not.
 */
#include "mcp/methods/prompt.hpp"

#include "mcp/methods/prompt_methods.hpp"
#include "support/coding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mcp {
namespace {

using platform::json::parse;
using testing_support::reencode;
using testing_support::written;

TEST(PromptTest, ReadsAndWritesPromptsInMemberOrder) {
    struct Case {
        const char* name;
        std::string_view json;
        std::string written;
    };
    // The unknown "extra" key is dropped. For an argument, "required": false is kept but
    // "required": null is left out.
    const Case cases[] = {
        {"NameOnly", R"({"name":"greet","extra":1})", R"({"name":"greet"})"},
        {"Full",
         R"({"_meta":{"a":1},"icons":[],"arguments":[{"required":false,"name":"who"},{"name":"tone","required":null,"title":"Tone"}],"description":"d","title":"Greet","name":"greet"})",
         R"({"name":"greet","title":"Greet","description":"d","arguments":[{"name":"who","required":false},{"name":"tone","title":"Tone"}],"icons":[],"_meta":{"a":1}})"},
        {"ArgumentWithoutName", R"({"name":"p","arguments":[{"title":"x"}]})", "keyNotFound"},
        {"RequiredNotBool", R"({"name":"p","arguments":[{"name":"a","required":"yes"}]})", "typeMismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reencode<Prompt>(c.json), c.written);
    }
    // An argument with required explicitly false differs from one built from the name alone.
    EXPECT_NE((Prompt::Argument{"a", std::nullopt, std::nullopt, false}), Prompt::Argument{"a"});
}

TEST(PromptTest, MessagesHaveARoleAndOneBlock) {
    EXPECT_EQ(reencode<Prompt::Message>(R"({"content":{"type":"text","text":"hi"},"role":"assistant"})"),
              R"({"role":"assistant","content":{"type":"text","text":"hi"}})");
    // Role accepts only user and assistant.
    EXPECT_EQ(reencode<Prompt::Message>(R"({"content":{"type":"text","text":"hi"},"role":"system"})"),
              "dataCorrupted: Cannot initialize Role from invalid String value system");
    EXPECT_EQ(reencode<Prompt::Message>(R"({"content":{"type":"tool_use"},"role":"user"})"),
              "dataCorrupted: Unknown content type");
    // The user and assistant helpers wrap the string in a single text block. They differ only in
    // role, and that is enough to make them unequal.
    auto user = Prompt::Message::user("hi");
    auto assistant = Prompt::Message::assistant("hi");
    EXPECT_EQ(written(user.toJSON()), R"({"role":"user","content":{"type":"text","text":"hi"}})");
    EXPECT_EQ(written(assistant.toJSON()), R"({"role":"assistant","content":{"type":"text","text":"hi"}})");
    EXPECT_NE(user, assistant);
}

TEST(PromptMethodsTest, ListParametersMayBeLeftOutAndGetParametersMayNot) {
    // Absent params, null params and an empty params object all decode to the default cursor
    // parameters.
    for (const char* params : {"", R"(,"params":null)", R"(,"params":{})"}) {
        SCOPED_TRACE(params);
        auto request = Request<ListPrompts>::fromJSON(
            parse(R"({"jsonrpc":"2.0","id":1,"method":"prompts/list")" + std::string(params) + "}"));
        EXPECT_EQ(request.params, CursorParameters());
    }
    auto get = [](std::string params) {
        return reencode<Request<GetPrompt>>(R"({"jsonrpc":"2.0","id":"a","method":"prompts/get")" + params + "}");
    };
    EXPECT_EQ(get(""), "dataCorrupted: Missing required params field");
    // A non-string argument value is reported as an invalid params field rather than a type
    // mismatch.
    EXPECT_EQ(get(R"(,"params":{"name":"p","arguments":{"n":1}})"), "dataCorrupted: Invalid params field");
    // The arguments come back written in key order, a before b, whatever their input order.
    EXPECT_EQ(get(R"(,"params":{"arguments":{"b":"2","a":"1"},"name":"p"})"),
              R"({"jsonrpc":"2.0","id":"a","method":"prompts/get","params":{"name":"p","arguments":{"a":"1","b":"2"}}})");
}

TEST(PromptMethodsTest, ResultsCarryWhatTheHandlerGave) {
    // An empty nextCursor is kept, not dropped.
    EXPECT_EQ(reencode<ListPrompts::Result>(R"({"prompts":[],"nextCursor":""})"), R"({"prompts":[],"nextCursor":""})");
    EXPECT_EQ(reencode<ListPrompts::Result>(R"({"nextCursor":"x"})"), "keyNotFound");
    // The description is written before messages, and messages are required.
    EXPECT_EQ(reencode<GetPrompt::Result>(R"({"messages":[],"description":"d"})"), R"({"description":"d","messages":[]})");
    EXPECT_EQ(reencode<GetPrompt::Result>(R"({"description":"d"})"), "keyNotFound");
    EXPECT_EQ(reencode<GetPrompt::Result>(R"({"messages":[{"role":"user","content":{"type":"x"}}]})"),
              "dataCorrupted: Unknown content type");
    // A notification with no parameters is written with no params member at all.
    EXPECT_EQ(written(PromptListChangedNotification::message().toJSON()),
              R"({"jsonrpc":"2.0","method":"notifications/prompts/list_changed"})");
}

}  // namespace
}  // namespace mcp
