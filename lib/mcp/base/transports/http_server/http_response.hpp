#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mcp/base/mcp_error.hpp"
#include "platform/async/async_stream.hpp"

namespace mcp {

/// What an HTTP server transport answers: a status, a header map and a body, or for the stream
/// case the elements of an event stream, which the connection owner writes as they arrive.
///
/// Status, headers and body are fixed when the value is made, so reading them costs nothing and
/// the body can be written straight from `bodyData()`. Copies share them, and a move costs no more
/// than a pointer's: a response goes through many hands on its way to the connection.
class HTTPResponse {
public:
    using Headers = std::map<std::string, std::string>;

    enum class Kind { accepted, ok, data, stream, error };

    /// 202, no body.
    static HTTPResponse accepted(Headers headers = {});
    /// 200, no body.
    static HTTPResponse ok(Headers headers = {});
    /// 200 with `body`.
    static HTTPResponse data(std::string body, Headers headers = {});
    /// 200; the owner writes the stream's elements as they arrive. Each element is one whole event
    /// text, ready for the wire: write it as it comes (`next()`), end the response when the stream
    /// ends, and `cancel()` the stream when the client has gone, so nothing more piles up for it.
    static HTTPResponse stream(platform::AsyncStream<std::string> events, Headers headers = {});
    /// `statusCode` with the JSON-RPC error object {"jsonrpc":"2.0","error":{"code","message"},"id":null}.
    /// Headers: "Content-Type: application/json", then "MCP-Session-Id" when `sessionID` is given,
    /// then `extraHeaders`, a later entry replacing an earlier one of the same name.
    static HTTPResponse error(int statusCode, MCPError error, std::optional<std::string> sessionID = std::nullopt,
                              Headers extraHeaders = {});

    Kind kind() const noexcept { return contents().kind; }
    int statusCode() const noexcept { return contents().statusCode; }
    const Headers& headers() const noexcept { return contents().headers; }
    /// Absent for accepted, ok and stream; for an error whose body could not be written too.
    const std::optional<std::string>& bodyData() const noexcept { return contents().body; }

    /// The events of the stream case; absent for the others.
    const std::optional<platform::AsyncStream<std::string>>& eventStream() const noexcept { return contents().stream; }
    /// The error of the error case; absent for the others.
    const std::optional<MCPError>& mcpError() const noexcept { return contents().error; }

private:
    struct Contents {
        Kind kind;
        int statusCode;
        Headers headers;
        std::optional<std::string> body;
        std::optional<platform::AsyncStream<std::string>> stream;
        std::optional<MCPError> error;
    };

    explicit HTTPResponse(Contents contents) : contents_(std::make_shared<const Contents>(std::move(contents))) {}

    const Contents& contents() const noexcept { return contents_ ? *contents_ : movedFrom(); }
    /// What a response reads as once moved from: 202 with nothing.
    static const Contents& movedFrom() noexcept;

    std::shared_ptr<const Contents> contents_;
};

}  // namespace mcp
