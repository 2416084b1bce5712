#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "host/host_request_reader.hpp"
#include "host/socket_calls.hpp"
#include "mcp/base/http_request.hpp"
#include "mcp/base/transports/http_server/http_response.hpp"

namespace inkwarden {

/// Answers one request read from a connection, given the token in force. Never throws.
using HostHandler = std::function<boost::asio::awaitable<mcp::HTTPResponse>(mcp::HTTPRequest request, std::string token)>;

/// The host's limits and timings (see MCPHost).
struct HostOptions {
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
    /// From the connection to the end of the request's header block, whatever arrives.
    std::chrono::milliseconds headTimeout = std::chrono::seconds(10);
    /// Bytes per second; a body gets `headTimeout` more than its length takes at this rate.
    std::size_t minBodyRate = 262144;
    /// How long, after the answer, the client's remaining bytes are read and dropped.
    std::chrono::milliseconds drainTimeout = std::chrono::seconds(2);
    /// The memory all requests held at once may take.
    std::size_t requestBudget = std::size_t(256) << 20;
    /// What a body costs once parsed, in bytes per byte of its text: the parsed forms of a
    /// body of small numbers, the costliest there is, take about nine times its size.
    std::size_t parseCostPerByte = 10;
    /// A request that costs at most this in all (its head, its body and what the body costs once
    /// parsed) never waits behind large ones: of `requestBudget`, this much for each of the
    /// `maxConnections` (at most a quarter of it) is kept for such requests.
    std::size_t smallRequest = 65536;
    std::size_t maxConnections = 256;
    /// How long after its connect a connection that has sent nothing is kept, holding no slot: a
    /// client on a computer whose every core is busy writes its request seconds after its connect
    /// (up to four measured), and closed first it would lose its answer.
    std::chrono::milliseconds silentGrace = std::chrono::seconds(10);
    /// What the heads of parked connections that have begun and not ended may hold together; the
    /// oldest goes for more.
    std::size_t maxParkedHeadBytes = std::size_t(32) << 20;
    /// At most this many connections drain at once; the oldest goes for a newer one.
    std::size_t maxDraining = 256;
    /// The size of one read from a connection.
    std::size_t readSize = 65536;
    HostRequestReader::Limits limits = {};
    /// How long a start waits before it tries again to listen on a busy port, or to store a
    /// token the settings file did not take.
    std::chrono::milliseconds retryInterval = std::chrono::seconds(3);
    /// The calls made on connections (a test's may fail one).
    SocketCalls calls = {};
};

}  // namespace inkwarden
