/*
 * Checks the initialize handshake types: protocol version negotiation, the client's Initialize
 * parameters, the server's Result, the client and server implementation records, both capability
 * sets and the strict flag of the client configuration. Most cases decode JSON text with fromJSON,
 * write the result back with toJSON and compare the written text. That one comparison pins which
 * inputs are refused, which members get defaults, which are dropped and in what order the rest are
 * written. Parameters and ClientCapabilities are also read through fromValue from a parsed Value,
 * and every case must give the same text on both routes.
 */
#include "mcp/base/initialize.hpp"

#include "mcp/base/client_configuration.hpp"
#include "mcp/base/version.hpp"
#include "platform/json/decoding_error.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"
#include "support/client_initialize_fixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mcp {
namespace {

using platform::json::DecodingError;

// Slashes are written unescaped so expected texts can hold URLs and slash-bearing experimental
// keys as typed; the expected strings also depend on the member order toJSON produces.
std::string write(const boost::json::value& json) {
    return platform::json::write(json, {.escapeSlashes = false});
}

// Decodes `json` as T and writes it back; "fails" when the decoding throws.
template <class T>
std::string reencode(std::string_view json) {
    // Only DecodingError becomes the "fails" marker; any other exception escapes and fails the
    // test outright instead of matching an expected refusal.
    try {
        return write(T::fromJSON(platform::json::parse(json)).toJSON());
    } catch (const DecodingError&) {
        return "fails";
    }
}

// The loop allows exactly one supported version with the older year prefix, the one checked by
// contains just above.
TEST(VersionTest, KnowsItsVersionsAndNegotiates) {
    EXPECT_EQ(Version::latest(), "2025-11-25");
    EXPECT_EQ(Version::supported().size(), 4u);
    EXPECT_TRUE(Version::supported().contains("2024-11-05"));
    for (const auto& version : Version::supported()) {
        EXPECT_FALSE(version.starts_with("2024-") && version != "2024-11-05");
    }

    struct Case {
        std::string requested;
        std::string answered;
    };
    // A supported request is echoed back; an unknown later version, a different separator, an
    // empty string and a trailing space all get the latest version, so matching is on exact text
    // with no parsing or trimming.
    const std::vector<Case> cases = {
        {"2024-11-05", "2024-11-05"}, {"2025-06-18", "2025-06-18"}, {"2026-01-01", "2025-11-25"},
        {"2025/06/18", "2025-11-25"}, {"", "2025-11-25"},           {"2025-06-18 ", "2025-11-25"},
    };
    for (const auto& c : cases) {
        // The requested text labels any failure, which matters for the empty-string case that
        // otherwise shows no name.
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(Version::negotiated(c.requested), c.answered);
    }
}

// Absent and null members read alike: the empty object and the all-null one both write the latest
// version, empty capabilities and a client record named unknown at version 0.0.0, and _meta is
// never written back.
TEST(InitializeTest, ParametersFillInAbsentMembers) {
    struct Case {
        const char* name;
        std::string_view json;
        std::string written;
    };
    // A given protocolVersion is kept verbatim even when it is not a supported one, as the
    // data-prefixed text shows; clientInfo is rewritten as name, title, version, description,
    // websiteUrl, icons whatever the input order, unknown members such as vendor are dropped and a
    // null title is omitted.
    const std::vector<Case> cases = {
        {"Empty", "{}",
         R"({"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"unknown","version":"0.0.0"}})"},
        {"Nulls", R"({"protocolVersion":null,"capabilities":null,"clientInfo":null,"_meta":{"a":1}})",
         R"({"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"unknown","version":"0.0.0"}})"},
        {"Given",
         R"({"protocolVersion":"2024-11-05","capabilities":{"roots":{"listChanged":true}},)"
         R"("clientInfo":{"name":"c","version":"1","title":"C"}})",
         R"({"protocolVersion":"2024-11-05","capabilities":{"roots":{"listChanged":true}},)"
         R"("clientInfo":{"name":"c","title":"C","version":"1"}})"},
        {"DataVersion", R"({"protocolVersion":"data:,x"})",
         R"({"protocolVersion":"data:,x","capabilities":{},"clientInfo":{"name":"unknown","version":"0.0.0"}})"},
        {"NumericVersion", R"({"protocolVersion":1})", "fails"},
        {"InfoWithEveryText",
         R"({"clientInfo":{"websiteUrl":"https://c.example","description":"A client","title":"C","version":"1",)"
         R"("name":"c","vendor":"v"}})",
         R"({"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"c","title":"C","version":"1",)"
         R"("description":"A client","websiteUrl":"https://c.example"}})"},
        {"InfoWithNullTitle", R"({"clientInfo":{"name":"c","version":"1","title":null}})",
         R"({"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"c","version":"1"}})"},
        {"InfoWithIcons", R"({"clientInfo":{"name":"c","version":"1","icons":[{"src":"i.png"}]}})",
         R"({"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"c","version":"1",)"
         R"("icons":[{"src":"i.png"}]}})"},
        {"InfoWithDataName", R"({"clientInfo":{"name":"data:,c","version":"1"}})",
         R"({"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"data:,c","version":"1"}})"},
        {"InfoWithNumericTitle", R"({"clientInfo":{"name":"c","version":"1","title":2}})", "fails"},
        {"InfoWithNullVersion", R"({"clientInfo":{"name":"c","version":null}})", "fails"},
        {"InfoWithoutName", R"({"clientInfo":{"version":"1"}})", "fails"},
        {"CapabilitiesNotObject", R"({"capabilities":[]})", "fails"},
        {"NotAnObject", "[]", "fails"},
    };
    // Read from a parsed value, as a server reads a request, with the same outcome.
    const auto fromValue = [](std::string_view json) -> std::string {
        try {
            // Value::fromJSONText gives a second route into the same decoder; an uncaught
            // non-DecodingError exception here also fails the test.
            return write(Initialize::Parameters::fromValue(Value::fromJSONText(json)).toJSON());
        } catch (const DecodingError&) {
            return "fails";
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both routes must agree on every case, refusals included, so a rule added to one decoder
        // but not the other shows up here.
        EXPECT_EQ(reencode<Initialize::Parameters>(c.json), c.written);
        EXPECT_EQ(fromValue(c.json), c.written);
    }
}

