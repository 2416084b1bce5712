#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace testing_support {

/// A TCP proxy on 127.0.0.1 in front of a port of the same host, for tests of what a peer does
/// when the network fails under it: it cuts every connection on demand, and can refuse new ones
/// for a while, as a server that is restarting does. Its port is a reserved one (ReservedPort),
/// so a connection made while it refuses is refused by the system, never taken by another test.
///
/// Confined to the thread running its executor.
class OutageProxy {
public:
    /// Serves at once; every connection it takes is forwarded to `targetPort` on 127.0.0.1.
    OutageProxy(boost::asio::any_io_executor executor, std::uint16_t targetPort);
    ~OutageProxy();
    OutageProxy(const OutageProxy&) = delete;
    OutageProxy& operator=(const OutageProxy&) = delete;

    std::uint16_t port() const noexcept;

    /// Closes every connection open now, both ends, as a network failure would; new ones are
    /// still taken.
    void cut();
    /// Cuts every connection and refuses new ones for `length`, then takes them again.
    void refuseFor(std::chrono::steady_clock::duration length);
    /// Whether it refuses connections now.
    bool refusing() const noexcept;

    /// What the proxy and its connections' coroutines share; opaque.
    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace testing_support
