#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "logging/logger.hpp"
#include "mcp/base/cancelled_notification.hpp"
#include "mcp/base/id.hpp"
#include "mcp/base/mcp_error.hpp"
#include "mcp/base/message.hpp"
#include "mcp/base/method.hpp"
#include "mcp/base/notification_handler_box.hpp"
#include "mcp/base/request.hpp"
#include "mcp/base/response.hpp"
#include "platform/json/decoding_error.hpp"

namespace mcp::detail {

// What the client and the server engine both do with what their peer sends, kept in one place so
// that the two read messages alike.

/// How long a receive loop pauses after a read or a message failed with "would block".
inline constexpr std::chrono::milliseconds wouldBlockPause{10};

/// Sleeps `wouldBlockPause`. False when the calling task was cancelled meanwhile.
boost::asio::awaitable<bool> pauseAfterWouldBlock();

/// The error a peer is told about: an MCPError as it is, anything else as an internal error
/// carrying its description.
MCPError asProtocolError(const std::exception_ptr& error);

/// `T::fromJSON(json)`, or nothing when it does not decode.
template <class T>
std::optional<T> tryDecode(const boost::json::value& json) {
    try {
        return T::fromJSON(json);
    } catch (const platform::json::DecodingError&) {
        return std::nullopt;
    }
}

/// The "id" of a message that does not read, when it is an object whose "id" is a string or an
/// integer.
std::optional<ID> idOfUnreadable(const boost::json::value& json);

// Cheap tests of what each envelope needs at least, so that a message is not put through
// decodings that cannot succeed (each failed one costs an exception).
bool mayBeResponse(const boost::json::object& object);
bool mayBeRequest(const boost::json::object& object);
bool mayBeNotification(const boost::json::object& object);

/// A message that reads as none of the forms below, with the id it names when it is an object
/// whose "id" is a string or an integer.
struct UnreadableMessage {
    std::optional<ID> id;
};

/// One message from a peer as both engines read it: a JSON array as it stands (a batch, or the
/// answer to one), an object as a response, a request or a notification, tried in that order.
using IncomingMessage = std::variant<UnreadableMessage, Response<AnyMethod>, Request<AnyMethod>,
                                     Message<AnyNotification>, boost::json::array>;

/// Reads one message's text. The usual request or success is read straight to a Value; anything
/// else, and text that is no JSON, takes the DOM's road. Throws only what is no DecodingError
/// (memory running out).
IncomingMessage readIncoming(std::string_view text);

/// The notification handlers of an engine: a list per notification name, run in order.
using NotificationHandlers =
    std::map<std::string, std::vector<std::shared_ptr<const NotificationHandlerBox>>, std::less<>>;

/// Runs every handler `handlers` holds for the message's method, in order. A failing handler is
/// logged at error "Error handling notification" through the logger `logger` gives at that
/// moment, and the next one runs. Never throws.
boost::asio::awaitable<void> deliverNotification(const NotificationHandlers& handlers,
                                                 Message<AnyNotification> message,
                                                 std::function<std::optional<logging::Logger>()> logger);

/// Logs at debug "Received cancellation notification" with "requestId" and "reason" ("none" for
/// what is absent).
void logReceivedCancellation(const std::optional<logging::Logger>& logger,
                             const CancelledNotification::Parameters& parameters);

/// The text a cancellation's request id is logged with: the id's text, or "none".
std::string requestIdText(const std::optional<ID>& requestId);

}  // namespace mcp::detail
