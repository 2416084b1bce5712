/*
 * Checks that reading CallTool parameters straight from an in-memory Value gives the same outcome
 * as writing that Value to JSON and reading the JSON back, for both well-formed and malformed
 * input. Two helpers turn each road into an optional that is absent when a DecodingError is
 * thrown, so one equality compares both success and failure. The first test also checks that
 * direct reading shares the Value's array storage instead of copying it. The second test checks
 * that empty containers built in different ways share one instance while non-empty ones don't.
 */
#include "mcp/methods/call_tool.hpp"

#include "platform/json/decoding_error.hpp"

#include <gtest/gtest.h>

namespace mcp {
namespace {

/// The outcome of reading `value` through its JSON: the parameters, or absent for an error.
std::optional<CallTool::Parameters> throughJSON(const Value& value) {
    try {
        return CallTool::Parameters::fromJSON(value.toJSON());
    } catch (const platform::json::DecodingError&) {
        return std::nullopt;
    }
}

// Reads the Value without a JSON step; any exception other than DecodingError escapes and fails
// the test.
std::optional<CallTool::Parameters> direct(const Value& value) {
    try {
        return CallTool::Parameters::fromValue(value);
    } catch (const platform::json::DecodingError&) {
        return std::nullopt;
    }
}

TEST(CallToolParametersTest, ReadingFromAValueEqualsReadingItsJSON) {
    const auto arguments = Value::object({{"text", Value("a/b")}, {"list", Value::array({Value(1), Value(1.5)})}});
    struct Case {
        const char* name;
        Value params;
    };
    // An error case passes only when both roads throw DecodingError; a success case needs equal
    // parameters from both.
    const Case cases[] = {
        {"Plain", Value::object({{"name", Value("echo")}, {"arguments", arguments}})},
        {"NoArguments", Value::object({{"name", Value("echo")}})},
        {"NullArgumentsAndMeta", Value::object({{"name", Value("echo")}, {"arguments", Value()}, {"_meta", Value()}})},
        {"Meta", Value::object({{"name", Value("echo")}, {"_meta", Value::object({{"progressToken", Value(3)}})}})},
        // Built in memory, these read back otherwise through JSON: the whole double as an
        // integer, the text as data.
        {"WholeDouble", Value::object({{"name", Value("e")}, {"arguments", Value::object({{"n", Value(2.0)}})}})},
        {"DataText", Value::object({{"name", Value("e")}, {"arguments", Value::object({{"d", Value("data:,x")}})}})},
        {"MissingName", Value::object({{"arguments", arguments}})},
        {"NameNotText", Value::object({{"name", Value(5)}})},
        {"ArgumentsNotObject", Value::object({{"name", Value("e")}, {"arguments", Value::array({})}})},
        {"NotAnObject", Value::array({Value("echo")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Optionals compare equal when both are empty or both hold equal parameters, so a failure
        // on one road only fails here.
        EXPECT_EQ(direct(c.params), throughJSON(c.params));
    }
    // The arguments share the elements of the Value they came from.
    auto params = Value::object({{"name", Value("echo")}, {"arguments", arguments}});
    auto read = CallTool::Parameters::fromValue(params);
    // Compares data pointers, not contents: a direct read that copied the "list" elements would
    // fail even though the values match.
    EXPECT_EQ(read.arguments->at("list").arrayValue()->data(), arguments.objectValue()->at("list").arrayValue()->data());
}

TEST(CallToolParametersTest, EmptyContainersShareOneInstance) {
    // Two separately built empty arrays must point at the same storage, and so must two empty
    // objects.
    EXPECT_EQ(Value(Value::Array{}).arrayValue()->data(), Value::array({}).arrayValue()->data());
    EXPECT_EQ(Value(Value::Object{}).objectValue(), Value::object({}).objectValue());
    // Non-empty arrays built separately get their own storage even when their elements are equal.
    EXPECT_NE(Value::array({Value(1)}).arrayValue()->data(), Value::array({Value(1)}).arrayValue()->data());
}

}  // namespace
}  // namespace mcp
