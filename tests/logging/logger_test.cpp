/*
 * Tests the logging layer. A Logger asks its handler's level before it evaluates any lazy argument
 * or entry value, then turns entry values into metadata and builds one event for the handler.
 * Copies of a Logger keep their own level, metadata and handler, and a NoOpLogHandler pins its
 * level at critical and ignores every setter. An event's source is its explicit source or else a
 * module read from the file identifier or file path, with "n/a" when there is none. Further tests
 * cover level ordering, parsing and JSON, the default routing between LogHandler's three log
 * forms, the label and factory constructors, and merging of metadata providers.
 */
#include "logging/logger.hpp"

#include "logging/handlers/stream_log_handler.hpp"
#include "logging/level_json.hpp"
#include "logging/no_op_log_handler.hpp"
#include "platform/json/decoding_error.hpp"
#include "support/capturing_log_handler.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using logging::Level;
using logging::LogEvent;
using logging::Logger;
using logging::LogSite;
using logging::Metadata;
using logging::MetadataValue;
using testing_support::CapturingLogHandler;

// Records which lazy argument was evaluated, in order.
struct Evaluations {
    // Names of the lambdas in the order Logger invoked them; empty means it evaluated none.
    std::vector<std::string> calls;

    // Each factory returns a lambda that records its name only when called, so a test can tell
    // whether and in what order Logger evaluates each argument.
    auto message() {
        return [this] {
            calls.push_back("message");
            return "text";
        };
    }
    auto error() {
        return [this] {
            calls.push_back("error");
            return std::make_exception_ptr(std::runtime_error("boom"));
        };
    }
    auto metadata() {
        return [this] {
            calls.push_back("metadata");
            return Metadata{{"k", "v"}};
        };
    }
    auto source() {
        return [this] {
            calls.push_back("source");
            return std::string("custom");
        };
    }
};

// The handler sits at info, so for every level below info nothing may run and nothing may reach
// the handler. At info and above, each of the four lambdas runs exactly once, in the order
// message, error, metadata, source, and the event carries what each returned.
TEST(LoggerTest, EvaluatesNothingBelowTheLevelAndEachArgumentOnceInOrderOtherwise) {
    for (Level level : logging::allLevels) {
        SCOPED_TRACE(logging::rawValue(level));
        CapturingLogHandler handler(Level::info);
        Logger logger("test", handler);
        Evaluations seen;
        logger.log(level, seen.message(), seen.error(), seen.metadata(), seen.source());
        // This relies on Level comparing in severity order, which LevelsOrderAndParse checks
        // across allLevels.
        if (level < Level::info) {
            EXPECT_TRUE(seen.calls.empty());
            EXPECT_EQ(handler.count(), 0u);
        } else {
            EXPECT_EQ(seen.calls, (std::vector<std::string>{"message", "error", "metadata", "source"}));
            ASSERT_EQ(handler.count(), 1u);
            auto event = handler.events().front();
            EXPECT_EQ(event.level, level);
            EXPECT_EQ(event.message, "text");
            // errorDescription gives the what() text of the runtime_error that error() wrapped.
            EXPECT_EQ(event.errorDescription(), "boom");
            EXPECT_EQ(event.metadataText("k"), "v");
            EXPECT_EQ(event.source, "custom");
        }
    }
}

// With the handler at warning, trace, debug, info and notice return before the entry lambda runs,
// so the count stays 0. Warning, error and critical each evaluate it once, giving 3.
TEST(LoggerTest, LevelMethodsFilterBeforeEvaluatingEntryValues) {
    CapturingLogHandler handler(Level::warning);
    Logger logger("test", handler);
    int evaluated = 0;
    auto counted = [&] {
        ++evaluated;
        return std::string("value");
    };
    logger.trace("t", {{"k", counted}});
    logger.debug("d", {{"k", counted}});
    logger.info("i", {{"k", counted}});
    logger.notice("n", {{"k", counted}}, "source");
    EXPECT_EQ(evaluated, 0);
    logger.warning("w", {{"k", counted}});
    // A null exception_ptr leaves the event's error empty, which events[1] confirms.
    logger.error("e", std::exception_ptr(), {{"k", counted}});
    logger.critical("c", {{"k", counted}}, "source");
    EXPECT_EQ(evaluated, 3);
    auto events = handler.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].level, Level::warning);
    EXPECT_EQ(events[1].level, Level::error);
    EXPECT_FALSE(events[1].error);
    EXPECT_EQ(events[2].level, Level::critical);
    EXPECT_EQ(events[2].source, "source");
}

