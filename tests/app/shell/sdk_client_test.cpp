// The pinned TypeScript SDK client, a black box, drives the built application over stdio (through
// `inkwarden --stdio`, which starts the application) and over HTTP (interop/sdk_client.mjs). This
// side holds the application's port for the run and ends the application the relays leave behind.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/reserved_port.hpp"
#include "support/temporary_folder.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;

TEST(SDKClientTest, UsesTheApplicationOverStdioAndHTTP) {
    const std::filesystem::path nodeTools = INKWARDEN_NODE_TOOLS_DIR;
    const auto node = nodeTools / "node_modules" / ".bin" / "node";
    if (!std::filesystem::exists(node)) GTEST_SKIP() << "the Node tools are not installed";
    const auto executable = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "inkwarden";
    testing_support::TemporaryFolder home;
    testing_support::ReservedPort port;
    // The application outlives the relays that start it: it comes to this process, which ends it.
    testing_support::ChildReaper reaper;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    environment.push_back(reaper.mark());
    const auto said = home / "client.out";
    testing_support::ChildProcess client({.arguments = {node.string(), INKWARDEN_TESTS_DIR "/interop/sdk_client.mjs",
                                                        executable.string(), nodeTools.string(),
                                                        std::to_string(port.port()), home.path().string()},
                                          .environment = environment,
                                          .output = said});
    ASSERT_TRUE(client.started()) << client.failure();
    const auto status = client.wait(240s);
    std::ifstream in(said);
    const std::string output((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(status, 0) << output;
    // One application, left behind by the relays; ended here, before its folders go.
    auto left = reaper.adopted();
    EXPECT_EQ(left.size(), 1u);
    for (auto& application : left) EXPECT_EQ(application.end(), 0) << "quits on SIGTERM";
}

}  // namespace
