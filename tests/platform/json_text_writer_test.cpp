/*
 * Tests TextWriter, which writes JSON token by token into a caller's string. stream walks a
 * boost::json value in insertion order and makes the matching writer calls, and streamed wraps it
 * with finish. The tests check that the output matches platform::json::write for random documents,
 * and that nothing is appended before finish. They also check that raw pieces of any size go out
 * whole, and that NaN and infinities throw without changing the output.
 */
#include "platform/json/text_writer.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "platform/json/encoding_error.hpp"
#include "platform/json/write.hpp"
#include "support/random_json.hpp"

namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;
using platform::json::TextWriter;

/// Streams a document token by token, members in insertion order.
void stream(TextWriter& writer, const value& json) {
    // Each value kind maps to one writer call, and containers recurse with a key before each
    // member.
    switch (json.kind()) {
    case boost::json::kind::null: writer.null(); return;
    case boost::json::kind::bool_: writer.boolean(json.get_bool()); return;
    case boost::json::kind::int64: writer.integer(json.get_int64()); return;
    case boost::json::kind::uint64: writer.integer(static_cast<std::int64_t>(json.get_uint64())); return;
    case boost::json::kind::double_: writer.number(json.get_double()); return;
    case boost::json::kind::string: writer.string(json.get_string()); return;
    case boost::json::kind::array:
        writer.beginArray();
        for (const auto& element : json.get_array()) stream(writer, element);
        writer.endArray();
        return;
    case boost::json::kind::object:
        writer.beginObject();
        for (const auto& member : json.get_object()) {
            writer.key(member.key());
            stream(writer, member.value());
        }
        writer.endObject();
        return;
    }
}

std::string streamed(const value& json, bool escapeSlashes) {
    std::string out;
    TextWriter writer(out, escapeSlashes);
    stream(writer, json);
    // finish is what appends the text to out, as AppendsOnlyWhenFinished checks.
    writer.finish();
    return out;
}

/// Random documents of every kind of token, with texts that need escapes and some long enough to
/// move the writer off its stack buffer.
testing_support::RandomJson randomDocuments(std::uint64_t seed) {
    // The pieces include characters that need escaping, and about one text in 20 is long.
    return testing_support::RandomJson(seed, {
        .pieces = {"a", "/", "\"", "\\", "\n", "\x01", "\xc3\xa9", "0123456789abcdef"},
        .longTextOneIn = 20,
        .scalarKinds = 6,
        .scalar = [](testing_support::RandomJson& r, int kind) -> value {
            switch (kind) {
            case 0: return nullptr;
            case 1: return r.pick(2) == 0;
            case 2: return static_cast<std::int64_t>(r.bits());
            case 3: return r.finiteDouble();
            default: return value(boost::json::string_view(r.text()));
            }
        },
    });
}

// The token writer shares the DOM writer's escaping and numbers; a document streamed in insertion
// order must come out as `write` puts it, separators and empty containers included.
TEST(JsonTextWriterTest, WritesWhatTheDOMWriterWrites) {
    // A fixed seed makes the 300 documents the same on every run.
    auto documents = randomDocuments(77);
    for (int i = 0; i < 300; ++i) {
        value document = documents.make(4);
        for (bool slash : {true, false}) {
            // Both slash settings are checked against write with the same option.
            std::string expected = platform::json::write(document, {.escapeSlashes = slash});
            SCOPED_TRACE(expected);
            ASSERT_EQ(streamed(document, slash), expected);
        }
    }
    // Empty arrays and objects, alone and nested, with no stray separators.
    EXPECT_EQ(streamed(object{{"a", array{}}, {"b", object{}}, {"c", array{array{}, object{}}}}, true),
              R"({"a":[],"b":{},"c":[[],{}]})");
}

TEST(JsonTextWriterTest, AppendsOnlyWhenFinished) {
    std::string out = "data: ";
    {
        TextWriter writer(out);
        writer.beginObject();
        writer.key("a/b");
        writer.integer(1);
        writer.endObject();
        // Before finish, the prefix is unchanged.
        EXPECT_EQ(out, "data: ");
        writer.finish();
    }
    // The default constructor escapes slashes, as the key shows.
    EXPECT_EQ(out, R"(data: {"a\/b":1})");
}

// A raw piece goes out whole whatever its size and wherever the text before it ends: within the
// writer's buffer, at its edge, or beyond it.
TEST(JsonTextWriterTest, WritesRawPiecesOfAnySize) {
    for (std::size_t lead : {0, 4000, 4090}) {
        for (std::size_t size : {1, 4094, 4096, 9000}) {
            SCOPED_TRACE(testing::Message() << "lead " << lead << " size " << size);
            const std::string before(lead, 'x');
            const std::string raw = '"' + std::string(size, 'y') + '"';
            std::string out = "data: ";
            TextWriter writer(out);
            writer.beginArray();
            writer.string(before);
            writer.raw(raw);
            writer.integer(7);
            writer.endArray();
            writer.finish();
            // The raw piece sits between the normal separators, copied verbatim.
            EXPECT_EQ(out, "data: [\"" + before + "\"," + raw + ",7]");
        }
    }
}

TEST(JsonTextWriterTest, RefusesNanAndInfinityLeavingOutputUntouched) {
    const double refused[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    // Covers a writer holding no text and one holding a long string when the number is refused.
    for (std::size_t before : {0, 10000}) {
        for (double d : refused) {
            SCOPED_TRACE(d);
            std::string out = "kept";
            {
                TextWriter writer(out);
                writer.beginArray();
                writer.string(std::string(before, 'x'));
                EXPECT_THROW(writer.number(d), platform::json::EncodingError);
            }
            // The writer is destroyed without finish after the throw, so the prefix survives
            // unchanged.
            EXPECT_EQ(out, "kept");
        }
    }
}

}  // namespace