// NoOpLogHandler's level is critical, so error is filtered before any argument is evaluated, while
// critical evaluates all four.
TEST(LoggerTest, NoOpHandlerFiltersEverythingBelowCritical) {
    Logger logger("mcp.transport.stdio", logging::NoOpLogHandler());
    Evaluations seen;
    logger.error(seen.message(), seen.error(), seen.metadata(), seen.source());
    EXPECT_TRUE(seen.calls.empty());
    logger.critical(seen.message(), seen.error(), seen.metadata(), seen.source());
    EXPECT_EQ(seen.calls.size(), 4u);  // the event is built, then dropped
}

// Scalar entry values become text: size_t 42 gives "42", 0.5 gives "0.5", true gives "true", a
// char gives a one-letter string, and an exception_ptr gives its what() text. Nested Metadata and
// arrays keep their structure.
TEST(LoggerTest, EntryValuesBecomeMetadataValues) {
    CapturingLogHandler handler;
    Logger logger("test", handler);
    const std::string method = "tools/call";
    auto error = std::make_exception_ptr(std::runtime_error("broken pipe"));
    logger.debug("m", {{"method", method},
                       {"size", std::size_t{42}},
                       {"ratio", 0.5},
                       {"ok", true},
                       {"letter", 'x'},
                       {"error", error},
                       {"nested", Metadata{{"a", "b"}}},
                       {"list", MetadataValue::array({"x"})}});
    auto event = handler.events().at(0);
    // callMetadata is optional and is set here only because entries were passed.
    ASSERT_TRUE(event.callMetadata);
    const Metadata expected{{"method", "tools/call"}, {"size", "42"},   {"ratio", "0.5"},
                            {"ok", "true"},           {"letter", "x"}, {"error", "broken pipe"},
                            {"nested", Metadata{{"a", "b"}}}, {"list", MetadataValue::array({"x"})}};
    EXPECT_EQ(*event.callMetadata, expected);
}

// With no entries, callMetadata is absent rather than an empty map.
TEST(LoggerTest, CallWithoutMetadataGivesNoMetadataAndNoError) {
    CapturingLogHandler handler;
    Logger logger("test", handler);
    logger.info("plain");
    auto event = handler.events().at(0);
    EXPECT_FALSE(event.callMetadata);
    EXPECT_FALSE(event.error);
}

// Level and metadata set on the copy stay off the original. After setHandler, the original takes
// its level from the new handler (critical for NoOp) while the copy keeps debug, so the two do not
// share a handler.
TEST(LoggerTest, ACopyChangesOnlyItself) {
    CapturingLogHandler handler(Level::info);
    Logger original("test", handler);
    Logger copy = original;
    copy.setLogLevel(Level::debug);
    copy.setMetadataValue("k", MetadataValue("v"));
    EXPECT_EQ(original.logLevel(), Level::info);
    EXPECT_FALSE(original.metadataValue("k"));
    EXPECT_EQ(copy.logLevel(), Level::debug);
    EXPECT_EQ(copy.metadataValue("k"), MetadataValue("v"));

    original.setHandler(logging::NoOpLogHandler());
    EXPECT_EQ(original.logLevel(), Level::critical);
    EXPECT_EQ(copy.logLevel(), Level::debug);

    // Setting a key to nullopt removes it.
    copy.setMetadataValue("k", std::nullopt);
    EXPECT_FALSE(copy.metadataValue("k"));
}

