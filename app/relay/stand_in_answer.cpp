/*
 * Answers a line on the relay's side: a new `inkwardenServer()` starts on a stateless HTTP
 * transport, gets the line as a POST to /mcp, and is stopped once it has answered. A failed start
 * becomes an HTTP 500 with an internal error, so the coroutine gives a response instead of
 * throwing.
 */
#include "relay/stand_in_answer.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "host/server_description.hpp"
#include "mcp/base/mcp_error.hpp"
#include "mcp/base/transports/http_server/stateless_http_server_transport.hpp"
#include "platform/describe.hpp"

namespace inkwarden {

namespace asio = boost::asio;

asio::awaitable<mcp::HTTPResponse> standInAnswer(std::string line, std::optional<std::string> protocolVersion) {
    auto server = inkwardenServer();
    // The application's checks but the token's: the line comes from the relay's own client.
    auto transport = std::make_shared<mcp::StatelessHTTPServerTransport>();
    std::exception_ptr startFailure;
    try {
        co_await server->start(transport);
    } catch (...) {
        startFailure = std::current_exception();
    }
    // The start failure is kept and answered here, outside the catch.
    if (startFailure) co_return mcp::HTTPResponse::error(500, mcp::MCPError::internalError(platform::describe(startFailure)));

    mcp::HTTPRequest request{.method = "POST",
                             .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                             .body = std::move(line),
                             .path = "/mcp"};
    // The negotiated version goes in as the client's own request would carry it.
    if (protocolVersion) request.headers.emplace("MCP-Protocol-Version", *protocolVersion);
    auto response = co_await transport->handleRequest(std::move(request));
    co_await server->stop();
    co_return response;
}

}  // namespace inkwarden
