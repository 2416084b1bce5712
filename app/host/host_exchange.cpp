#include "host/host_exchange.hpp"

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
#include "mcp/server/prepared_answer.hpp"
#include "mcp/server/server.hpp"
#include "platform/describe.hpp"
#include "platform/utf8.hpp"
#include "state/app_settings.hpp"

namespace inkwarden {

namespace asio = boost::asio;

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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

/// The same list, written once: a plain tools/list is answered from it as the engine answers it.
const mcp::PreparedAnswer& catalogAnswer() {
    static const auto answer = mcp::PreparedAnswer::of<mcp::ListTools>(*catalogList());
    return answer;
}

/// The answers to initialize, written once: a plain one is answered from them as the engine answers it.
const mcp::PreparedAnswer& initializeAnswer() {
    static const auto answer = mcp::PreparedAnswer::toInitialize(*inkwardenServer());
    return answer;
}

/// The name a client gives itself when it initializes.
std::string initializingClient(const mcp::ClientInfo& info) {
    return info.title.value_or(info.name);
}

/// A tool's failure is its result, never a JSON-RPC error.
asio::awaitable<mcp::CallTool::Result> callTool(const Tools* tools, WaitingCalls* calls, std::optional<std::string> client,
                                                mcp::CallTool::Parameters parameters) {
    // Known by its id while it runs, so that the client can cancel it from another connection.
    std::optional<WaitingCalls::Registration> known;
    auto context = mcp::Server::currentHandlerContext();
    if (auto abandonment = CallAbandonment::current(); context && abandonment) {
        // Progress of a long wait for the user goes to the token the client gave.
        if (parameters.meta) abandonment->setProgressToken(parameters.meta->progressToken());
        known.emplace(calls->add(context->id(), client, std::move(abandonment)));
    }
    std::exception_ptr failure;
    try {
        auto contents = co_await tools->call(std::move(parameters.name),
                                             std::move(parameters.arguments).value_or(tool::Arguments{}),
                                             std::move(client));
        co_return mcp::CallTool::Result(std::move(contents), std::nullopt, false);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return mcp::CallTool::Result({mcp::Tool::Content::text(platform::describe(failure))}, std::nullopt, true);
}

}  // namespace

HostExchange::HostExchange(MainThread& mainThread, HostStatus& status, SettingsWrites& writes, const Tools& tools)
    : mainThread_(mainThread),
      status_(status),
      writes_(writes),
      tools_(tools) {}

std::optional<std::string> HostExchange::percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexDigit(text[i + 1]);
        int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!platform::isValidUTF8(decoded)) return std::nullopt;
    return decoded;
}

asio::awaitable<void> HostExchange::noteClient(std::string name) const {
    // A client names itself on every request: the main thread hears of it only when it changes,
    // or when the settings no longer say a client came (reset or replaced meanwhile). Reading
    // them here checks their folders' trust and stats the file; it is parsed again only once it
    // changed.
    if (appliedClient_ == name && AppSettings::hasConnectedClient()) co_return;
    appliedClient_ = name;
    auto& status = status_;
    auto& writes = writes_;
    // The settings read true at once; a write that fails reads false again, so a later request
    // asks again, and the status says why.
    auto note = mainThread_.call([&status, &writes, name] {
        status.setLastClient(name);
        if (!AppSettings::hasConnectedClient()) writes.store(AppSettings::kHasConnectedClient, true);
    });
    try {
        co_await std::move(note);
    } catch (...) {
        appliedClient_.reset();  // tried again with the next request
        throw;
    }
}

asio::awaitable<void> HostExchange::noteInitializedClient(std::string name) const {
    try {
        co_await noteClient(std::move(name));
    } catch (...) {
        // Recording the client never fails the initialisation.
    }
}

HostExchange::Checks HostExchange::checksFor(const std::string& token) const {
    if (!checks_.token || checks_.token->token != token) {
        auto tokenCheck = std::make_shared<const BearerTokenValidator>(token);
        checks_ = Checks{tokenCheck, pipelineAfter(tokenCheck)};
    }
    return checks_;
}

asio::awaitable<mcp::HTTPResponse> HostExchange::handle(mcp::HTTPRequest request, std::string token) const {
    // Copies: another exchange may change them while this one waits.
    auto [tokenCheck, pipeline] = checksFor(token);

    // Only a client that holds the token may name itself.
    std::optional<std::string> client;
    if (auto header = request.header("X-Inkwarden-Client"); header && tokenCheck->accepts(request)) {
        client = percentDecoded(*header);
        if (client) {
            try {
                co_await noteClient(*client);
            } catch (...) {
                // The settings could not be written; the request is served all the same.
            }
        }
    }

    if (auto answer = catalogAnswer().answer(request, *pipeline)) co_return std::move(*answer);
    if (auto answer = initializeAnswer().answerTaking<mcp::Initialize>(request, *pipeline)) {
        // What the engine's initialize hook does before it answers; it never fails.
        co_await noteInitializedClient(initializingClient(answer->second.clientInfo));
        co_return std::move(answer->first);
    }
    co_return co_await throughEngine(std::move(request), std::move(pipeline), std::move(client));
}

std::optional<mcp::HTTPResponse> HostExchange::answerAtOnce(const mcp::HTTPRequest& request,
                                                           const std::string& token) const {
    // Refuse before reading: a body without the token is never parsed here.
    if (!BearerTokenValidator::carries(request, token)) return std::nullopt;
    // A client that names itself anew is noted on the main thread first: that takes `handle`.
    if (auto header = request.header("X-Inkwarden-Client")) {
        auto client = percentDecoded(*header);
        if (client && (client != appliedClient_ || !AppSettings::hasConnectedClient())) return std::nullopt;
    }
    const auto pipeline = checksFor(token).pipeline;
    if (auto answer = catalogAnswer().answer(request, *pipeline)) return answer;
    // The client noted last initializing again, with the settings saying a client came: its hook
    // has nothing to note.
    if (auto answer = initializeAnswer().answerTaking<mcp::Initialize>(request, *pipeline)) {
        if (appliedClient_ == initializingClient(answer->second.clientInfo) && AppSettings::hasConnectedClient())
            return std::move(answer->first);
    }
    return std::nullopt;
}

asio::awaitable<mcp::HTTPResponse> HostExchange::handleThroughEngine(mcp::HTTPRequest request, std::string token) const {
    co_return co_await throughEngine(std::move(request),
                                     pipelineAfter(std::make_shared<BearerTokenValidator>(std::move(token))),
                                     std::nullopt, false);
}

asio::awaitable<mcp::HTTPResponse> HostExchange::throughEngine(
    mcp::HTTPRequest request, std::shared_ptr<const mcp::HTTPRequestValidationPipeline> pipeline,
    std::optional<std::string> client, bool alone) const {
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

    // A plain request for a tool or the list needs no transport and no receive loop.
    if (alone) {
        if (auto answer = co_await server->answerAlone(request, pipeline)) co_return std::move(*answer);
    }

    auto transport = std::make_shared<mcp::StatelessHTTPServerTransport>(std::move(pipeline));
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
