#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "mcp/base/id.hpp"

namespace mcp {

/// Implemented by a transport that can carry what the server sends while it handles a request
/// (its own requests to the client, log messages, progress) on that request's own channel, as the
/// stateful HTTP server transport does with the request's event stream.
class RelatedMessageRouting {
public:
    virtual ~RelatedMessageRouting() = default;

    /// As `Transport::send` for one encoded request or notification sent while handling the
    /// client's request `request`.
    virtual boost::asio::awaitable<void> sendRelated(const ID& request, std::string data) = 0;
};

}  // namespace mcp
