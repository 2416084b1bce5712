/*
 * Tests the Value type end to end: reading JSON into a Value, recognising data URLs in strings,
 * writing back to JSON, equality and hashing, the typed accessors, how copies share storage, and
 * the lenient and strict conversions. Most tests build cases with Value constructors and compare
 * them with Value's own ==. That comparison tells an int from a double and data from a string, so
 * each check also covers which case the value holds. The helpers decode and encode pass through
 * platform::json parse and write, so those tests cover the DOM path. Tests that call
 * Value::fromJSONText cover the path straight from text.
 */
#include "mcp/base/value.hpp"

#include "mcp/base/data_url.hpp"
#include "mcp/base/id.hpp"
#include "mcp/base/value_conversion.hpp"
#include "platform/json/encoding_error.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mcp {
namespace {

// Parses the text into a DOM first, so the cases go through Value::fromJSON rather than through
// the direct text reader.
Value decode(std::string_view text) {
    return Value::fromJSON(platform::json::parse(text));
}

std::string encode(const Value& value) {
    // Slashes are left unescaped so that expected texts such as "a/b" can be written as they read.
    return platform::json::write(value.toJSON(), {.escapeSlashes = false});
}

TEST(ValueTest, DecodesEachKindOfJSON) {
    struct Case {
        const char* name;
        std::string_view json;
        Value expected;
    };
    // "3.0" and "1e2" are whole numbers and read back as ints. 9223372036854775808 is one past the
    // int64 maximum, so it has to stay a double.
    const std::vector<Case> cases = {
        {"Null", "null", Value()},
        {"Bool", "true", Value(true)},
        {"Integer", "3", Value(3)},
        {"Fraction", "3.5", Value(3.5)},
        {"WholeDoubleIsInt", "3.0", Value(3)},
        {"ExponentIsInt", "1e2", Value(100)},
        {"LargestInt", "9223372036854775807", Value(std::numeric_limits<std::int64_t>::max())},
        {"PastLargestIntIsDouble", "9223372036854775808", Value(9223372036854775808.0)},
        {"String", R"("hello")", Value("hello")},
        {"Array", R"([1, "a", null])", Value::array({1, "a", nullptr})},
        {"Object", R"({"a": {"b": [true]}})", Value::object({{"a", Value::object({{"b", Value::array({true})}})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Because Value equality tells int from double, a row such as WholeDoubleIsInt fails if
        // the reader keeps 3.0 as a double.
        EXPECT_EQ(decode(c.json), c.expected);
    }
}

TEST(ValueTest, DecodesWellFormedDataURLsAsData) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string mimeType;
        std::string bytes;
    };
    // An empty mime part becomes text/plain. Percent escapes are decoded and "+" is not. A charset
    // is kept only for the default text type: image/png loses it, while an empty mime part with
    // charset becomes text/plain;charset=utf-8.
    const std::vector<Case> cases = {
        {"EmptyMimePart", "data:,hello", "text/plain", "hello"},
        {"PercentEscapes", "data:text/plain;charset=utf-8,hi%20there", "text/plain;charset=utf-8", "hi there"},
        {"PlusStaysPlus", "data:,a+b", "text/plain", "a+b"},
        {"Base64", "data:image/png;base64,aGk=", "image/png", "hi"},
        {"CharsetDroppedForNonText", "data:image/png;charset=utf-8;base64,aGk=", "image/png", "hi"},
        {"CharsetKeptForDefaultText", "data:;charset=utf-8;base64,aGk=", "text/plain;charset=utf-8", "hi"},
        {"EmptyPayload", "data:,", "text/plain", ""},
        {"MultiByteEscapes", "data:,%C3%A9", "text/plain", "\xC3\xA9"},
        {"LineBreakInPayload", "data:,a\nb", "text/plain", "a\nb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same string is read from the DOM and from its written text, so both readers must
        // agree on every row.
        boost::json::value json = boost::json::string(c.text);
        const Value fromDOM = Value::fromJSON(json);
        const Value fromText = Value::fromJSONText(platform::json::write(json));
        for (const Value& decoded : {fromDOM, fromText}) {
            // The decoded value equals freshly built data, yet it still remembers the exact text
            // that was sent.
            EXPECT_EQ(decoded, Value::data(c.mimeType, c.bytes));
            // A handler that asked for a string still gets the text as sent, and it goes on as sent.
            EXPECT_EQ(decoded.stringValue(), std::optional<std::string_view>(c.text));
            // toJSON gives back the original string, not a re-encoded base64 URL. For example,
            // "data:,hello" stays as it is and does not become "data:text/plain;base64,aGVsbG8=".
            EXPECT_EQ(decoded.toJSON(), json);
            EXPECT_EQ(decoded.description(), c.text);
            // The sent text survives a second round through JSON, so forwarding the value does not
            // lose it.
            EXPECT_EQ(Value::fromJSON(decoded.toJSON()).stringValue(), std::optional<std::string_view>(c.text));
        }
    }
    // Data built with Value::data has no sent text, so asking for a string gives nothing.
    EXPECT_EQ(Value::data("text/plain", "hello").stringValue(), std::nullopt);
}

TEST(ValueTest, KeepsTextThatIsNoUsableDataURLAsString) {
    struct Case {
        const char* name;
        std::string_view text;
        bool matchesGrammar;
    };
    // matchesGrammar says whether isDataURL accepts the shape alone. Rows marked true have a valid
    // shape but a payload that cannot be decoded, such as a bad escape, invalid UTF-8, or base64
    // with a blank or no padding. parseDataURL still rejects them.
    const std::vector<Case> cases = {
        {"PlainText", "hello", false},
        {"OtherParameter", "data:text/plain;name=x,hi", false},
        {"UpperCaseScheme", "DATA:,hi", false},
        {"NoComma", "data:text/plain", false},
        {"EmptyCharset", "data:text/plain;charset=,hi", false},
        {"Base64BeforeCharset", "data:;base64;charset=utf-8,aGk=", false},
        {"MalformedEscape", "data:,100%", true},
        {"NonHexEscape", "data:,%zz", true},
        {"InvalidUTF8Escape", "data:,%C3%28", true},
        {"BlankInBase64", "data:;base64,aG k=", true},
        {"UnpaddedBase64", "data:;base64,aGk", true},
        {"Base64MarkerInPlainPayload", "data:,a;base64,b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isDataURL(c.text), c.matchesGrammar);
        EXPECT_EQ(parseDataURL(c.text), std::nullopt);
        boost::json::value json = boost::json::string(c.text);
        // Any text that parseDataURL rejects stays an ordinary string value, with its bytes
        // unchanged.
        EXPECT_EQ(Value::fromJSON(json), Value(std::string(c.text)));
    }
}

TEST(ValueTest, EncodesDataAsBase64DataURL) {
    // A missing mime type is written as text/plain, and the payload is always base64. For example,
    // "hello" becomes aGVsbG8=.
    EXPECT_EQ(encode(Value::data(std::nullopt, "hello")), R"("data:text/plain;base64,aGVsbG8=")");
    // The length 2 is needed because the literal starts with a NUL, which would otherwise end the
    // string at zero bytes.
    EXPECT_EQ(encode(Value::data("image/png", std::string("\x00\xff", 2))), R"("data:image/png;base64,AP8=")");
    // With no bytes the base64 part is empty, but the prefix and the text/plain default are still
    // written.
    EXPECT_EQ(dataURLEncoded("", std::nullopt), "data:text/plain;base64,");
}

TEST(ValueTest, DataRoundTripFillsInTheMimeType) {
    Value original = Value::data(std::nullopt, "hello");
    Value back = decode(encode(original));
    // The decoder fills in text/plain, while the original had no mime type at all. Data with no
    // mime type does not equal text/plain data, so the round trip does not give back an identical
    // value.
    EXPECT_EQ(back, Value::data("text/plain", "hello"));
    EXPECT_NE(back, original);
}

TEST(ValueTest, DataWithAnotherMimeParameterComesBackAsString) {
    Value original = Value::data("text/plain;name=a", "hi");
    Value back = decode(encode(original));
    // Written as "data:text/plain;name=a;base64,aGk=", the name parameter makes the reader reject
    // the URL, as in the OtherParameter case. The value therefore returns as that exact string.
    EXPECT_EQ(back, Value("data:text/plain;name=a;base64,aGk="));
}

TEST(ValueTest, EncodesEveryKind) {
    // Covers every JSON-shaped case once, including an empty array nested in an array and an empty
    // object.
    Value value = Value::object({
        {"n", nullptr},
        {"b", false},
        {"i", -7},
        {"d", 0.5},
        {"s", "a/b"},
        {"a", Value::array({1, Value::array({})})},
        {"o", Value::object({})},
    });
    // Objects are written in key order.
    EXPECT_EQ(encode(value), R"({"a":[1,[]],"b":false,"d":0.5,"i":-7,"n":null,"o":{},"s":"a/b"})");
}

TEST(ValueTest, RefusesToEncodeNonFiniteDoubles) {
    // toJSON refuses a non-finite double wherever it sits, including inside an array.
    EXPECT_THROW(Value(std::nan("")).toJSON(), platform::json::EncodingError);
    EXPECT_THROW(Value::array({std::numeric_limits<double>::infinity()}).toJSON(), platform::json::EncodingError);
}

TEST(ValueTest, ComparesAndHashesByCaseAndPayload) {
    struct Case {
        const char* name;
        Value a;
        Value b;
        bool equal;
    };
    const double nan = std::nan("");
    // Edge rows: -0.0 equals 0.0, NaN never equals itself, even inside an array, and objects
    // compare as maps regardless of key order in the source text.
    const std::vector<Case> cases = {
        {"IntIsNotDouble", Value(1), Value(1.0), false},
        {"NegativeZero", Value(0.0), Value(-0.0), true},
        {"NaN", Value(nan), Value(nan), false},
        {"NaNInsideArray", Value::array({nan}), Value::array({nan}), false},
        {"StringIsNotData", Value("data:,x"), Value::data("text/plain", "x"), false},
        {"AbsentMimeIsNotTextPlain", Value::data(std::nullopt, "x"), Value::data("text/plain", "x"), false},
        {"SameData", Value::data("a/b", "x"), Value::data("a/b", "x"), true},
        {"ArrayOrderMatters", Value::array({1, 2}), Value::array({2, 1}), false},
        {"ObjectsAsMaps", decode(R"({"a":1,"b":[null]})"), decode(R"({"b":[null],"a":1})"), true},
        {"ObjectValuesDiffer", Value::object({{"a", 1}}), Value::object({{"a", 1.5}}), false},
        {"NullIsNotEmptyString", Value(), Value(""), false},
        {"BoolIsNotInt", Value(true), Value(1), false},
    };
    std::hash<Value> hash;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Hashes are checked only for equal pairs, since unequal values may share a hash.
        if (c.equal) {
            EXPECT_EQ(hash(c.a), hash(c.b));
        }
    }
    // This pair is checked on its own because the int 1 and the double 1.0 are unequal and must
    // also hash differently.
    EXPECT_NE(hash(Value(1)), hash(Value(1.0)));
}

TEST(ValueTest, KeepsTheLaterValueOfARepeatedKey) {
    // The later value of a repeated key wins, and the key is kept only once.
    Value value = Value::object({{"a", 1}, {"a", 2}});
    ASSERT_NE(value.objectValue(), nullptr);
    EXPECT_EQ(value.objectValue()->size(), 1u);
    EXPECT_EQ(value.objectValue()->at("a"), Value(2));
}

TEST(ValueTest, AccessorsNeverConvertBetweenCases) {
    // Accessors return nothing for any other case, even when the number could be converted without
    // loss.
    EXPECT_EQ(Value(3).doubleValue(), std::nullopt);
    EXPECT_EQ(Value(3.0).intValue(), std::nullopt);
    EXPECT_EQ(Value::data("a/b", "x").stringValue(), std::nullopt);
    // A single char builds a one-character string, not a number.
    EXPECT_EQ(Value('x'), Value("x"));
    EXPECT_TRUE(Value().isNull());
    EXPECT_FALSE(Value(false).isNull());
}

TEST(ValueTest, CopiesShareTheirContents) {
    Value original = Value::array({Value(std::string(1000, 'x'))});
    Value copy = original;
    // The copy points at the same element storage as the original, so copying an array does not
    // duplicate its elements.
    EXPECT_EQ(copy.arrayValue()->data(), original.arrayValue()->data());
}

// Strings up to kInlineStringSize bytes live in the value, longer ones in a block: both sides of
// the boundary read back, compare and hash by their bytes alone, embedded NULs included.
TEST(ValueTest, StringsReadBackWholeOnBothSidesOfTheInlineLimit) {
    constexpr std::size_t limit = Value::kInlineStringSize;
    // The sizes sit on both sides of the inline limit: limit-1, limit, limit+1 and limit+2. Zero
    // and 1000 cover the empty string and a string well inside a block.
    const std::size_t sizes[] = {0, 1, limit - 1, limit, limit + 1, limit + 2, 1000};
    for (std::size_t size : sizes) {
        for (bool nuls : {false, true}) {
            SCOPED_TRACE(testing::Message() << size << (nuls ? " with NULs" : ""));
            std::string text(size, 'a');
            for (std::size_t i = 0; i < size; ++i) {
                // With NULs, every third byte starting at index 0 is NUL and the rest cycle
                // through the letters. For example, size 4 gives "\0bc\0".
                text[i] = nuls && i % 3 == 0 ? '\0' : static_cast<char>('a' + i % 26);
            }
            Value value(text);
            ASSERT_TRUE(value.stringValue());
            EXPECT_EQ(*value.stringValue(), text);
            EXPECT_EQ(value.description(), text);
            Value copy = value;
            EXPECT_EQ(copy, value);
            // Writing to JSON text and reading it back must keep every byte, NULs included.
            Value readBack = Value::fromJSONText(platform::json::write(value.toJSON()));
            EXPECT_EQ(readBack, value);
            EXPECT_EQ(std::hash<Value>()(readBack), std::hash<Value>()(value));
            // An empty string has no last byte to change and no shorter prefix, so the remaining
            // checks need at least one byte.
            if (size == 0) continue;
            std::string lastChanged = text;
            // Flipping the low bit changes only the final byte, so a comparison that skipped the
            // last byte would miss the difference.
            lastChanged.back() ^= 1;
            EXPECT_NE(Value(lastChanged), value);
            // One byte shorter or longer crosses the limit at its edges.
            EXPECT_NE(Value(std::string_view(text).substr(0, size - 1)), value);
            EXPECT_NE(Value(text + '\0'), value);
        }
    }
}

// Every way of making a string gives the same value, whichever side of the limit it lands on.
TEST(ValueTest, StringsMadeEveryWayAreEqualAndHashAlike) {
    // The three texts are one byte, exactly the limit, and one byte past it.
    for (std::string text : {std::string("x"), std::string(Value::kInlineStringSize, 'y'),
                             std::string(Value::kInlineStringSize + 1, 'z')}) {
        SCOPED_TRACE(text);
        Value::StringInterpolation interpolation;
        interpolation.appendLiteral(text);
        const std::string json = '"' + text + '"';
        // Every constructor, the interpolation, and both JSON readers must produce the same value
        // and hash. The texts contain no NULs, so the c_str form sees the whole string.
        const Value ways[] = {Value(text), Value(std::string_view(text)), Value(text.c_str()),
                              Value(std::move(interpolation)), Value::fromJSONText(json), decode(json)};
        for (const auto& way : ways) {
            EXPECT_EQ(way, ways[0]);
            EXPECT_EQ(std::hash<Value>()(way), std::hash<Value>()(ways[0]));
        }
    }
}

TEST(ValueTest, LargeArraysKeepEveryElementInOrder) {
    Value::Array elements;
    for (int i = 0; i < 100000; ++i) {
        // Every seventh element is a string and the rest are ints, so the array holds two kinds of
        // payload.
        elements.emplace_back(i % 7 == 0 ? Value(std::to_string(i) + " long enough text") : Value(i));
    }
    Value array(elements);
    ASSERT_TRUE(array.arrayValue());
    ASSERT_EQ(array.arrayValue()->size(), elements.size());
    // The streamed index names the first element that differs.
    for (std::size_t i = 0; i < elements.size(); ++i) ASSERT_EQ((*array.arrayValue())[i], elements[i]) << i;
    EXPECT_EQ(array, Value::fromJSONText(platform::json::write(array.toJSON())));
    // Changing the vector after building the array must not affect it. The earlier value then
    // differs from one built from the changed vector.
    elements.back() = Value(-1);
    EXPECT_NE(array, Value(elements));
}

// Assignment takes the other payload and lets go of the old one (the sanitizers see a leak or a
// double release).
TEST(ValueTest, AssignmentReplacesEveryKindOfPayload) {
    // One value of each kind: null, bool, int, double, short and long strings, data, and arrays
    // and objects both empty and filled.
    const Value kinds[] = {Value(), Value(true), Value(7), Value(2.5), Value("short"),
                           Value(std::string(40, 'l')), Value::data("a/b", "bytes"), Value::array({1, "two"}),
                           Value(Value::Array{}), Value::object({{"k", std::string(20, 'v')}}), Value::object({})};
    for (const auto& from : kinds) {
        for (const auto& to : kinds) {
            Value value = from;
            // For each pair, the value is copy-assigned, then move-assigned, then assigned to
            // itself. description stands in for the whole payload after each step.
            value = to;
            EXPECT_EQ(value.description(), to.description());
            Value moved = from;
            value = std::move(moved);
            EXPECT_EQ(value.description(), from.description());
            const Value& self = value;
            // Assigning through a const reference to the same value must leave its payload intact.
            value = self;
            EXPECT_EQ(value.description(), from.description());
        }
    }
}

// Copies of one value made and dropped on several threads at once share its blocks safely (the
// thread sanitizer or a freed block shows a fault here).
TEST(ValueTest, CopiesAreMadeAndDroppedOnManyThreads) {
    // Nested blocks are shared by every copy: an object, an array, a long string and data.
    const Value shared = Value::object({{"list", Value::array({std::string(100, 'x'), Value::data("a/b", "y")})},
                                        {"text", std::string(50, 't')}});
    const auto description = shared.description();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Threads only copy and destroy copies; shared is never changed, so it is captured by
        // reference.
        threads.emplace_back([&shared] {
            std::vector<Value> copies;
            for (int i = 0; i < 2000; ++i) {
                copies.push_back(shared);
                copies.push_back(shared.objectValue()->at("list"));
                copies.push_back((*copies.back().arrayValue())[0]);
                // Clearing every 30 copies drops copies while other threads are still making
                // theirs.
                if (copies.size() > 30) copies.clear();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // An unchanged description after the joins shows that none of the shared contents were freed.
    EXPECT_EQ(shared.description(), description);
}

TEST(ValueTest, DescribesEachKind) {
    struct Case {
        const char* name;
        Value value;
        std::string text;
    };
    // Null describes as empty text and whole doubles keep ".0". Strings inside arrays are not
    // quoted, but object keys are quoted and escaped and come in key order. An empty object is
    // "[:]".
    const std::vector<Case> cases = {
        {"Null", Value(), ""},
        {"Bool", Value(false), "false"},
        {"NegativeInt", Value(-3), "-3"},
        {"WholeDouble", Value(1.0), "1.0"},
        {"Fraction", Value(0.1), "0.1"},
        {"NaN", Value(std::nan("")), "nan"},
        {"NegativeInfinity", Value(-std::numeric_limits<double>::infinity()), "-inf"},
        {"String", Value("abc"), "abc"},
        {"Data", Value::data(std::nullopt, "hi"), "data:text/plain;base64,aGk="},
        {"EmptyArray", Value::array({}), "[]"},
        {"Array", Value::array({1, "a", nullptr}), "[1, a, ]"},
        {"EmptyObject", Value::object({}), "[:]"},
        {"Object", Value::object({{"k", Value::array({2.5})}, {"a\"b", true}}), R"(["a\"b": true, "k": [2.5]])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.description(), c.text);
    }
}

TEST(ValueTest, BuildsFromEncodableValuesThroughJSON) {
    // Value::from goes through JSON, so the doubles read back as int 1 and double 2.5. A data-URL
    // string becomes data, and an ID becomes its string.
    EXPECT_EQ(Value::from(std::vector<double>{1.0, 2.5}), Value::array({1, 2.5}));
    EXPECT_EQ(Value::from(std::string("data:,x")), Value::data("text/plain", "x"));
    EXPECT_EQ(Value::from(ID("a")), Value("a"));
    // A Value itself comes back unchanged, not normalised through JSON.
    Value data = Value::data(std::nullopt, "x");
    EXPECT_EQ(Value::from(data), data);
}

TEST(ValueTest, InterpolatesPiecesByTheirTextForm) {
    Value::StringInterpolation interpolation(16);
    interpolation.appendLiteral("id ");
    // Each piece is added by its text form with no separator: ID(7) as "7", the array as "[1.0]",
    // 2.0 as "2.0" and true as "true".
    interpolation.appendInterpolation(ID(7));
    interpolation.appendLiteral(" of ");
    interpolation.appendInterpolation(Value::array({1.0}));
    interpolation.appendLiteral(", ");
    interpolation.appendInterpolation(2.0);
    interpolation.appendInterpolation(true);
    EXPECT_EQ(Value(std::move(interpolation)), Value("id 7 of [1.0], 2.0true"));
}

// Absent in a column is std::nullopt: the conversion gives no value.
struct ConversionCase {
    const char* name;
    Value value;
    std::optional<bool> asBool;
    std::optional<std::int64_t> asInt;
    std::optional<double> asDouble;
    std::optional<std::string> asString;
};

// The same strict flag goes to all four conversions. An absent column must match a conversion that
// returns nothing.
void expectConversions(const std::vector<ConversionCase>& cases, bool strict) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toBool(c.value, strict), c.asBool);
        EXPECT_EQ(toInt(c.value, strict), c.asInt);
        EXPECT_EQ(toDouble(c.value, strict), c.asDouble);
        EXPECT_EQ(toString(c.value, strict), c.asString);
    }
}

// A short name so that the table rows line up as columns.
constexpr auto none = std::nullopt;
// -2^63 is the one whole double at the low end that still fits in int64.
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

TEST(ValueTest, StrictConversionsTakeOnlyTheirOwnCase) {
    // In strict mode an int widens to a double (3 gives 3.0), but a double gives no int even when
    // it is whole. Only a string gives a string, and null and data give nothing.
    expectConversions(
        {
            {"Bool", Value(true), true, none, none, none},
            {"Int", Value(3), none, 3, 3.0, none},
            {"Double", Value(1.0), none, none, 1.0, none},
            {"String", Value("1"), none, none, none, "1"},
            {"Null", Value(), none, none, none, none},
            {"Data", Value::data("a/b", "1"), none, none, none, none},
        },
        true);
}

TEST(ValueTest, LenientConversionsReadAcrossCases) {
    // Lenient mode maps 0 and 1 to bools but not 2, turns whole doubles into ints within range
    // (-2^63 fits, 2^63 does not), and matches bool words exactly, so "TRUE" and " true" fail.
    // Text reads as an int only in integer form: "4.0" gives a double but no int. An overflowing
    // text gives only a double. Null, data, arrays and objects give nothing, not even a string.
    expectConversions(
        {
            {"True", Value(true), true, none, none, "true"},
            {"IntZero", Value(0), false, 0, 0.0, "0"},
            {"IntOne", Value(1), true, 1, 1.0, "1"},
            {"IntTwo", Value(2), none, 2, 2.0, "2"},
            {"NegativeInt", Value(-5), none, -5, -5.0, "-5"},
            {"WholeDouble", Value(1.0), true, 1, 1.0, "1.0"},
            {"NegativeZero", Value(-0.0), false, 0, -0.0, "-0.0"},
            {"Fraction", Value(4.5), none, none, 4.5, "4.5"},
            {"SmallestIntAsDouble", Value(-9223372036854775808.0), none, kMinInt, -9223372036854775808.0,
             "-9.223372036854776e+18"},
            {"TwoToThe63", Value(9223372036854775808.0), none, none, 9223372036854775808.0,
             "9.223372036854776e+18"},
            {"Yes", Value("yes"), true, none, none, "yes"},
            {"Off", Value("off"), false, none, none, "off"},
            {"UpperCaseTrue", Value("TRUE"), none, none, none, "TRUE"},
            {"PaddedTrue", Value(" true"), none, none, none, " true"},
            {"PlusInteger", Value("+42"), none, 42, 42.0, "+42"},
            {"MinusZero", Value("-0"), none, 0, -0.0, "-0"},
            {"One", Value("1"), true, 1, 1.0, "1"},
            {"LeadingSpace", Value(" 42"), none, none, none, " 42"},
            {"WholeFractionText", Value("4.0"), none, none, 4.0, "4.0"},
            {"LoneSign", Value("-"), none, none, none, "-"},
            {"Empty", Value(""), none, none, none, ""},
            {"Overflow", Value("9223372036854775808"), none, none, 9223372036854775808.0, "9223372036854775808"},
            {"PlusMinus", Value("+-1"), none, none, none, "+-1"},
            {"Exponent", Value("2.5e1"), none, none, 25.0, "2.5e1"},
            {"Words", Value("abc"), none, none, none, "abc"},
            {"Null", Value(), none, none, none, none},
            {"Data", Value::data(std::nullopt, "1"), none, none, none, none},
            {"Array", Value::array({1}), none, none, none, none},
            {"Object", Value::object({}), none, none, none, none},
        },
        false);
}

TEST(ValueTest, LenientConversionsOfNaN) {
    Value nan(std::nan(""));
    // NaN is neither a bool nor an int, but still has the text "nan".
    EXPECT_EQ(toBool(nan, false), std::nullopt);
    EXPECT_EQ(toInt(nan, false), std::nullopt);
    EXPECT_EQ(toString(nan, false), "nan");
}

TEST(ValueTest, LenientDoubleReadsInfinityAndNaNTexts) {
    EXPECT_EQ(toDouble(Value("inf"), false), std::numeric_limits<double>::infinity());
    auto nan = toDouble(Value("nan"), false);
    ASSERT_TRUE(nan.has_value());
    // NaN never equals itself, so the result is checked with isnan.
    EXPECT_TRUE(std::isnan(*nan));
}

}  // namespace
}  // namespace mcp
