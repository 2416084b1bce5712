/*
 * Checks detail::writeResultAsValue, which writes a result's text directly, against a reference
 * road: build the result's JSON, read it as a Value, and write it with sorted keys. The cases are
 * tool lists and initialize results, filled with strings that look like data URLs, slashes,
 * quotes, control characters, binary data values and large or fractional numbers, and they are
 * written with and without escaping "/". Nonfinite numbers must make both roads throw the same
 * message. Two tests write changed results between writes of one fixed result, and check that each
 * write matches the reference and the fixed result's text never changes.
 */
#include "mcp/methods/detail/result_text.hpp"

#include "platform/json/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace mcp {
namespace {

// Writes the result through a TextWriter into a string, with escapeSlashes passed on so both roads
// can be compared under either setting.
template <class Result>
std::string direct(const Result& result, bool escapeSlashes = false) {
    std::string out;
    platform::json::TextWriter writer(out, escapeSlashes);
    detail::writeResultAsValue(writer, result);
    writer.finish();
    return out;
}

/// The road it stands in for: the result's JSON, read as a Value, written sorted.
template <class Result>
std::string throughJSON(const Result& result, bool escapeSlashes = false) {
    return platform::json::write(Value::fromJSON(result.toJSON()).toJSON(),
                                 {.sortedKeys = true, .escapeSlashes = escapeSlashes});
}

// Returns the exception's message, or an empty string when nothing is thrown. Callers assert that
// the reference message is not empty, so a road that doesn't throw can't pass.
template <class F>
std::string thrown(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Fills every member with values that could be written differently: a name and enum entries that
// look like data URLs, slashes in text, a binary data Value, 1e18 beside 0.5 and null, annotations
// with one member absent, and metadata keys out of order, one containing "/".
Tool fullTool() {
    Tool tool("data:,named", "Sign/Seal", "Signs one PDF at /inbox",
              Value::object({{"type", "object"}, {"maximum", 3.0}, {"default", Value::data("image/png", "\x89PNG")},
                             {"enum", Value::array({"data:,a", 1e18, 0.5, Value()})}}),
              Tool::Annotations("Title", true, false, std::nullopt, true),
              Value::object({{"type", "string"}}),
              std::vector<Icon>{Icon{"https://x/i.png", "image/png", std::vector<std::string>{"48x48"}, Icon::Theme::dark}},
              Metadata(Value::Object{{"z", 1.0}, {"a/b", "data:,x"}}));
    return tool;
}

TEST(ResultTextTest, WritesToolListsAsTheirJSONReadAsAValue) {
    // One tool has an empty object schema, and the other has a null schema with annotations that
    // hold only a title.
    Tool bare("bare", std::nullopt, std::nullopt, Value::object({}));
    Tool titledOnly("titled", std::nullopt, "d", Value());
    titledOnly.annotations.title = "only a title";
    // Covers an empty list, one bare tool, several tools with a cursor and metadata, and an empty
    // Metadata.
    const ListTools::Result results[] = {
        ListTools::Result{},
        ListTools::Result{{bare}},
        ListTools::Result{{fullTool(), bare, titledOnly}, "data:,next", Metadata(Value::Object{{"k", Value::array({})}})},
        ListTools::Result{{titledOnly}, std::nullopt, Metadata()},
    };
    for (const auto& result : results) {
        auto expected = throughJSON(result);
        SCOPED_TRACE(expected);
        EXPECT_EQ(direct(result), expected);
    }
}

// Members are written in key order and built in member order; a result holding two refused numbers
// must fail as its building does.
TEST(ResultTextTest, RefusesAsTheJSONBuildingDoes) {
    // Infinity sits in the schema and NaN in the metadata, so both roads meet a refused number.
    // The direct writer must report the same one that toJSON reports first.
    const double inf = std::numeric_limits<double>::infinity();
    Tool tool("t", std::nullopt, std::nullopt, Value::object({{"x", inf}}));
    tool.meta = Metadata(Value::Object{{"y", std::nan("")}});
    ListTools::Result result{{tool}};
    auto expected = thrown([&] { (void)result.toJSON(); });
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(thrown([&] { (void)direct(result); }), expected);
}

TEST(ResultTextTest, WritesInitializeResultsAsTheirJSONReadAsAValue) {
    // Quotes and slashes in the server info check string escaping in nested objects.
    const ServerInfo info("inkwarden", "1.0", "Ink/warden", "A \"signing\" app", "https://x/y");
    // The results use different versions, capability sets, instructions with newlines, tabs,
    // quotes and a non-ASCII character, and an empty instructions string beside metadata.
    const Initialize::Result results[] = {
        {"2025-06-18", ServerCapabilities{}, ServerInfo("s", "1")},
        {"2025-06-18", ServerCapabilities{.logging = Empty{}, .tools = ServerCapabilities::Tools{true}}, info,
         "Copy a file to /inbox.\n\nThen sign: \u00e9\t\"quoted\" data:,x"},
        {"2024-11-05", ServerCapabilities{.resources = ServerCapabilities::Resources{true, false}}, info, "", Metadata(Value::Object{{"z", 1.0}, {"a", "data:,x"}})},
    };
    for (const auto& result : results) {
        auto expected = throughJSON(result);
        SCOPED_TRACE(expected);
        EXPECT_EQ(direct(result), expected);
    }
    // NaN in the metadata alone must give the same message on both roads.
    Initialize::Result refused{"2025-06-18", ServerCapabilities{}, info, "text",
                               Metadata(Value::Object{{"n", std::nan("")}})};
    auto expected = thrown([&] { (void)refused.toJSON(); });
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(thrown([&] { (void)direct(refused); }), expected);
}

// The text of the last result is used again for an equal result only.
TEST(ResultTextTest, AnEqualInitializeResultTakesTheLastResultsText) {
    const Initialize::Result first{"2025-06-18", ServerCapabilities{.tools = ServerCapabilities::Tools{true}},
                                   ServerInfo("s", "1", "S"), "Copy to /inbox.\n\nThen sign."};
    const auto text = direct(first);
    ASSERT_EQ(text, throughJSON(first));
    // Each copy changes exactly one member from first: the version, the instructions, the server
    // version or the metadata.
    auto older = first;
    older.protocolVersion = "2024-11-05";
    auto reworded = first;
    reworded.instructions = "Copy to /inbox.\n\nThen seal.";
    auto renamed = first;
    renamed.serverInfo.version = "2";
    auto annotated = first;
    annotated.meta = Metadata(Value::Object{{"k", 1.0}});
    for (const auto& changed : {older, reworded, renamed, annotated}) {
        EXPECT_EQ(direct(changed), throughJSON(changed));
        // After each changed write, first must still give its saved text.
        EXPECT_EQ(direct(first), text);
    }
    // With slash escaping on, first is written to match the reference with escaped slashes.
    EXPECT_EQ(direct(first, true), throughJSON(first, true));
}

// The text of the last list is used again for an equal list only: a change anywhere, or the other
// escaping of "/", writes the list anew.
TEST(ResultTextTest, AnEqualListTakesTheLastListsText) {
    const ListTools::Result first{{fullTool()}};
    const auto text = direct(first);
    ASSERT_EQ(text, throughJSON(first));
    // A separately built but equal list gives the same text.
    EXPECT_EQ(direct(ListTools::Result{{fullTool()}}), text);

    // The changes sit at different depths: a tool's description, a number inside its schema, and
    // the list's cursor.
    auto described = first;
    described.tools[0].description = "Signs two PDFs at /inbox";
    auto deeper = first;
    deeper.tools[0].inputSchema = Value::object({{"type", "object"}, {"maximum", 4.0}});
    auto paged = first;
    paged.nextCursor = "2";
    for (const auto& changed : {described, deeper, paged}) {
        EXPECT_EQ(direct(changed), throughJSON(changed));
        EXPECT_EQ(direct(first), text);
    }

    EXPECT_EQ(direct(first, true), throughJSON(first, true));
    // After writing with slash escaping, the unescaped write still gives the original text.
    EXPECT_EQ(direct(first), text);
}

}  // namespace
}  // namespace mcp
