/*
 * Checks decoding, writing, equality and hashing for elicitation requests, their schemas and
 * results, and the completion notification. The request parameters are a variant of a form record
 * and a URL record, and the "mode" member picks between them: absent, null or "form" gives a form,
 * "url" gives the URL record. Each case goes through reencode, which returns the JSON written back
 * or the kind of decoding error. For cases that decode, the test also checks which variant was
 * chosen. The records decoded alone follow their own mode rules.
 */
#include "mcp/methods/elicitation.hpp"

#include "support/coding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace mcp {
namespace {

using platform::json::parse;
using testing_support::reencode;
using testing_support::written;
using Parameters = CreateElicitation::Parameters;
using Form = Parameters::FormParameters;
using URL = Parameters::URLParameters;

TEST(ElicitationTest, ModeChoosesTheFormOfTheParameters) {
    const std::string schema = R"("requestedSchema":{"properties":{},"type":"object"})";
    struct Case {
        const char* name;
        std::string json;
        std::string written;
        // Expected index of the decoded variant, checked only for cases that decode.
        int index;  // 0 form, 1 url
    };
    // Without a mode, url and elicitationId are ignored and dropped, so the first case writes back
    // as a plain form. A URL request must carry both url and elicitationId, and its written form
    // leaves out requestedSchema. Mode names are case-sensitive.
    const Case cases[] = {
        {"NoModeIsAFormWithoutMode", R"({"message":"m",)" + schema + R"(,"url":"u","elicitationId":"e"})",
         R"({"message":"m",)" + schema + "}", 0},
        {"NullMode", R"({"message":"m","mode":null,)" + schema + "}", R"({"message":"m",)" + schema + "}", 0},
        {"ExplicitFormKeepsMode", R"({"_meta":{},"mode":"form","message":"m",)" + schema + "}",
         R"({"message":"m","mode":"form",)" + schema + R"(,"_meta":{}})", 0},
        {"Url", R"({"elicitationId":"e1","url":"https://x.test/a?b=c","mode":"url","message":"m",)" + schema + "}",
         R"({"message":"m","mode":"url","url":"https://x.test/a?b=c","elicitationId":"e1"})", 1},
        {"UrlWithoutId", R"({"mode":"url","message":"m","url":"u"})", "keyNotFound", 0},
        {"UrlWithSchemaButNoUrl", R"({"mode":"url","message":"m","elicitationId":"e",)" + schema + "}", "keyNotFound", 0},
        {"FormWithoutSchema", R"({"mode":"form","message":"m"})", "keyNotFound", 0},
        {"UnknownMode", R"({"mode":"URL","message":"m",)" + schema + "}",
         "dataCorrupted: Cannot initialize Mode from invalid String value URL", 0},
        {"NoMessage", "{" + schema + "}", "keyNotFound", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reencode<Parameters>(c.json), c.written);
        // Only successful decodes write back an object starting with "{", so error cases skip the
        // variant check.
        if (c.written.starts_with("{")) {
            EXPECT_EQ(Parameters::fromJSON(parse(c.json)).value.index(), c.index);
        }
    }
}

TEST(ElicitationTest, AbsentAndExplicitFormModesDiffer) {
    Elicitation::RequestSchema schema;
    Parameters absent = Form{"m", std::nullopt, schema};
    Parameters explicitForm = Form{"m", Elicitation::Mode::form, schema};
    // A form with no mode and a form with an explicit form mode are unequal, even though both are
    // forms.
    EXPECT_NE(absent, explicitForm);
    std::unordered_set<Parameters> set{absent, explicitForm, URL("m", "u", "e")};
    // All three values stay in the set because none compares equal to another.
    EXPECT_EQ(set.size(), 3u);
    // The URL record writes mode "url" although none was passed to its constructor.
    EXPECT_EQ(written(URL("m", "u", "e").toJSON()), R"({"message":"m","mode":"url","url":"u","elicitationId":"e"})");
}

TEST(ElicitationTest, RecordsOnTheirOwnHaveTheirOwnModeRules) {
    // The URL record needs a mode but takes either; the form record takes none.
    EXPECT_EQ(reencode<URL>(R"({"message":"m","mode":"form","url":"u","elicitationId":"e"})"),
              R"({"message":"m","mode":"form","url":"u","elicitationId":"e"})");
    // Without a mode the URL record fails with keyNotFound.
    EXPECT_EQ(reencode<URL>(R"({"message":"m","url":"u","elicitationId":"e"})"), "keyNotFound");
    // The form record decoded alone writes no mode.
    EXPECT_EQ(reencode<Form>(R"({"message":"m","requestedSchema":{"properties":{},"type":"object"}})"),
              R"({"message":"m","requestedSchema":{"properties":{},"type":"object"}})");
}

// A schema needs "properties" and "type", and the type must be "object". Names in "required" are
// not checked against the properties. Written order is title, description, properties, required,
// type.
TEST(ElicitationTest, SchemasNeedPropertiesAndTheObjectType) {
    struct Case {
        const char* name;
        std::string_view json;
        std::string written;
    };
    const Case cases[] = {
        {"Full",
         R"({"type":"object","required":["name"],"properties":{"name":{"type":"string"}},"description":"d","title":"t"})",
         R"({"title":"t","description":"d","properties":{"name":{"type":"string"}},"required":["name"],"type":"object"})"},
        {"RequiredNamesUnchecked", R"({"properties":{},"required":["ghost"],"type":"object"})",
         R"({"properties":{},"required":["ghost"],"type":"object"})"},
        {"OtherType", R"({"properties":{},"type":"array"})",
         "dataCorrupted: Cannot initialize SchemaType from invalid String value array"},
        {"NoType", R"({"properties":{}})", "keyNotFound"},
        {"NoProperties", R"({"type":"object"})", "keyNotFound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reencode<Elicitation::RequestSchema>(c.json), c.written);
    }
}

// The action must be accept, decline or cancel. Content can be any object, a null content is
// dropped, and output is written as action, content, _meta.
TEST(ElicitationTest, ResultsCarryAnActionAndWhateverContent) {
    struct Case {
        const char* name;
        std::string_view json;
        std::string written;
    };
    const Case cases[] = {
        {"AcceptOnly", R"({"action":"accept"})", R"({"action":"accept"})"},
        {"DeclineWithContent", R"({"_meta":{"a":1},"content":{"n":5,"ok":true},"action":"decline"})",
         R"({"action":"decline","content":{"n":5,"ok":true},"_meta":{"a":1}})"},
        {"Cancel", R"({"action":"cancel","content":null})", R"({"action":"cancel"})"},
        {"UnknownAction", R"({"action":"dismiss"})", "dataCorrupted: Cannot initialize Action from invalid String value dismiss"},
        {"NoAction", R"({"content":{}})", "keyNotFound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reencode<CreateElicitation::Result>(c.json), c.written);
    }
}

TEST(ElicitationTest, TheCompletionNotificationNamesItsElicitation) {
    auto message = ElicitationCompleteNotification::message({"e1"});
    // The notification has no id, and its params hold only the elicitation id.
    EXPECT_EQ(written(message.toJSON()),
              R"({"jsonrpc":"2.0","method":"notifications/elicitation/complete","params":{"elicitationId":"e1"}})");
    // Its parameters need the elicitationId member.
    EXPECT_EQ(reencode<ElicitationCompleteNotification::Parameters>("{}"), "keyNotFound");
}

}  // namespace
}  // namespace mcp