// The explicit source wins; otherwise the module is the part of the file identifier before the
// slash. "MCP/Server" gives "MCP", and an identifier with no slash gives "n/a".
TEST(LoggerTest, SourceDefaultsToTheModuleOfTheFileIdentifier) {
    struct Case {
        const char* name;
        std::optional<std::string> source;
        std::string file;
        std::string expected;
    };
    const Case cases[] = {
        {"ModuleAndFile", std::nullopt, "MCP/Server", "MCP"},
        {"FileAlone", std::nullopt, "Server", "n/a"},
        {"ExplicitSource", "custom", "MCP/Server", "custom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogEvent event(Level::info, "m", std::nullopt, c.source, c.file, "f", 1);
        EXPECT_EQ(event.source(), c.expected);
    }
}

// The identifier form takes the part before the slash. The path form takes the directory holding
// the file only for the absolute path with two directories; the relative, bare and root-level
// paths all give "n/a".
TEST(LoggerTest, ModuleNames) {
    EXPECT_EQ(logging::currentModuleFromFileID("MCP/Server"), "MCP");
    EXPECT_EQ(logging::currentModuleFromFileID("Server"), "n/a");
    EXPECT_EQ(logging::currentModuleFromFilePath("/src/net/socket.cpp"), "net");
    EXPECT_EQ(logging::currentModuleFromFilePath("net/socket.cpp"), "n/a");
    EXPECT_EQ(logging::currentModuleFromFilePath("socket.cpp"), "n/a");
    EXPECT_EQ(logging::currentModuleFromFilePath("/socket.cpp"), "n/a");
}

TEST(LoggerTest, CallSiteDefaultsToTheCaller) {
    CapturingLogHandler handler;
    Logger logger("test", handler);
    // __LINE__ + 1 is the line of the next statement, so the logging call must stay directly
    // below.
    const unsigned line = __LINE__ + 1;
    logger.info("here");
    auto event = handler.events().at(0);
    // Without a module from the build, the module is the directory holding the file.
    EXPECT_EQ(event.file, "logging/logger_test.cpp");
    EXPECT_EQ(event.source, "logging");
    EXPECT_EQ(event.line, line);
    // The function name contains "TestBody" because gtest's TEST macro puts the test's body in a
    // method of that name.
    EXPECT_NE(event.function.find("TestBody"), std::string::npos) << event.function;

    logger.info("there", {{"k", "v"}}, LogSite("MCP/Server", "start", 12));
    event = handler.events().at(1);
    EXPECT_EQ(event.file, "MCP/Server");
    EXPECT_EQ(event.source, "MCP");
    EXPECT_EQ(event.function, "start");
    EXPECT_EQ(event.line, 12u);
}

// Defined at the end of this file, which it compiles as if it stood in no directory.
LogSite siteInAFileWithoutADirectory();

// The site comes from a function compiled under a #line directive naming "bare.cpp", so its file
// has no directory and the source falls back to "n/a".
TEST(LoggerTest, AFileWithoutADirectoryHasNoModule) {
    CapturingLogHandler handler;
    Logger logger("test", handler);
    logger.info("here", {}, siteInAFileWithoutADirectory());
    auto event = handler.events().at(0);
    EXPECT_EQ(event.file, "bare.cpp");
    EXPECT_EQ(event.source, "n/a");
}

// allLevels must be strictly ascending, and rawValue and levelFromRawValue must round-trip.
// levelFromRawValue is case-sensitive and rejects the empty string. levelFromDescription ignores
// case but still needs the whole name, so "criticality" fails.
TEST(LoggerTest, LevelsOrderAndParse) {
    for (std::size_t i = 1; i < logging::allLevels.size(); ++i) EXPECT_LT(logging::allLevels[i - 1], logging::allLevels[i]);
    for (Level level : logging::allLevels) {
        EXPECT_EQ(logging::levelFromRawValue(logging::rawValue(level)), level);
    }
    EXPECT_EQ(logging::rawValue(Level::notice), "notice");
    EXPECT_EQ(logging::levelFromRawValue("Notice"), std::nullopt);
    EXPECT_EQ(logging::levelFromDescription("Notice"), Level::notice);
    EXPECT_EQ(logging::levelFromDescription("CRITICAL"), Level::critical);
    EXPECT_EQ(logging::levelFromDescription("verbose"), std::nullopt);
    EXPECT_EQ(logging::levelFromDescription("criticality"), std::nullopt);
    EXPECT_EQ(logging::levelFromRawValue(""), std::nullopt);
}

// Levels encode as their lowercase name strings. Decoding reports dataCorrupted for a wrong-case
// or unknown string, typeMismatch for a number and valueNotFound for null.
TEST(LoggerTest, LevelsSerialiseAsTheirNames) {
    using Kind = platform::json::DecodingError::Kind;
    for (Level level : logging::allLevels) {
        EXPECT_EQ(logging::levelFromJSON(logging::levelToJSON(level)), level);
    }
    EXPECT_EQ(logging::levelToJSON(Level::warning), boost::json::value("warning"));
    struct Case {
        const char* name;
        boost::json::value json;
        Kind kind;
    };
    const Case refused[] = {
        {"CapitalLetter", "Warning", Kind::dataCorrupted},
        {"Unknown", "verbose", Kind::dataCorrupted},
        {"Number", 3, Kind::typeMismatch},
        {"Null", nullptr, Kind::valueNotFound},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // If decoding returns, ADD_FAILURE marks the case. An exception of another type escapes
        // the catch and fails the test.
        try {
            logging::levelFromJSON(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const platform::json::DecodingError& error) {
            EXPECT_EQ(error.kind, c.kind);
        }
    }
}

// Whatever the label, every setter is a no-op: the level stays critical, metadata stays empty and
// no provider is kept.
TEST(LoggerTest, NoOpHandlerIgnoresEveryWrite) {
    logging::NoOpLogHandler handler("ignored label");
    handler.setLogLevel(Level::trace);
    handler.setMetadata({{"k", "v"}});
    handler.setMetadataValue("k", MetadataValue("v"));
    handler.setMetadataProvider(logging::MetadataProvider([] { return Metadata{{"p", "1"}}; }));
    EXPECT_EQ(handler.logLevel(), Level::critical);
    EXPECT_TRUE(handler.metadata().empty());
    EXPECT_FALSE(handler.metadataValue("k"));
    EXPECT_FALSE(handler.metadataProvider());
}

// Handlers that each supply one log form, to check the default routing between the forms.
struct Received {
    // Which of RoutingHandler's three overrides recorded the call.
    std::string form;
    Level level;
    std::string message;
    std::string source;
    std::string file;
    bool hadError = false;
};

// Overrides all three log forms but records only in the one named by supplies, passing the other
// two to LogHandler's defaults. Since those defaults dispatch virtually, the test can see which
// form each default ends in.
struct RoutingHandler : logging::LogHandler {
    enum class Supplies { event, withSource, withoutSource };

    RoutingHandler(Supplies supplies, std::shared_ptr<std::vector<Received>> received)
        : supplies(supplies), received(std::move(received)) {}

    void log(const LogEvent& event) const override {
        // Forwarding to the base form lets the default route the call on to another form, possibly
        // back into an override of this class.
        if (supplies != Supplies::event) return LogHandler::log(event);
        received->push_back({"event", event.level, event.message.value, event.source(), event.file, bool(event.error)});
    }
    void log(Level level, const logging::Message& message, const std::optional<Metadata>& metadata,
             std::string_view source, std::string_view file, std::string_view function, unsigned line) const override {
        if (supplies != Supplies::withSource) return LogHandler::log(level, message, metadata, source, file, function, line);
        received->push_back({"withSource", level, message.value, std::string(source), std::string(file)});
    }
    void log(Level level, const logging::Message& message, const std::optional<Metadata>& metadata,
             std::string_view file, std::string_view function, unsigned line) const override {
        if (supplies != Supplies::withoutSource) return LogHandler::log(level, message, metadata, file, function, line);
        received->push_back({"withoutSource", level, message.value, "", std::string(file)});
    }

    // Stateless overrides the interface requires; at trace, no level check can hide a call.
    std::optional<MetadataValue> metadataValue(std::string_view) const override { return std::nullopt; }
    void setMetadataValue(std::string_view, std::optional<MetadataValue>) override {}
    Metadata metadata() const override { return {}; }
    void setMetadata(Metadata) override {}
    Level logLevel() const override { return Level::trace; }
    void setLogLevel(Level) override {}

    Supplies supplies;
    std::shared_ptr<std::vector<Received>> received;
};

TEST(LoggerTest, HandlerFormsRouteToTheOneSupplied) {
    auto received = std::make_shared<std::vector<Received>>();
    auto error = std::make_exception_ptr(std::runtime_error("lost"));

    // Only the form with a source: an event arrives without its error, with its source.
    RoutingHandler withSource(RoutingHandler::Supplies::withSource, received);
    // The event carries both an error and an explicit source; only the source reaches the
    // with-source form.
    withSource.log(LogEvent(Level::info, "a", error, std::nullopt, "custom", "MCP/Server", "f", 1));
    // With no explicit source, event.source() supplies "MCP" from the file identifier.
    withSource.log(LogEvent(Level::info, "b", error, std::nullopt, std::nullopt, "MCP/Server", "f", 1));
    ASSERT_EQ(received->size(), 2u);
    EXPECT_EQ((*received)[0].form, "withSource");
    EXPECT_EQ((*received)[0].source, "custom");
    EXPECT_EQ((*received)[1].source, "MCP");

    // Only the form without a source: both other forms end there.
    received->clear();
    RoutingHandler withoutSource(RoutingHandler::Supplies::withoutSource, received);
    // Both an event and a with-source call end in the without-source form, so the explicit
    // "custom" source cannot reach it.
    withoutSource.log(LogEvent(Level::info, "c", std::nullopt, "custom", "MCP/Server", "f", 1));
    withoutSource.log(Level::info, "d", std::nullopt, "custom", "MCP/Server", "f", 1);
    ASSERT_EQ(received->size(), 2u);
    EXPECT_EQ((*received)[0].form, "withoutSource");
    EXPECT_EQ((*received)[1].message, "d");

    // Only the event form: the form without a source takes the module from the file's directory.
    received->clear();
    RoutingHandler eventOnly(RoutingHandler::Supplies::event, received);
    // The default for the without-source form builds an event whose source is the directory of the
    // path, "net".
    eventOnly.log(Level::info, "e", std::nullopt, "/src/net/socket.cpp", "f", 1);
    eventOnly.log(Level::info, "f", std::nullopt, "custom", "/src/net/socket.cpp", "f", 1);
    ASSERT_EQ(received->size(), 2u);
    EXPECT_EQ((*received)[0].form, "event");
    EXPECT_EQ((*received)[0].source, "net");
    EXPECT_EQ((*received)[1].source, "net");  // the form with a source drops it on the way
    // An event built from a form that takes no error has none.
    EXPECT_FALSE((*received)[0].hadError);
}

// The factory runs once, with the logger's label, and the logger's level is the level of the
// handler it made (debug).
TEST(LoggerTest, FactoryMakesTheHandlerFromTheLabel) {
    std::vector<std::string> labels;
    Logger logger("worker", [&](const std::string& label) {
        labels.push_back(label);
        return CapturingLogHandler(Level::debug);
    });
    EXPECT_EQ(labels, std::vector<std::string>{"worker"});
    EXPECT_EQ(logger.label(), "worker");
    EXPECT_EQ(logger.logLevel(), Level::debug);

    bool providerGiven = true;
    // The two-argument factory receives the process-wide provider, which is nullopt here.
    Logger withProvider("other", [&](const std::string&, const std::optional<logging::MetadataProvider>& provider) {
        providerGiven = provider.has_value();
        return logging::NoOpLogHandler();
    });
    EXPECT_FALSE(providerGiven);  // nothing bootstrapped a process-wide provider
}

// With only a label, the handler is a StreamLogHandler with that label, at info and without a
// provider.
TEST(LoggerTest, LabelAloneUsesAStandardErrorStreamHandler) {
    Logger logger("x");
    // as<T>() gives nullptr when the handler is of another type, so the ASSERT guards the
    // dereference below.
    const auto* stream = logger.handler().as<logging::StreamLogHandler>();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->label(), "x");
    EXPECT_EQ(logger.logLevel(), Level::info);
    EXPECT_FALSE(logger.metadataProvider());
}

// A provider given to the constructor is installed on the handler and read back through
// metadataProvider().
TEST(LoggerTest, LabelWithProviderSetsItOnTheHandler) {
    Logger logger("x", logging::MetadataProvider([] { return Metadata{{"trace", "abc"}}; }));
    auto provider = logger.metadataProvider();
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->get(), (Metadata{{"trace", "abc"}}));
}

