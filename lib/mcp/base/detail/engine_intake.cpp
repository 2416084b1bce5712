/*
 * Holds the steps the client and server engines share when taking in what a peer sends.
 * `readIncoming` classifies one message's text: it tries the Value-based fast readers first, and
 * otherwise parses a DOM and picks a decoding by cheap member tests. `deliverNotification` fans a
 * notification out to its registered handlers. The remaining helpers turn failures into
 * peer-facing errors, pause a receive loop and log cancellations.
 */
#include "mcp/base/detail/engine_intake.hpp"

#include "mcp/base/detail/plain_envelope.hpp"
#include "mcp/base/value.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/describe.hpp"
#include "platform/json/integer.hpp"
#include "platform/json/parse.hpp"

namespace mcp::detail {

boost::asio::awaitable<bool> pauseAfterWouldBlock() {
    try {
        // Only cancellation is caught; any other failure of the sleep reaches the caller.
        co_await platform::sleepFor(wouldBlockPause);
    } catch (const platform::CancellationError&) {
        co_return false;
    }
    co_return true;
}

MCPError asProtocolError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MCPError& e) {
        return e;
    } catch (...) {
        return MCPError::internalError(platform::describe(error));
    }
}

boost::asio::awaitable<void> deliverNotification(const NotificationHandlers& handlers,
                                                 Message<AnyNotification> message,
                                                 std::function<std::optional<logging::Logger>()> logger) {
    auto found = handlers.find(message.method);
    if (found == handlers.end()) co_return;
    // A copy: handlers may register further handlers while the list runs.
    auto list = found->second;
    for (const auto& handler : list) {
        std::exception_ptr failure;
        try {
            // Each handler's failure is caught on its own, so one failing handler does not keep
            // the later ones from running.
            co_await (*handler)(message);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) continue;
        // The logger is asked for only after a handler failed, so the one in effect at that moment
        // is used; with none, the failure goes unreported.
        if (auto log = logger()) {
            log->error("Error handling notification",
                       {{"method", message.method}, {"error", [&] { return platform::describe(failure); }}});
        }
    }
}

std::optional<ID> idOfUnreadable(const boost::json::value& json) {
    const auto* object = json.if_object();
    if (!object) return std::nullopt;
    const auto* id = object->if_contains("id");
    if (!id) return std::nullopt;
    // A string id keeps its exact text, because it is built from data and size. Any other kind of
    // id (null, boolean, object, array, or a number `asInteger` refuses) gives no id.
    if (const auto* text = id->if_string()) return ID(std::string(text->data(), text->size()));
    if (auto number = platform::json::asInteger(*id)) return ID(*number);
    return std::nullopt;
}

bool mayBeResponse(const boost::json::object& object) {
    return object.contains("id") && (object.contains("result") || object.contains("error"));
}

bool mayBeRequest(const boost::json::object& object) {
    return object.contains("id") && object.contains("method");
}

bool mayBeNotification(const boost::json::object& object) {
    // Only "method" is tested, so an object that looked like a request but failed to decode as one
    // is still tried as a notification.
    return object.contains("method");
}

namespace {

/// The usual request or success, read straight to a Value; nothing for any other shape and for
/// text that is no JSON.
std::optional<IncomingMessage> readPlain(std::string_view text) {
    std::optional<Value> message;
    try {
        message = Value::fromJSONText(text);
    } catch (const platform::json::DecodingError&) {
        return std::nullopt;
    }
    // A plain request is tried before a plain success; `plainRequest` refuses any envelope holding
    // "result" or "error".
    if (auto request = plainRequest(*message)) return IncomingMessage(std::move(*request));
    if (auto response = plainSuccess(*message)) return IncomingMessage(std::move(*response));
    return std::nullopt;
}

IncomingMessage decodeObject(const boost::json::value& json) {
    const auto& object = json.get_object();
    if (mayBeResponse(object)) {
        // Responses come first: an object with "id", "method" and "result" is taken as a response
        // when it decodes as one.
        if (auto response = tryDecode<Response<AnyMethod>>(json)) return std::move(*response);
    }
    if (mayBeRequest(object)) {
        if (auto request = tryDecode<Request<AnyMethod>>(json)) return std::move(*request);
    }
    if (mayBeNotification(object)) {
        if (auto message = tryDecode<Message<AnyNotification>>(json)) return std::move(*message);
    }
    // Also reached when a shape test passed but its decoding failed, so a readable id is still
    // reported.
    return UnreadableMessage{idOfUnreadable(json)};
}

}  // namespace

IncomingMessage readIncoming(std::string_view text) {
    // When the fast path refuses, the text is parsed a second time, into a DOM.
    if (auto plain = readPlain(text)) return std::move(*plain);
    boost::json::value json;
    try {
        json = platform::json::parse(text);
    } catch (const platform::json::DecodingError&) {
        return UnreadableMessage{};
    }
    // An array is handed on undecoded; its elements are left to the caller.
    if (auto* array = json.if_array()) return std::move(*array);
    // A top-level scalar names no id.
    if (!json.is_object()) return UnreadableMessage{};
    return decodeObject(json);
}

std::string requestIdText(const std::optional<ID>& requestId) {
    return requestId ? requestId->description() : std::string("none");
}

void logReceivedCancellation(const std::optional<logging::Logger>& logger,
                             const CancelledNotification::Parameters& parameters) {
    if (!logger) return;
    // The texts are handed over as functions rather than built here.
    logger->debug("Received cancellation notification",
                  {{"requestId", [&] { return requestIdText(parameters.requestId); }},
                   {"reason", [&] { return parameters.reason.value_or("none"); }}});
}

}  // namespace mcp::detail
