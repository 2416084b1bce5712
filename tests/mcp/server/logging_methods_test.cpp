/*
 * Tests the log level list, the logging/setLevel and notifications/message parameter types, and
 * how a running server sends log notifications. Levels decode only from their exact lower-case
 * texts. The server tests drive a ServerHarness. Its runStarted runs a coroutine against a started
 * server, exchange sends one message and yields the reply text, and nextSent awaits the next text
 * written to the transport.
 */
#include "mcp/methods/log_level.hpp"

#include "mcp/methods/log_message_notification.hpp"
#include "mcp/methods/set_logging_level.hpp"
#include "platform/json/decoding_error.hpp"
#include "server_harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mcp::test {
namespace {

using platform::json::DecodingError;

TEST(LogLevelTest, HasEightLevelsReadOnlyFromTheirExactTexts) {
    // There are eight levels, ordered from debug to emergency. Each must decode from its raw text
    // and survive an encode-then-decode round trip.
    ASSERT_EQ(allLogLevels.size(), 8u);
    EXPECT_EQ(allLogLevels.front(), LogLevel::debug);
    EXPECT_EQ(allLogLevels.back(), LogLevel::emergency);
    std::vector<std::string> texts;
    for (auto level : allLogLevels) {
        texts.emplace_back(rawValue(level));
        EXPECT_EQ(logLevelFromRawValue(rawValue(level)), level);
        EXPECT_EQ(decodeLogLevel(encodeLogLevel(level)), level);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"debug", "info", "notice", "warning", "error", "critical", "alert",
                                               "emergency"}));
    // Wrong case, an unknown name, empty text and a trailing space all give nullopt.
    for (const char* text : {"Debug", "WARNING", "trace", "", "error "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(logLevelFromRawValue(text), std::nullopt);
    }
}

TEST(SetLoggingLevelTest, ParametersHoldExactlyOneKnownLevel) {
    EXPECT_EQ(platform::json::write(SetLoggingLevel::Parameters{LogLevel::notice}.toJSON()), R"({"level":"notice"})");
    // Unknown keys are ignored while level is read.
    EXPECT_EQ(SetLoggingLevel::Parameters::fromJSON(json(R"({"level":"alert","x":1})")).level, LogLevel::alert);
    // A missing, wrongly cased, numeric or null level each throw a DecodingError.
    for (const char* text : {R"({})", R"({"level":"Alert"})", R"({"level":3})", R"({"level":null})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(SetLoggingLevel::Parameters::fromJSON(json(text)), DecodingError);
    }
}

TEST(LogMessageNotificationTest, DataIsRequiredButMayBeNull) {
    // data must be present but may be null; logger is optional and left out of the written form
    // when absent.
    auto withNull = LogMessageNotification::Parameters::fromJSON(json(R"({"level":"info","data":null})"));
    EXPECT_TRUE(withNull.data.isNull());
    EXPECT_EQ(withNull.logger, std::nullopt);
    EXPECT_EQ(platform::json::write(withNull.toJSON()), R"({"level":"info","data":null})");

    auto full = LogMessageNotification::Parameters{LogLevel::error, "db", Value::object({{"n", 1}})};
    EXPECT_EQ(platform::json::write(full.toJSON()), R"({"level":"error","logger":"db","data":{"n":1}})");
    EXPECT_EQ(LogMessageNotification::Parameters::fromJSON(full.toJSON()), full);

    // The missing-data case is checked for its kind, keyNotFound, not just for any decoding error.
    try {
        LogMessageNotification::Parameters::fromJSON(json(R"({"level":"info"})"));
        ADD_FAILURE() << "decoded without data";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind, DecodingError::Kind::keyNotFound);
    }
    // An unknown level fails even when data is present.
    EXPECT_THROW(LogMessageNotification::Parameters::fromJSON(json(R"({"level":"loud","data":1})")), DecodingError);
}

// A user type with toJSON and fromJSON, passed to log as its payload; the sent data shows it is
// encoded through toJSON.
struct Reading {
    double celsius;
    boost::json::value toJSON() const { return boost::json::object{{"celsius", celsius}}; }
    static Reading fromJSON(const boost::json::value& json) {
        return {platform::json::required<double>(platform::json::asObject(json), "celsius")};
    }
};

