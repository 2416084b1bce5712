/*
 * Checks which URLs RelayEndpoint::parse accepts and what it takes from them.
 */
#include "relay/relay_endpoint.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace inkwarden {
namespace {

TEST(RelayEndpointTest, TakesOnlyHttpURLsWithAnAddressAndAPort) {
    auto v4 = RelayEndpoint::parse("http://127.0.0.1:47292/mcp");
    EXPECT_EQ(v4.address.to_string(), "127.0.0.1");
    EXPECT_EQ(v4.port, 47292);
    EXPECT_EQ(v4.host, "127.0.0.1:47292");
    EXPECT_EQ(v4.path, "/mcp");
    // The host keeps the port, and an IPv6 address keeps its brackets.
    auto v6 = RelayEndpoint::parse("http://[::1]:8/");
    EXPECT_EQ(v6.address.to_string(), "::1");
    EXPECT_EQ(v6.host, "[::1]:8");
    EXPECT_EQ(RelayEndpoint::parse("http://127.0.0.1:9").path, "/");
    // Rejected, each with a runtime_error: https, no port, a host name instead of an address, port
    // 0, and no URL at all.
    for (const char* url : {"https://127.0.0.1:1/mcp", "http://127.0.0.1/mcp", "http://localhost:1/mcp", "http://127.0.0.1:0/",
                            "not a url"}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(RelayEndpoint::parse(url), std::runtime_error);
    }
}

}  // namespace
}  // namespace inkwarden
