#include "relay/stdio_bridge.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/host/host_harness.hpp"
#include "support/client_initialize_fixtures.hpp"

namespace inkwarden {
namespace {

using namespace std::chrono_literals;

/// What the relay writes for the single line `line`, relayed to the end of its input.
std::string relayOne(const std::string& line) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
    const std::string sent = line + "\n";
    // Both fit a pipe's buffer: the input is written whole before the relay runs, and its answer
    // is read after it returned.
    EXPECT_EQ(::write(in[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    ::close(in[1]);
    StdioBridge::Options options;  // endpoint and token from the settings the host uses
    options.input = in[0];
    options.output = out[1];
    // The relay returns as soon as the answer is written; the wait only bounds a failure.
    options.inputEndGrace = 20s;
    StdioBridge(options).relay();
    ::close(in[0]);
    ::close(out[1]);
    std::string written;
    char chunk[4096];
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;) written.append(chunk, static_cast<std::size_t>(got));
    ::close(out[0]);
    return written;
}

TEST(ClientInitializeRelayTest, EveryClientsHandshakeThroughTheRelayIsAnsweredWithAResult) {
    testing::HostHarness harness;
    harness.start();
    for (auto fixture : testing_support::kClientInitializeFixtures) {
        SCOPED_TRACE(fixture);
        const auto line = testing_support::clientInitialize(fixture);
        auto written = relayOne(line);
        ASSERT_TRUE(written.ends_with("\n")) << written;
        ASSERT_EQ(written.find('\n'), written.size() - 1) << written;
        auto reply = boost::json::parse(written).as_object();
        ASSERT_TRUE(reply.contains("result")) << written;
        EXPECT_EQ(reply.at("id"), 0);
        EXPECT_EQ(reply.at("result").at("protocolVersion"), boost::json::parse(line).at("params").at("protocolVersion"));
        EXPECT_EQ(reply.at("result").at("serverInfo").at("name"), "inkwarden");
    }
}

}  // namespace
}  // namespace inkwarden
