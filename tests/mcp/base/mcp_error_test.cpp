/*
 * Checks MCPError, the error type carried in protocol error responses, covering each factory's
 * code and texts, the JSON encoding, the decoding of a peer's error objects, equality and hashing,
 * and recognition of would-block system errors. Errors made by the factories and errors decoded
 * from a peer meet through toJSON and fromJSON. A decoded error is classified by its code alone
 * and keeps the peer's message and data as sent, so writing it again reproduces the peer's object.
 * The two codes used for this side's own connection failures read back as server errors, which is
 * why round-trip equality is checked only for the other kinds.
 */
#include "mcp/base/mcp_error.hpp"

#include "platform/describe.hpp"
#include "platform/json/decoding_error.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace mcp {
namespace {

std::string encode(const MCPError& error) {
    // Slashes stay unescaped so expected texts can hold URLs as typed.
    return platform::json::write(error.toJSON(), {.escapeSlashes = false});
}

MCPError decode(std::string_view json) {
    return MCPError::fromJSON(platform::json::parse(json));
}

// The order of these two matters: the recovery suggestion names only the first URL, and equality
// compares elicitation lists in order.
const URLElicitationInfo kFirst{"url", "e1", "https://a.example/auth", "Sign in"};
const URLElicitationInfo kSecond{"url", "e2", "https://b.example/pay", "Pay"};

// Each factory sets a fixed code, a description of a fixed prefix plus ": detail" when a detail is
// given, a fixed failure reason, and a recovery suggestion only for some kinds; what(), describe
// and the start of debugDescription all show that same description.
TEST(MCPErrorTest, CarriesCodeAndTextsOfEachCase) {
    struct Case {
        const char* name;
        MCPError error;
        std::int64_t code;
        std::string description;
        std::string failureReason;
        std::optional<std::string> recoverySuggestion;
    };
    // An empty detail still adds the colon and space; a transport error takes its failure reason
    // from the underlying error's text; and a URL elicitation suggests visiting the first URL, or
    // gives a generic suggestion when the list is empty.
    const std::vector<Case> cases = {
        {"ParseError", MCPError::parseError(), -32700, "Parse error: Invalid JSON",
         "The server received invalid JSON that could not be parsed",
         "Verify that the JSON being sent is valid and well-formed"},
        {"ParseErrorDetail", MCPError::parseError("bad"), -32700, "Parse error: Invalid JSON: bad",
         "The server received invalid JSON that could not be parsed",
         "Verify that the JSON being sent is valid and well-formed"},
        {"InvalidRequest", MCPError::invalidRequest("x"), -32600, "Invalid Request: x",
         "The JSON sent is not a valid Request object",
         "Ensure the request follows the JSON-RPC 2.0 specification format"},
        {"MethodNotFound", MCPError::methodNotFound("tools/x"), -32601, "Method not found: tools/x",
         "The method does not exist or is not available",
         "Check the method name and ensure it is supported by the server"},
        {"InvalidParamsEmptyDetail", MCPError::invalidParams(""), -32602, "Invalid params: ",
         "Invalid method parameter(s)", "Verify the parameters match the method's expected parameters"},
        {"InternalError", MCPError::internalError(), -32603, "Internal error", "Internal JSON-RPC error",
         std::nullopt},
        {"ServerError", MCPError::serverError(42, "boom"), 42, "Server error: boom",
         "Server-defined error occurred", std::nullopt},
        {"URLElicitationNone", MCPError::urlElicitationRequired("need", {}), -32042,
         "URL elicitation required: need", "The server requires user authentication or input via external URL",
         "Complete the required URL-based elicitation"},
        {"URLElicitationTwo", MCPError::urlElicitationRequired("need", {kFirst, kSecond}), -32042,
         "URL elicitation required: need", "The server requires user authentication or input via external URL",
         "Visit https://a.example/auth to complete the required authentication or input"},
        {"TransportError", MCPError::transportError(std::make_exception_ptr(std::runtime_error("reset"))), -32001,
         "Transport error: reset", "reset", std::nullopt},
        {"TransportErrorOfMCPError", MCPError::transportError(std::make_exception_ptr(MCPError::connectionClosed())),
         -32001, "Transport error: Connection closed", "The connection to the server was closed", std::nullopt},
        {"ConnectionClosed", MCPError::connectionClosed(), -32000, "Connection closed",
         "The connection to the server was closed", "Try reconnecting to the server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.errorDescription(), c.description);
        EXPECT_EQ(std::string(c.error.what()), c.description);
        EXPECT_EQ(platform::describe(std::make_exception_ptr(c.error)), c.description);
        EXPECT_EQ(c.error.failureReason(), c.failureReason);
        EXPECT_EQ(c.error.recoverySuggestion(), c.recoverySuggestion);
        // rfind at position 0 tests only that debugDescription starts with the bracketed code and
        // description, leaving room for the underlying error appended after it.
        EXPECT_EQ(c.error.debugDescription().rfind("[" + std::to_string(c.code) + "] " + c.description, 0), 0u);
    }
}

// A transport error appends its underlying error in parentheses: an MCPError shows its own
// bracketed form, and any other exception shows its type name with what() in parentheses.
TEST(MCPErrorTest, DebugDescriptionShowsTheUnderlyingError) {
    EXPECT_EQ(MCPError::connectionClosed().debugDescription(), "[-32000] Connection closed");
    auto wrapped = MCPError::transportError(std::make_exception_ptr(MCPError::parseError()));
    EXPECT_EQ(wrapped.debugDescription(),
              "[-32001] Transport error: Parse error: Invalid JSON (Underlying error: [-32700] Parse error: Invalid JSON)");
    auto system = MCPError::transportError(std::make_exception_ptr(std::runtime_error("reset")));
    EXPECT_EQ(system.debugDescription(), "[-32001] Transport error: reset (Underlying error: std::runtime_error(reset))");
}

TEST(MCPErrorTest, TransportErrorWithoutAnUnderlyingErrorReadsAsUnknown) {
    // A null exception_ptr is accepted, and Unknown error stands in for the underlying text
    // everywhere, including data.error.
    auto error = MCPError::transportError(nullptr);
    EXPECT_EQ(error.errorDescription(), "Transport error: Unknown error");
    EXPECT_EQ(error.failureReason(), "Unknown error");
    EXPECT_EQ(error.debugDescription(), "[-32001] Transport error: Unknown error (Underlying error: Unknown error)");
    EXPECT_EQ(encode(error), R"({"code":-32001,"message":"Transport error: Unknown error","data":{"error":"Unknown error"}})");
}

// data is written only when it carries something: detail for kinds given one, the elicitations
// list even when empty, and the error text for a transport error; a server error writes no data,
// and a URL elicitation's message is its bare text without the description prefix.
TEST(MCPErrorTest, EncodesEachCase) {
    struct Case {
        const char* name;
        MCPError error;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"NoDetail", MCPError::parseError(), R"({"code":-32700,"message":"Parse error: Invalid JSON"})"},
        {"Detail", MCPError::parseError("bad"),
         R"({"code":-32700,"message":"Parse error: Invalid JSON: bad","data":{"detail":"bad"}})"},
        {"MethodNotFound", MCPError::methodNotFound("tools/x"),
         R"({"code":-32601,"message":"Method not found: tools/x","data":{"detail":"tools/x"}})"},
        {"InternalError", MCPError::internalError("oops"),
         R"({"code":-32603,"message":"Internal error: oops","data":{"detail":"oops"}})"},
        {"ServerError", MCPError::serverError(-1, "boom"), R"({"code":-1,"message":"Server error: boom"})"},
        {"URLElicitation", MCPError::urlElicitationRequired("need", {kFirst}),
         R"({"code":-32042,"message":"need","data":{"elicitations":[{"mode":"url","elicitationId":"e1",)"
         R"("url":"https://a.example/auth","message":"Sign in"}]}})"},
        {"URLElicitationNone", MCPError::urlElicitationRequired("need", {}),
         R"({"code":-32042,"message":"need","data":{"elicitations":[]}})"},
        {"TransportError", MCPError::transportError(std::make_exception_ptr(std::runtime_error("reset"))),
         R"({"code":-32001,"message":"Transport error: reset","data":{"error":"reset"}})"},
        {"ConnectionClosed", MCPError::connectionClosed(), R"({"code":-32000,"message":"Connection closed"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.error), c.json);
    }
}

// A peer's error is classified by code alone, and errorDescription returns the peer's message with
// no prefix; detail comes from a string data.detail, otherwise from the message for codes -32700
// to -32602, while internal errors take detail only from data and every other code has none.
TEST(MCPErrorTest, DecodesAPeersErrorByCodeInThePeersWords) {
    struct Case {
        const char* name;
        std::string_view json;
        MCPError::Kind kind;
        std::optional<std::string> detail;
        std::size_t elicitations = 0;
    };
    // Elicitation entries lacking a url or not being objects are skipped, so three entries plus 7
    // leave 2, and a non-array elicitations member gives none.
    const std::vector<Case> cases = {
        {"MessageBecomesDetail", R"({"code":-32601,"message":"Method not found: x"})", MCPError::Kind::methodNotFound,
         "Method not found: x"},
        {"DataDetail", R"({"code":-32601,"message":"Method not found: x","data":{"detail":"x"}})",
         MCPError::Kind::methodNotFound, "x"},
        {"NonStringDetail", R"({"code":-32700,"message":"m","data":{"detail":5}})", MCPError::Kind::parseError, "m"},
        {"DataURLDetailIsText", R"({"code":-32600,"message":"m","data":{"detail":"data:,x"}})",
         MCPError::Kind::invalidRequest, "data:,x"},
        {"InvalidParams", R"({"code":-32602,"message":"m"})", MCPError::Kind::invalidParams, "m"},
        {"InternalHasNoDetail", R"({"code":-32603,"message":"Unknown resource: demo://x"})",
         MCPError::Kind::internalError, std::nullopt},
        {"InternalKeepsDetail", R"({"code":-32603,"message":"anything","data":{"detail":"d"}})",
         MCPError::Kind::internalError, "d"},
        // The two codes this side uses for its own connection are the peer's server errors.
        {"PeersMinus32000", R"({"code":-32000,"message":"Tool failed: disk full","data":{"x":1}})",
         MCPError::Kind::serverError, std::nullopt},
        {"PeersMinus32001", R"({"code":-32001,"message":"gone","data":{"error":"reset by peer"}})",
         MCPError::Kind::serverError, std::nullopt},
        {"OtherCode", R"({"code":42,"message":"m"})", MCPError::Kind::serverError, std::nullopt},
        {"OutsideTheTableWithData", R"({"code":-16300,"message":"In+valid params","data":{"detail":"x"}})",
         MCPError::Kind::serverError, std::nullopt},
        {"NestedData", R"({"code":-1,"message":"m","data":{"flag":true,"list":[1,2.5,"data:,x",{"deep":null}]}})",
         MCPError::Kind::serverError, std::nullopt},
        {"URLElicitationSkipsBadEntries",
         R"({"code":-32042,"message":"need","data":{"elicitations":[)"
         R"({"mode":"url","elicitationId":"e1","url":"https://a.example/auth","message":"Sign in"},)"
         R"({"mode":"url","elicitationId":"e3","message":"no url"},7,)"
         R"({"mode":"url","elicitationId":"e2","url":"https://b.example/pay","message":"Pay"}]}})",
         MCPError::Kind::urlElicitationRequired, std::nullopt, 2},
        {"URLElicitationNotArray", R"({"code":-32042,"message":"need","data":{"elicitations":{}}})",
         MCPError::Kind::urlElicitationRequired, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto error = decode(c.json);
        auto sent = platform::json::parse(c.json);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.code(), sent.at("code").as_int64());
        EXPECT_EQ(error.errorDescription(), sent.at("message").as_string());
        EXPECT_EQ(error.message(), sent.at("message").as_string());
        EXPECT_EQ(error.detail(), c.detail);
        EXPECT_EQ(error.elicitations().size(), c.elicitations);
        // Written again as it came (data members in key order), and read again as the same error.
        EXPECT_EQ(platform::json::parse(encode(error)), sent);
        EXPECT_EQ(MCPError::fromJSON(error.toJSON()), error);
    }
    // A null data member counts as absent and is not written back.
    auto withoutData = decode(R"({"code":-32603,"message":"m","data":null})");
    EXPECT_FALSE(withoutData.data().has_value());
    EXPECT_EQ(encode(withoutData), R"({"code":-32603,"message":"m"})");
    EXPECT_EQ(decode(R"({"code":-32601,"message":"x","data":{"detail":"x"}})").data(),
              Value::object({{"detail", "x"}}));
}

// code must be an integer, so 1.5 and text are refused, message is required, and data when present
// must be an object or null.
TEST(MCPErrorTest, RefusesMalformedErrorObjects) {
    for (std::string_view json : {R"({"message":"m"})", R"({"code":-32600})", R"({"code":"x","message":"m"})",
                                  R"({"code":1.5,"message":"m"})", R"({"code":1,"message":"m","data":"text"})",
                                  R"({"code":1,"message":"m","data":[1]})", "[]"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(decode(json), platform::json::DecodingError);
    }
}

TEST(MCPErrorTest, AnErrorMadeHereReadsBackEqualAndWritesTheSame) {
    const std::vector<MCPError> errors = {
        MCPError::parseError(),
        MCPError::invalidParams("p"),
        MCPError::internalError("oops"),
        MCPError::serverError(7, "boom"),
        MCPError::urlElicitationRequired("need", {kFirst, kSecond}),
        MCPError::transportError(std::make_exception_ptr(std::runtime_error("reset"))),
        MCPError::connectionClosed(),
    };
    for (const auto& error : errors) {
        SCOPED_TRACE(error.debugDescription());
        auto back = MCPError::fromJSON(error.toJSON());
        // The written form survives one decode even for the two kinds that do not read back equal.
        EXPECT_EQ(back.toJSON(), error.toJSON());
        // Equal where the case is the code's; -32000 and -32001 read back as the peer's server errors.
        if (error.kind() != MCPError::Kind::transportError && error.kind() != MCPError::Kind::connectionClosed) {
            EXPECT_EQ(back, error);
            EXPECT_EQ(std::hash<MCPError>{}(back), std::hash<MCPError>{}(error));
        }
    }
    // No prefix is added however often a server error goes round.
    auto server = MCPError::fromJSON(MCPError::fromJSON(MCPError::serverError(7, "boom").toJSON()).toJSON());
    // The decoded description is the peer's message, which already holds the prefix once, so each
    // pass reproduces it unchanged.
    EXPECT_EQ(server.errorDescription(), "Server error: boom");
}

// Equality covers the kind, the code, whether a detail is present and its text, the elicitation
// order, and for decoded errors the message and data; transport errors compare by underlying text,
// not exception type, and a decoded error equals a made one that writes the same object.
TEST(MCPErrorTest, ComparesAndHashesByCaseAndPayload) {
    struct Case {
        const char* name;
        MCPError a;
        MCPError b;
        bool equal;
    };
    auto reset = [] { return std::make_exception_ptr(std::runtime_error("reset")); };
    auto resetSystem = [] { return std::make_exception_ptr(std::logic_error("reset")); };
    const std::vector<Case> cases = {
        {"SameDetail", MCPError::invalidParams("x"), MCPError::invalidParams("x"), true},
        {"AbsentVersusEmptyDetail", MCPError::invalidParams(), MCPError::invalidParams(""), false},
        {"OtherCaseSameDetail", MCPError::invalidParams("x"), MCPError::invalidRequest("x"), false},
        {"ServerCodesDiffer", MCPError::serverError(1, "m"), MCPError::serverError(2, "m"), false},
        {"TransportBySameText", MCPError::transportError(reset()), MCPError::transportError(resetSystem()), true},
        {"ElicitationOrder", MCPError::urlElicitationRequired("m", {kFirst, kSecond}),
         MCPError::urlElicitationRequired("m", {kSecond, kFirst}), false},
        {"ConnectionClosed", MCPError::connectionClosed(), MCPError::connectionClosed(), true},
        {"PeersWordsDiffer", decode(R"({"code":-32601,"message":"a"})"), decode(R"({"code":-32601,"message":"b"})"),
         false},
        {"PeersDataDiffers", decode(R"({"code":1,"message":"m","data":{"a":1}})"),
         decode(R"({"code":1,"message":"m","data":{"a":2}})"), false},
        {"PeersAndOwnWrittenAlike", decode(R"({"code":-32602,"message":"Invalid params: p","data":{"detail":"p"}})"),
         MCPError::invalidParams("p"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Hashes are compared only for equal pairs, because unequal errors may share a hash.
        if (c.equal) {
            EXPECT_EQ(std::hash<MCPError>{}(c.a), std::hash<MCPError>{}(c.b));
        }
    }
}

// Only a standard or Boost system_error whose code is EAGAIN or EWOULDBLOCK counts, in either
// category; the check does not look inside a transport error, match on message text, or accept a
// non-exception or null pointer.
TEST(MCPErrorTest, RecognisesOnlyABareWouldBlockError) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool wouldBlock;
    };
    const std::vector<Case> cases = {
        {"StdEAGAIN", std::make_exception_ptr(std::system_error(EAGAIN, std::generic_category())), true},
        {"SystemCategoryEAGAIN", std::make_exception_ptr(std::system_error(EAGAIN, std::system_category())), true},
        {"EWOULDBLOCK", std::make_exception_ptr(std::system_error(EWOULDBLOCK, std::generic_category())), true},
        {"BoostEAGAIN",
         std::make_exception_ptr(boost::system::system_error(EAGAIN, boost::system::system_category())), true},
        {"OtherErrno", std::make_exception_ptr(std::system_error(EPIPE, std::generic_category())), false},
        {"WrappedInTransportError",
         std::make_exception_ptr(MCPError::transportError(
             std::make_exception_ptr(std::system_error(EAGAIN, std::generic_category())))),
         false},
        {"OtherException", std::make_exception_ptr(std::runtime_error("EAGAIN")), false},
        {"NotAnException", std::make_exception_ptr(35), false},
        {"Null", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MCPError::isResourceTemporarilyUnavailable(c.error), c.wouldBlock);
    }
}

}  // namespace
}  // namespace mcp