// Inside a full request, params must be present and non-null; a malformed params object gets a
// different description, and an empty one is accepted with defaults, as the unknown client name
// shows.
TEST(InitializeTest, ParametersAreRequiredInTheRequest) {
    auto outcome = [](std::string_view text) -> std::string {
        try {
            auto request = Request<Initialize>::fromJSON(platform::json::parse(text));
            return "ok " + request.params.clientInfo.name;
        } catch (const DecodingError& e) {
            // The description field, not what(), is compared, so the exact wording of both
            // refusals is part of what is checked.
            return e.description;
        }
    };
    EXPECT_EQ(outcome(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"), "Missing required params field");
    EXPECT_EQ(outcome(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":null})"),
              "Missing required params field");
    EXPECT_EQ(outcome(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":5}})"),
              "Invalid params field");
    EXPECT_EQ(outcome(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"), "ok unknown");
}

// Replays recorded initialize requests from several clients and pins, for each, the
// negotiated-before version as sent and the capabilities as normalised on writing.
TEST(InitializeTest, ReadsTheRequestsThatClientsSend) {
    struct Case {
        std::string_view fixture;
        std::string version;
        std::string capabilities;  // as written back
    };
    const Case cases[] = {
        {"codex", "2025-06-18", R"({"elicitation":{"form":{},"url":{}},"experimental":{"codex/auth-change":{}}})"},
        // An elicitation that names no mode means the form mode.
        {"claude_code", "2025-11-25", R"({"elicitation":{"form":{}},"roots":{}})"},
        {"gemini_cli", "2025-11-25", R"({"roots":{"listChanged":true}})"},
        {"typescript_sdk", "2025-11-25",
         R"({"sampling":{"tools":{},"context":{}},"elicitation":{"form":{},"url":{}},)"
         R"("experimental":{"example/feature":{"level":2}},"roots":{"listChanged":true}})"},
        // Members the protocol does not know, such as "extensions", are left out.
        {"debugger_cli", "2025-11-25", R"({"roots":{"listChanged":true}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        // testing_support::clientInitialize returns a recorded request text by fixture name; the
        // single parsed value feeds every check below.
        auto sent = platform::json::parse(testing_support::clientInitialize(c.fixture));
        auto request = Request<Initialize>::fromJSON(sent);
        EXPECT_EQ(request.params.protocolVersion, c.version);
        // Written capabilities follow the fixed order sampling, elicitation, experimental, roots,
        // so the expected strings need not match the client's order.
        EXPECT_EQ(write(request.params.capabilities.toJSON()), c.capabilities);
        // The implementation record comes back whole, whatever the order of its members.
        EXPECT_EQ(request.params.clientInfo.toJSON(), sent.at("params").at("clientInfo"));
        // Only the params object is given to fromValue, and the Parameters it yields must equal
        // the one read from the whole request.
        EXPECT_EQ(Initialize::Parameters::fromValue(Value::fromJSON(sent.at("params"))), request.params);
    }
}

// Result has no fallbacks: serverInfo is required, while instructions and _meta are written only
// when set, and serverInfo uses the same name, title, version order as clientInfo.
TEST(InitializeTest, ResultWritesOptionalMembersOnlyWhenPresent) {
    Initialize::Result bare{"2025-06-18", ServerCapabilities{}, ServerInfo("s", "1")};
    EXPECT_EQ(write(bare.toJSON()),
              R"({"protocolVersion":"2025-06-18","capabilities":{},"serverInfo":{"name":"s","version":"1"}})");
    // Tools{true} writes listChanged true and an empty Metadata writes an empty _meta object, so
    // presence, not content, decides whether _meta appears.
    Initialize::Result full{"2025-06-18", ServerCapabilities{.tools = ServerCapabilities::Tools{true}},
                            ServerInfo("s", "1", "S"), "Use it", Metadata()};
    EXPECT_EQ(write(full.toJSON()),
              R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":true}},)"
              R"("serverInfo":{"name":"s","title":"S","version":"1"},"instructions":"Use it","_meta":{}})");
    EXPECT_EQ(Initialize::Result::fromJSON(full.toJSON()), full);
    // Missing serverInfo refuses the Result, unlike Parameters, where a missing clientInfo gets a
    // default record.
    EXPECT_EQ(reencode<Initialize::Result>(R"({"protocolVersion":"1","capabilities":{}})"), "fails");
    // The three required members here are well-formed, so the refusal comes from the optional
    // instructions and _meta members alone.
    EXPECT_EQ(reencode<Initialize::Result>(R"({"protocolVersion":"1","capabilities":{},"serverInfo":{"name":"s",)"
                                           R"("version":"1"},"instructions":null,"_meta":[1,2]})"),
              "fails");
}

// An empty title is written while a null one is omitted, so absence and emptiness stay distinct;
// keys match case-sensitively, so WebsiteUrl and websiteURL are treated as unknown and dropped.
TEST(ClientInfoTest, WritesAndReadsTheImplementationRecord) {
    EXPECT_EQ(write(ClientInfo("c", "1").toJSON()), R"({"name":"c","version":"1"})");
    EXPECT_EQ(write(ClientInfo("c", "1", "").toJSON()), R"({"name":"c","title":"","version":"1"})");
    // Constructor order is name, version, title, description, websiteUrl, icons, which differs
    // from the written order where title comes before version.
    ClientInfo full("c", "1", "C", "A client", "https://c.example", std::vector<Icon>{Icon{.src = "i.png"}});
    EXPECT_EQ(write(full.toJSON()), R"({"name":"c","title":"C","version":"1","description":"A client",)"
                                    R"("websiteUrl":"https://c.example","icons":[{"src":"i.png"}]})");
    EXPECT_EQ(ClientInfo::fromJSON(full.toJSON()), full);
    // version is required and must be a string; ServerInfo follows the same rules below.
    EXPECT_EQ(reencode<ClientInfo>(R"({"name":"c"})"), "fails");
    EXPECT_EQ(reencode<ClientInfo>(R"({"name":"c","version":1})"), "fails");
    EXPECT_EQ(reencode<ClientInfo>(R"({"name":"c","version":"1","title":null,"WebsiteUrl":"x"})"),
              R"({"name":"c","version":"1"})");
    EXPECT_EQ(reencode<ServerInfo>(R"({"name":"s","version":"1","websiteURL":"x"})"), R"({"name":"s","version":"1"})");
    EXPECT_EQ(reencode<ServerInfo>(R"({"name":"s"})"), "fails");
}

// Marker capabilities (sampling, elicitation) take any non-null value as present, while roots must
// be an object whose listChanged is boolean or null; null means absent everywhere, and unknown
// top-level members and tasks are dropped.
TEST(ClientCapabilitiesTest, DecodesLeniently) {
    struct Case {
        const char* name;
        std::string_view json;
        std::string written;
    };
    // Inside sampling, false still marks tools present while null drops context; an elicitation
    // naming neither known mode becomes form, a url key with any non-null value becomes url alone,
    // and experimental must be an object whose values are kept verbatim.
    const std::vector<Case> cases = {
        {"Nothing", "{}", "{}"},
        {"SamplingTrue", R"({"sampling":true})", R"({"sampling":{}})"},
        {"SamplingText", R"({"sampling":"yes"})", R"({"sampling":{}})"},
        {"SamplingNull", R"({"sampling":null})", "{}"},
        {"SamplingMarkers", R"({"sampling":{"tools":false,"context":null}})", R"({"sampling":{"tools":{}}})"},
        {"ElicitationEmpty", R"({"elicitation":{}})", R"({"elicitation":{"form":{}}})"},
        {"ElicitationTrue", R"({"elicitation":true})", R"({"elicitation":{"form":{}}})"},
        {"ElicitationUnknownKey", R"({"elicitation":{"other":1}})", R"({"elicitation":{"form":{}}})"},
        {"ElicitationURL", R"({"elicitation":{"url":5}})", R"({"elicitation":{"url":{}}})"},
        {"ElicitationBoth", R"({"elicitation":{"form":{},"url":{}}})", R"({"elicitation":{"form":{},"url":{}}})"},
        {"Experimental", R"({"experimental":{"a":"b"}})", R"({"experimental":{"a":"b"}})"},
        {"ExperimentalMarker", R"({"experimental":{"codex/auth-change":{}}})",
         R"({"experimental":{"codex/auth-change":{}}})"},
        {"ExperimentalAnyValues", R"({"experimental":{"a":1,"b":{"c":[true,null,2.5]},"d":null,"e":[]}})",
         R"({"experimental":{"a":1,"b":{"c":[true,null,2.5]},"d":null,"e":[]}})"},
        {"ExperimentalEmpty", R"({"experimental":{}})", R"({"experimental":{}})"},
        {"ExperimentalNull", R"({"experimental":null})", "{}"},
        {"ExperimentalNotObject", R"({"experimental":["a"]})", "fails"},
        {"Tasks", R"({"tasks":{"list":{},"cancel":{},"requests":{"sampling":{"createMessage":{}}}}})", "{}"},
        {"RootsTrue", R"({"roots":true})", "fails"},
        {"RootsEmpty", R"({"roots":{}})", R"({"roots":{}})"},
        {"RootsFlagText", R"({"roots":{"listChanged":"yes"}})", "fails"},
        {"RootsFlagNull", R"({"roots":{"listChanged":null}})", R"({"roots":{}})"},
        {"RootsNull", R"({"roots":null})", "{}"},
        {"NotAnObject", "[]", "fails"},
        {"Everything",
         R"({"roots":{"listChanged":true},"sampling":{},"elicitation":{"form":{}},"x":1})",
         R"({"sampling":{},"elicitation":{"form":{}},"roots":{"listChanged":true}})"},
    };
    // Read from a parsed value, as a server reads "initialize", with the same outcome.
    const auto fromValue = [](std::string_view json) -> std::string {
        try {
            // Same second route as for Parameters, with the same requirement that both routes
            // agree.
            return write(ClientCapabilities::fromValue(Value::fromJSONText(json)).toJSON());
        } catch (const DecodingError&) {
            return "fails";
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reencode<ClientCapabilities>(c.json), c.written);
        EXPECT_EQ(fromValue(c.json), c.written);
    }
}

// Experimental values keep every JSON type, and the expected Value below is built in another
// member order than was sent, so Value object equality does not depend on construction order.
TEST(ClientCapabilitiesTest, ExperimentalValuesAreKeptAsSent) {
    const std::string sent = R"({"experimental":{"codex/auth-change":{},"x":{"list":[1,"a",null],"n":1.5,"on":true}}})";
    auto capabilities = ClientCapabilities::fromJSON(platform::json::parse(sent));
    ASSERT_TRUE(capabilities.experimental);
    EXPECT_EQ(capabilities.experimental->at("codex/auth-change"), Value(Value::Object{}));
    EXPECT_EQ(capabilities.experimental->at("x"),
              Value::object({{"n", 1.5}, {"list", Value::array({1, "a", nullptr})}, {"on", true}}));
    EXPECT_EQ(write(capabilities.toJSON()), sent);
    EXPECT_EQ(ClientCapabilities::fromJSON(capabilities.toJSON()), capabilities);
    // Differing only inside one nested experimental value changes equality, and for these two
    // values the hash as well.
    auto other = ClientCapabilities::fromJSON(platform::json::parse(R"({"experimental":{"codex/auth-change":{"v":1}}})"));
    EXPECT_NE(other, capabilities);
    EXPECT_NE(std::hash<ClientCapabilities>{}(other), std::hash<ClientCapabilities>{}(capabilities));
}

// An elicitation with neither mode writes as an empty object, which reads back as form mode, so
// the decoded capabilities differ from the written ones in value and hash.
TEST(ClientCapabilitiesTest, ElicitationWithoutModeDoesNotSurviveARoundTrip) {
    ClientCapabilities written{.elicitation = ClientCapabilities::Elicitation{}};
    auto read = ClientCapabilities::fromJSON(written.toJSON());
    EXPECT_NE(read, written);
    EXPECT_TRUE(read.elicitation->form.has_value());
    EXPECT_NE(std::hash<ClientCapabilities>{}(read), std::hash<ClientCapabilities>{}(written));
}

// The strict member is required: an empty object is refused instead of falling back to default_,
// which itself writes strict false.
TEST(ClientConfigurationTest, ReadsTheStrictFlag) {
    EXPECT_EQ(ClientConfiguration::fromJSON(platform::json::parse(R"({"strict":true})")), ClientConfiguration::strict_);
    EXPECT_EQ(write(ClientConfiguration::default_.toJSON()), R"({"strict":false})");
    EXPECT_EQ(reencode<ClientConfiguration>("{}"), "fails");
}

// Server markers such as logging and completions take any non-null value; tools must be an object
// whose listChanged is boolean, so 1 and text are refused, and experimental, tasks and unknown
// nested keys are all dropped.
TEST(ServerCapabilitiesTest, WritesAndReadsDeclarations) {
    struct Case {
        const char* name;
        std::string_view json;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"Nothing", "{}", "{}"},
        {"LoggingTrue", R"({"logging":true})", R"({"logging":{}})"},
        {"CompletionsNumber", R"({"completions":5})", R"({"completions":{}})"},
        {"LoggingNull", R"({"logging":null})", "{}"},
        {"ToolsTrue", R"({"tools":true})", "fails"},
        {"ToolsFlagText", R"({"tools":{"listChanged":"yes"}})", "fails"},
        {"ToolsFlagNumber", R"({"tools":{"listChanged":1}})", "fails"},
        {"ToolsEmpty", R"({"tools":{}})", R"({"tools":{}})"},
        {"ToolsFalse", R"({"tools":{"listChanged":false}})", R"({"tools":{"listChanged":false}})"},
        {"ResourcesSubscribe", R"({"resources":{"subscribe":true}})", R"({"resources":{"subscribe":true}})"},
        {"UnknownKeysDropped", R"({"experimental":{},"prompts":{"listChanged":true,"x":1}})",
         R"({"prompts":{"listChanged":true}})"},
        {"ExperimentalAndTasksIgnored",
         R"({"experimental":{"x/y":{"z":1}},"tasks":{"list":{},"requests":{"tools":{"call":{}}}},"tools":{}})",
         R"({"tools":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reencode<ServerCapabilities>(c.json), c.written);
    }
    // An absent listChanged and an explicit false are written differently and compare unequal, so
    // the flag is kept as optional rather than defaulting to false.
    EXPECT_NE(ServerCapabilities{.tools = ServerCapabilities::Tools{}},
              ServerCapabilities{.tools = ServerCapabilities::Tools{false}});
}

}  // namespace
}  // namespace mcp
