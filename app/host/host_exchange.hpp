#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "host/bearer_token_validator.hpp"
#include "host/waiting_calls.hpp"
#include "mcp/base/http_request.hpp"
#include "mcp/base/transports/http_server/http_request_validation_pipeline.hpp"
#include "mcp/base/transports/http_server/http_response.hpp"
#include "platform/main_thread.hpp"
#include "state/host_status.hpp"
#include "state/settings_writes.hpp"
#include "tools/tools.hpp"

namespace mcp {
class Server;
}

namespace inkwarden {

/// Turns one HTTP request the host has read into its response, through a fresh stateless transport
/// and server engine that live for this request alone (checked by the pipeline of the token in
/// force). Records the AI client that names itself, once its token has been accepted. Keeps the
/// tool calls in progress by id and client name, so that a client's "notifications/cancelled"
/// ends the call it names.
///
/// A call that opens a window tells the engine that its answer will take a while: a client that
/// takes an event stream is answered with one from then on (see
/// mcp::StatelessHTTPServerTransport), whose end the engine outlives. A client that leaves that
/// stream (its owner cancels it) abandons the call.
///
/// Runs on the runtime thread; status and settings changes hop to the main thread and are
/// awaited (the settings' write only asked for there, never waited for), and only when the
/// client's name differs from the one applied last or the settings no longer say that a client
/// came. Concurrent exchanges share nothing but the status, the settings, the tools and the
/// calls in progress.
class HostExchange {
public:
    /// `tools` and what it refers to must outlive every exchange; `writes` (main thread only)
    /// stores that a client came.
    HostExchange(MainThread& mainThread, HostStatus& status, SettingsWrites& writes, const Tools& tools);

    /// The whole exchange; never throws (a failure is an error response). An answer of the
    /// stream kind goes on after this returns.
    boost::asio::awaitable<mcp::HTTPResponse> handle(mcp::HTTPRequest request, std::string token);

    /// While a call waits for the user and its answer is an event stream, how often the stream
    /// carries a comment (and progress, when the client gave a token).
    std::chrono::steady_clock::duration keepAliveInterval = std::chrono::seconds(15);

private:
    boost::asio::awaitable<void> noteClient(std::string name);
    /// Notes the name of an initializing client; none (nothing of it left to show) notes nothing.
    boost::asio::awaitable<void> noteInitializedClient(std::optional<std::string> name);

    /// The checks of a request with `token` in force: the token's, then the shared ones. Made
    /// again only when the token changes.
    struct Checks {
        std::shared_ptr<const BearerTokenValidator> token;
        std::shared_ptr<const mcp::HTTPRequestValidationPipeline> pipeline;
    };
    const Checks& checksFor(const std::string& token);

    /// The server each exchange of `client` is made like, never started: its handlers are
    /// registered once and shared. Made again only when the client differs from the last one's.
    struct Model {
        std::optional<std::string> client;
        std::shared_ptr<mcp::Server> server;
    };
    const mcp::Server& modelFor(const std::optional<std::string>& client);

    MainThread& mainThread_;
    HostStatus& status_;
    SettingsWrites& writes_;
    const Tools& tools_;
    WaitingCalls calls_;
    /// The client name applied to the status last; none before the first.
    std::optional<std::string> appliedClient_;
    Checks checks_;
    Model model_;
};

}  // namespace inkwarden
