/*
 * Helpers the Streamable HTTP server transports share to match methods, read a POSTed JSON-RPC
 * message and run the validation pipeline, turning each failure into an error response.
 */
#include "mcp/base/transports/http_server/detail/posted_message.hpp"

#include "platform/describe.hpp"
#include "platform/text.hpp"

namespace mcp::detail {

bool isMethod(std::string_view method, std::string_view name) noexcept {
    return platform::equalsIgnoringCase(method, name);
}

std::variant<JSONRPCMessageKind, HTTPResponse> readPostedMessage(const HTTPRequest& request,
                                                                 const std::optional<std::string>& sessionID) {
    // A missing body and an empty one are refused alike, before any parsing.
    if (!request.body || request.body->empty()) {
        return HTTPResponse::error(400, MCPError::parseError("Empty request body"), sessionID);
    }
    auto kind = JSONRPCMessageKind::classify(*request.body);
    if (!kind) return HTTPResponse::error(400, MCPError::parseError("Invalid JSON-RPC message"), sessionID);
    return std::move(*kind);
}

std::optional<HTTPResponse> validate(const HTTPRequestValidationPipeline& pipeline, const HTTPRequest& request,
                                     const HTTPValidationContext& context) {
    try {
        return pipeline.validate(request, context);
    } catch (...) {
        // An exception of any type from a validator becomes a 500 response instead of escaping to
        // the transport.
        return internalFailure(std::current_exception(), context.sessionID);
    }
}

HTTPResponse internalFailure(const std::exception_ptr& error, const std::optional<std::string>& sessionID) {
    return HTTPResponse::error(500, MCPError::internalError("Error processing request: " + platform::describe(error)),
                               sessionID);
}

}  // namespace mcp::detail
