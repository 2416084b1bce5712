#pragma once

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
#include "mcp/server/prepared_answer.hpp"
#include "platform/main_thread.hpp"
#include "state/host_status.hpp"
#include "state/settings_writes.hpp"
#include "tools/tools.hpp"

namespace inkwarden {

/// Turns one HTTP request the host has read into its response, through a fresh validation
/// pipeline, stateless transport and server engine that live for this request alone. Records the
/// AI client that names itself, once its token has been accepted. Keeps the tool calls in
/// progress by id and client name, so that a client's "notifications/cancelled" ends the call
/// it names.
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

    /// The whole exchange; never throws (a failure is an error response). A plain tools/list or
    /// initialize that every check accepts is answered from texts written once, as the engine
    /// answers it (see mcp::PreparedAnswer), the initializing client noted first as the engine's
    /// hook notes it.
    boost::asio::awaitable<mcp::HTTPResponse> handle(mcp::HTTPRequest request, std::string token) const;

    /// The answer to a plain tools/list or initialize that every check accepts, when nothing is
    /// to be noted of the client first (it names no new client, by header or as it initializes,
    /// and the settings say a client came); none otherwise. Never waits: the host's QuickHandler.
    std::optional<mcp::HTTPResponse> answerAtOnce(const mcp::HTTPRequest& request, const std::string& token) const;

    /// The exchange with every request answered by a fresh engine on its transport, tools/list
    /// included, and no client name taken: what `handle` answers must not differ from it.
    boost::asio::awaitable<mcp::HTTPResponse> handleThroughEngine(mcp::HTTPRequest request, std::string token) const;

    /// `text` with every "%XX" decoded; none when a "%" lacks two hex digits or the result is no
    /// UTF-8. "+" stays as it is.
    static std::optional<std::string> percentDecoded(std::string_view text);

private:
    /// The engine's answer; `alone` lets the server answer a plain request without its transport
    /// (mcp::Server::answerAlone).
    boost::asio::awaitable<mcp::HTTPResponse> throughEngine(
        mcp::HTTPRequest request, std::shared_ptr<const mcp::HTTPRequestValidationPipeline> pipeline,
        std::optional<std::string> client, bool alone = true) const;
    boost::asio::awaitable<void> noteClient(std::string name) const;
    boost::asio::awaitable<void> noteInitializedClient(std::string name) const;

    /// The checks of a request with `token` in force: the token's, then the shared ones. Made
    /// again only when the token changes.
    struct Checks {
        std::shared_ptr<const BearerTokenValidator> token;
        std::shared_ptr<const mcp::HTTPRequestValidationPipeline> pipeline;
    };
    Checks checksFor(const std::string& token) const;

    MainThread& mainThread_;
    HostStatus& status_;
    SettingsWrites& writes_;
    const Tools& tools_;
    // Runtime thread only, as every exchange is.
    mutable WaitingCalls calls_;
    /// The client name applied to the status last; none before the first.
    mutable std::optional<std::string> appliedClient_;
    mutable Checks checks_;
};

}  // namespace inkwarden