// multiplex merges the providers' metadata in list order, so a later provider wins on a shared
// key. One returning no metadata adds nothing, and an empty list gives empty metadata.
TEST(MetadataProviderTest, MultiplexMergesInOrderLaterWinning) {
    using logging::MetadataProvider;
    MetadataProvider one([] { return Metadata{{"k", "1"}, {"a", "x"}}; });
    MetadataProvider two([] { return Metadata{{"k", "2"}}; });
    MetadataProvider none([] { return Metadata{}; });
    EXPECT_EQ(MetadataProvider::multiplex({one, two}).get(), (Metadata{{"k", "2"}, {"a", "x"}}));
    EXPECT_EQ(MetadataProvider::multiplex({two, one}).get(), (Metadata{{"k", "1"}, {"a", "x"}}));
    EXPECT_EQ(MetadataProvider::multiplex({one, none}).get(), (Metadata{{"k", "1"}, {"a", "x"}}));
    EXPECT_TRUE(MetadataProvider::multiplex({}).get().empty());
}

// Last in the file: every line after this directive reports the file as "bare.cpp".
#line 1 "bare.cpp"
// source_location::current() is evaluated here, under the #line directive, so the site's file is
// "bare.cpp".
LogSite siteInAFileWithoutADirectory() {
    return LogSite(std::source_location::current(), nullptr);
}

}  // namespace
