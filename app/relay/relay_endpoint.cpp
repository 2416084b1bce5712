/*
 * Splits an "http" URL with an IP host and an explicit nonzero port into address, port, Host
 * header and path, and throws for any other URL.
 */
#include "relay/relay_endpoint.hpp"

#include <stdexcept>

#include <boost/url/parse.hpp>

namespace inkwarden {

RelayEndpoint RelayEndpoint::parse(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || parsed->scheme() != "http" || !parsed->has_port())
        throw std::runtime_error("The endpoint " + url + " is no http URL with a port");
    RelayEndpoint endpoint;
    boost::system::error_code error;
    // A host name such as "localhost" is no address literal and throws.
    endpoint.address = boost::asio::ip::make_address(std::string(parsed->host_address()), error);
    if (error) throw std::runtime_error("The endpoint " + url + " names no IP address");
    endpoint.port = parsed->port_number();
    if (endpoint.port == 0) throw std::runtime_error("The endpoint " + url + " names no TCP port");
    endpoint.host = std::string(parsed->encoded_host_and_port());
    // A request line needs a path, so an empty one becomes "/".
    endpoint.path = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    return endpoint;
}

}  // namespace inkwarden
