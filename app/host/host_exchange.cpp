#include "host/host_exchange.hpp"

#include <boost/asio/this_coro.hpp>

#include "host/bearer_token_validator.hpp"
#include "host/mcp_host.hpp"
#include "host/server_description.hpp"
#include "mcp/base/transports/http_server/accept_header_validator.hpp"
#include "mcp/base/transports/http_server/content_type_validator.hpp"
#include "mcp/base/transports/http_server/origin_validator.hpp"
#include "mcp/base/transports/http_server/protocol_version_validator.hpp"
#include "mcp/base/transports/http_server/standard_validation_pipeline.hpp"
#include "mcp/base/transports/http_server/stateless_http_server_transport.hpp"
#include "mcp/base/cancelled_notification.hpp"
#include "mcp/base/initialize.hpp"
#include "mcp/methods/call_tool.hpp"
#include "mcp/methods/list_tools.hpp"
#include "mcp/server/server.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/async/task.hpp"
#include "platform/call_abandonment.hpp"
#include "platform/describe.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/sent_text.hpp"
#include "state/app_settings.hpp"

namespace inkwarden {

namespace asio = boost::asio;

namespace {

/// The checks after the token's, shared by every exchange: they keep no state.
const std::vector<std::shared_ptr<const mcp::HTTPRequestValidator>>& sharedValidators() {
    static const std::vector<std::shared_ptr<const mcp::HTTPRequestValidator>> validators{
        std::make_shared<mcp::OriginValidator>(mcp::OriginValidator::localhost()),
        std::make_shared<mcp::AcceptHeaderValidator>(mcp::AcceptHeaderValidator::Mode::jsonOnly),
        std::make_shared<mcp::ContentTypeValidator>(),
        std::make_shared<mcp::ProtocolVersionValidator>(),
    };
    return validators;
}

/// The checks of one exchange: the token's first, then the shared ones.
std::shared_ptr<const mcp::HTTPRequestValidationPipeline> pipelineAfter(
    std::shared_ptr<const BearerTokenValidator> tokenCheck) {
    std::vector<std::shared_ptr<const mcp::HTTPRequestValidator>> validators{std::move(tokenCheck)};
    const auto& shared = sharedValidators();
    validators.insert(validators.end(), shared.begin(), shared.end());
    return std::make_shared<mcp::StandardValidationPipeline>(std::move(validators));
}

/// The name a client gives itself when it initializes.
std::optional<std::string> initializingClient(const mcp::ClientInfo& info) {
    return SentText::clientName(info.title.value_or(info.name));
}

/// Abandons `call` once `outer` is abandoned (the host's: the client's connection closed), from the
/// moment something listens to `call` on: only a call that waits has anything to end, and what
/// watches the connection starts with the first listener.
class Chained {
public:
    Chained(const std::shared_ptr<CallAbandonment>& call, std::shared_ptr<CallAbandonment> outer) {
        if (!outer) return;
        call->whenFirstListened([this, outer = std::move(outer), weak = std::weak_ptr<CallAbandonment>(call)] {
            listening_.emplace(outer, [weak] {
                if (auto call = weak.lock()) call->abandon();
            });
        });
    }
    Chained(const Chained&) = delete;
    Chained& operator=(const Chained&) = delete;

private:
    std::optional<CallAbandonment::Listening> listening_;
};

/// A tool's failure is its result, never a JSON-RPC error; only a cancelled request gets no answer.
asio::awaitable<mcp::CallTool::Result> callTool(const Tools* tools, WaitingCalls* calls, std::optional<std::string> client,
                                                mcp::CallTool::Parameters parameters) {
    // The call is abandoned when its client goes: by the connection that waits for its answer
    // (while the host waits for it), by a cancellation from another connection, and by the
    // request's cancellation (the client left the stream of its answer).
    auto call = std::make_shared<CallAbandonment>();
    Chained chained(call, CallAbandonment::current());
    platform::CancellationHandler cancelled([weak = std::weak_ptr<CallAbandonment>(call)] {
        if (auto call = weak.lock()) call->abandon();
    });
    // Known by its id while it runs, so that the client can cancel it from another connection.
    std::optional<WaitingCalls::Registration> known;
    if (auto context = mcp::Server::currentHandlerContext()) known.emplace(calls->add(context->id(), client, call));
    std::exception_ptr failure;
    try {
        auto contents = co_await CallAbandonment::bind(
            call, tools->call(std::move(parameters.name), std::move(parameters.arguments).value_or(tool::Arguments{}),
                              std::move(client)));
        call->settle();
        co_return mcp::CallTool::Result(std::move(contents), std::nullopt, false);
    } catch (...) {
        failure = std::current_exception();
    }
    call->settle();
    if (platform::isCancelled()) std::rethrow_exception(failure);
    co_return mcp::CallTool::Result({mcp::Tool::Content::text(platform::describe(failure))}, std::nullopt, true);
}

/// Stops `server` once the streams its transport answers with have ended: their answers still come
/// through it.
asio::awaitable<void> stopOnceStreamed(std::shared_ptr<mcp::Server> server,
                                       std::shared_ptr<mcp::StatelessHTTPServerTransport> transport) {
    co_await transport->streamsEnded();
    co_await server->stop();
}

}  // namespace

HostExchange::HostExchange(MainThread& mainThread, HostStatus& status, SettingsWrites& writes, const Tools& tools)
    : mainThread_(mainThread), status_(status), writes_(writes), tools_(tools) {}

asio::awaitable<void> HostExchange::noteClient(std::string name) {
    // A client names itself on every request: the main thread hears of it only when it changes,
    // or when the settings no longer say a client came (reset or replaced meanwhile). Reading
    // them here checks their folders' trust and stats the file; it is parsed again only once it
    // changed.
    if (appliedClient_ == name && writes_.settings().hasConnectedClient()) co_return;
    appliedClient_ = name;
    auto& status = status_;
    auto& writes = writes_;
    // The settings read true at once; a write that fails reads false again, so a later request
    // asks again, and the status says why.
    auto note = mainThread_.call([&status, &writes, name] {
        status.setLastClient(name);
        if (!writes.settings().hasConnectedClient()) writes.store(AppSettings::kHasConnectedClient, true);
    });
    try {
        co_await std::move(note);
    } catch (...) {
        appliedClient_.reset();  // tried again with the next request
        throw;
    }
}

asio::awaitable<void> HostExchange::noteInitializedClient(std::optional<std::string> name) {
    if (!name) co_return;
    try {
        co_await noteClient(std::move(*name));
    } catch (...) {
        // Recording the client never fails the initialisation.
    }
}

const mcp::Server& HostExchange::modelFor(const std::optional<std::string>& client) {
    if (model_.server && model_.client == client) return *model_.server;
    auto server = inkwardenServer();
    const Tools* tools = &tools_;
    WaitingCalls* calls = &calls_;
    server->withMethodHandler<mcp::CallTool>([tools, calls, client](mcp::CallTool::Parameters parameters) {
        return callTool(tools, calls, client, std::move(parameters));
    });
    // The call it names runs in another exchange; this one answers 202 all the same.
    server->onNotification<mcp::CancelledNotification>(
        [calls, client](mcp::Message<mcp::CancelledNotification> message) -> asio::awaitable<void> {
            if (message.params.requestId) calls->cancel(*message.params.requestId, client);
            co_return;
        });
    model_ = Model{client, std::move(server)};
    return *model_.server;
}

const HostExchange::Checks& HostExchange::checksFor(const std::string& token) {
    if (!checks_.token || checks_.token->token != token) {
        auto tokenCheck = std::make_shared<const BearerTokenValidator>(token);
        checks_ = Checks{tokenCheck, pipelineAfter(tokenCheck)};
    }
    return checks_;
}

asio::awaitable<mcp::HTTPResponse> HostExchange::handle(mcp::HTTPRequest request, std::string token) {
    // Copies: another exchange may change them while this one waits.
    auto [tokenCheck, pipeline] = checksFor(token);

    // Only a client that holds the token may name itself.
    std::optional<std::string> client;
    if (auto header = request.header("X-Inkwarden-Client"); header && tokenCheck->accepts(request)) {
        if (auto decoded = platform::percentDecodedText(*header)) client = SentText::clientName(*decoded);
        if (client) {
            try {
                co_await noteClient(*client);
            } catch (...) {
                // The settings could not be written; the request is served all the same.
            }
        }
    }

    auto server = mcp::Server::createLike(modelFor(client));
    auto transport = std::make_shared<mcp::StatelessHTTPServerTransport>(std::move(pipeline));
    transport->keepAliveInterval = keepAliveInterval;
    auto initializeHook = [this](mcp::ClientInfo info, mcp::ClientCapabilities) {
        return noteInitializedClient(initializingClient(info));
    };
    std::exception_ptr startFailure;
    try {
        co_await server->start(transport, initializeHook);
    } catch (...) {
        startFailure = std::current_exception();
    }
    if (startFailure)
        co_return mcp::HTTPResponse::error(500, mcp::MCPError::internalError(platform::describe(startFailure)));

    auto response = co_await transport->handleRequest(std::move(request));
    if (response.kind() == mcp::HTTPResponse::Kind::stream) {
        // The answer is still to come, through the server, on the stream.
        auto executor = co_await asio::this_coro::executor;
        platform::spawnDetached(executor, stopOnceStreamed(std::move(server), std::move(transport)));
        co_return response;
    }
    if (response.statusCode() == 202) {
        // A notification is acknowledged before the server has read it; it is read before the
        // server goes, as a cancellation ends a call of another exchange.
        co_await transport->disconnect();
        co_await server->waitUntilCompleted();
    }
    co_await server->stop();
    co_return response;
}

}  // namespace inkwarden