TEST(ServerLogTest, SendsEveryMessageWhateverTheCapabilitiesOrRequestedLevel) {
    ServerHarness h;
    auto sent = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
        // The client asks for a level; no handler is registered, so nothing is stored or filtered.
        auto refused = co_await h.exchange(R"({"jsonrpc":"2.0","id":1,"method":"logging/setLevel","params":{"level":"error"}})");
        // This is sent even though setLevel asked for error, and warning is below that.
        co_await h.server->log(LogLevel::warning, std::nullopt, Value("disk/almost full"));
        auto warning = co_await h.transport->nextSent();
        // The payload is a temporary that ends with the call, before the send is awaited.
        auto logReading = h.server->log(LogLevel::debug, "sensor", Reading{21.5});
        co_await std::move(logReading);
        auto debug = co_await h.transport->nextSent();
        co_await h.server->log(LogLevel::emergency, "x", Value());
        auto emergency = co_await h.transport->nextSent();
        co_return std::vector<std::string>{refused, warning, debug, emergency};
    });
    // With no handler, setLevel is answered with methodNotFound. In what the server sends, members
    // appear in alphabetical order.
    EXPECT_EQ(sent[0], R"({"error":)" + text(MCPError::methodNotFound("Unknown method: logging/setLevel").toJSON()) +
                           R"(,"id":1,"jsonrpc":"2.0"})");
    // With no logger, the member is omitted, and the slash in data is not escaped.
    EXPECT_EQ(sent[1], R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":"disk/almost full","level":"warning"}})");
    EXPECT_EQ(sent[2], R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":{"celsius":21.5},"level":"debug","logger":"sensor"}})");
    // Value() goes out as null data.
    EXPECT_EQ(sent[3], R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":null,"level":"emergency","logger":"x"}})");
}

TEST(ServerLogTest, FailsBeforeStartAndAfterStop) {
    ServerHarness h;
    auto outcomes = h.run([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> outcomes;
        // Round 0 logs before start, and round 1 logs after start and stop; both must fail with
        // the same error.
        for (int round = 0; round < 2; ++round) {
            try {
                co_await h.server->log(LogLevel::info, std::nullopt, Value("x"));
                outcomes.push_back("sent");
            } catch (const MCPError& e) {
                outcomes.push_back(e.errorDescription());
            }
            if (round == 0) {
                co_await h.server->start(h.transport);
                co_await h.server->stop();
            }
        }
        co_return outcomes;
    });
    EXPECT_EQ(outcomes, std::vector<std::string>(2, "Internal error: Server connection not initialized"));
    // Neither failed call reached the transport.
    EXPECT_EQ(h.transport->sendAttempts(), 0u);
}

TEST(ServerLogTest, ARegisteredSetLevelHandlerGetsValidLevelsOnly) {
    ServerHarness h;
    std::vector<LogLevel> requested;
    // With a handler registered, a valid level reaches it, and an invalid one is answered with
    // invalidParams.
    h.server->withMethodHandler<SetLoggingLevel>([&requested](SetLoggingLevel::Parameters parameters) -> asio::awaitable<Empty> {
        requested.push_back(parameters.level);
        co_return Empty{};
    });
    auto replies = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
        auto ok = co_await h.exchange(R"({"jsonrpc":"2.0","id":1,"method":"logging/setLevel","params":{"level":"critical"}})");
        auto bad = co_await h.exchange(R"({"jsonrpc":"2.0","id":2,"method":"logging/setLevel","params":{"level":"LOUD"}})");
        co_return std::vector<std::string>{ok, bad};
    });
    EXPECT_EQ(replies[0], R"({"id":1,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(replies[1], R"({"error":)" + text(MCPError::invalidParams("Invalid params field").toJSON()) +
                              R"(,"id":2,"jsonrpc":"2.0"})");
    // Only the valid critical level was handed to the handler.
    EXPECT_EQ(requested, std::vector<LogLevel>{LogLevel::critical});
}

}  // namespace
}  // namespace mcp::test
