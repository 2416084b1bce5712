#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "mcp/base/http_request.hpp"
#include "mcp/base/id.hpp"
#include "mcp/base/progress_token.hpp"

namespace mcp {

class Server;

/// The request a method handler serves, read through `Server::currentHandlerContext()`, or through
/// `current()` by code that needs no more of the server than this header.
class HandlerContext {
public:
    explicit HandlerContext(ID id, std::shared_ptr<const HTTPRequest> httpContext = nullptr,
                            std::optional<ProgressToken> progressToken = std::nullopt)
        : id_(std::move(id)), httpContext_(std::move(httpContext)), progressToken_(std::move(progressToken)) {}

    /// The context of the method handler running in this task; nothing outside method handlers.
    static std::optional<HandlerContext> current();

    /// The JSON-RPC id of the request being handled.
    const ID& id() const noexcept { return id_; }
    /// The HTTP request that carried it, without its body (the request itself), when the
    /// transport can name it; null otherwise.
    const HTTPRequest* httpContext() const noexcept { return httpContext_.get(); }
    /// The token the request's "_meta" gave for progress notifications, if any.
    const std::optional<ProgressToken>& progressToken() const noexcept { return progressToken_; }

    /// The server running this request: the one to send progress, log messages and requests to
    /// the client through, also when the handler was registered on another server that this one
    /// was made like (`Server::createLike`). Null once that server is gone.
    std::shared_ptr<Server> server() const noexcept { return server_.lock(); }

    /// Says that the answer will take a while (a person has to give it, say), so that a transport
    /// that can keeps the client waiting for it meanwhile, as the stateless HTTP transport does
    /// with an event stream carrying the progress of the wait, described by `waitingFor`. Should
    /// the client go first, the request is cancelled as a client's cancellation cancels it. Does
    /// nothing where the transport cannot, once the request is answered or its server stopped.
    /// Call it on the server's runtime thread.
    void willTakeAWhile(std::optional<std::string> waitingFor = std::nullopt) const;

private:
    friend class Server;

    ID id_;
    std::shared_ptr<const HTTPRequest> httpContext_;
    std::optional<ProgressToken> progressToken_;
    /// The server whose handler this is: another server's messages are not related to it.
    std::weak_ptr<Server> server_;
};

}  // namespace mcp
