#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace inkwarden {

/// Where the relay posts: the application's endpoint URL taken apart into what a connection and
/// its request head need. Only "http" URLs with an IP address and a port are taken.
struct RelayEndpoint {
    boost::asio::ip::address address;
    std::uint16_t port = 0;
    /// As the "Host" header names it.
    std::string host;
    std::string path;

    /// Throws std::runtime_error, naming `url`, for anything else.
    static RelayEndpoint parse(const std::string& url);
};

}  // namespace inkwarden
