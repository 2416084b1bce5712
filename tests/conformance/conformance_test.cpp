// The protocol's conformance suite, run as a black box against the fixture server over real HTTP
// on 127.0.0.1: once through the stateful transport, once through the stateless one.
#include "conformance/conformance_sessions.hpp"
#include "support/child_process.hpp"
#include "support/conformance_http_listener.hpp"

#include "platform/async/task.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

extern char** environ;

namespace conformance {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// How long one run of the suite may take before it counts as hung.
constexpr auto kSuiteLimit = std::chrono::minutes(4);

const fs::path kNodeTools = INKWARDEN_NODE_TOOLS_DIR;
const fs::path kExpectedFailures = fs::path(INKWARDEN_CONFORMANCE_DIR) / "expected-failures.yml";

struct SuiteRun {
    int exitStatus = -1;
    std::string output;
};

/// One run of the suite's command line under way, its output going to a file.
struct StartedSuite {
    testing_support::ChildProcess child;
    fs::path outputFile;
    std::chrono::steady_clock::time_point deadline;
};

/// Starts the suite's command line with `arguments`, its Node first on PATH, output to `outputFile`.
StartedSuite startSuite(const std::vector<std::string>& arguments, const fs::path& outputFile) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        if (!text.starts_with("PATH=")) environment.emplace_back(text);
    }
    const char* path = std::getenv("PATH");
    environment.push_back("PATH=" + (kNodeTools / "node_modules/.bin").string() + ":" + (path ? path : "/usr/bin:/bin"));

    std::vector<std::string> argv{(kNodeTools / "node_modules/.bin/node").string(),
                                  (kNodeTools / "node_modules/.bin/conformance").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return {testing_support::ChildProcess({.arguments = argv, .environment = environment, .output = outputFile}),
            outputFile, std::chrono::steady_clock::now() + kSuiteLimit};
}

/// Waits for a started run to end (killing it past its limit) and reads its output.
SuiteRun finishSuite(StartedSuite& started) {
    SuiteRun run;
    if (!started.child.started()) {
        run.output = "could not start the suite: " + started.child.failure();
        return run;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started.deadline - std::chrono::steady_clock::now());
    if (auto status = started.child.wait(std::max(left, std::chrono::milliseconds(0)))) {
        run.exitStatus = *status;
    } else {
        started.child.end(std::chrono::milliseconds(0));
        run.output = "the suite did not finish in time\n";
    }
    std::ifstream file(started.outputFile);
    std::stringstream text;
    text << file.rdbuf();
    run.output += text.str();
    return run;
}

/// Runs the suite's command line with `arguments` to its end, output to a file.
SuiteRun runSuite(const std::vector<std::string>& arguments, const fs::path& outputFile) {
    auto started = startSuite(arguments, outputFile);
    return finishSuite(started);
}

asio::awaitable<void> stopSessions(ConformanceSessions* sessions, std::promise<void>* stopped) {
    co_await sessions->stopAll();
    stopped->set_value();
}

/// What the stateless transport cannot pass by design, added to the shared list for its run: it
/// has no event streams, so what the server sends on its own during a call is dropped.
constexpr std::string_view kStatelessOnlyFailures = R"(
  # the stateless transport drops notifications sent during a call
  - tools-call-with-logging
  - tools-call-with-progress
  # the stateless transport has no event streams
  - server-sse-polling
  - server-sse-multiple-streams
  # the stateless transport cannot bring the client's answer to a request from the server back
  - tools-call-sampling
  - tools-call-elicitation
  - elicitation-sep1034-defaults
  - elicitation-sep1330-enums
)";

/// The expected failures of a run: the shared list, with the stateless transport's own for it.
fs::path expectedFailures(ConformanceSessions::Mode mode, const fs::path& scratch) {
    if (mode == ConformanceSessions::Mode::stateful) return kExpectedFailures;
    std::ifstream shared(kExpectedFailures);
    std::ofstream combined(scratch);
    combined << "server:\n";
    // The shared server entries, one "  - scenario" line each; the rest of that file is comments
    // and the client's list.
    bool inServerList = false;
    for (std::string line; std::getline(shared, line);) {
        if (!line.starts_with(" ") && !line.starts_with("#") && !line.empty()) inServerList = line.starts_with("server:");
        if (inServerList && line.starts_with("  - ")) combined << line << "\n";
    }
    combined << kStatelessOnlyFailures;
    return scratch;
}

/// The fixture served on a thread of its own for the length of one suite run.
SuiteRun runAgainst(ConformanceSessions::Mode mode, const std::string& name) {
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    ConformanceSessions sessions(mode);
    testing_support::ConformanceHTTPListener listener(
        io.get_executor(), [&sessions](mcp::HTTPRequest request) { return sessions.handle(std::move(request)); });
    listener.start();
    std::thread runner([&io] { io.run(); });

    const auto scratch = fs::temp_directory_path() / ("inkwarden-conformance-" + name + "-" + std::to_string(getpid()));
    const auto outputFile = fs::path(scratch.string() + ".txt");
    const auto baseline = expectedFailures(mode, fs::path(scratch.string() + ".yml"));
    std::vector<std::string> arguments{"server", "--url", "http://127.0.0.1:" + std::to_string(listener.port()) + "/mcp",
                                       "--expected-failures", baseline.string(), "--suite", "all"};
    // One scenario in detail, when a developer names it.
    if (const char* scenario = std::getenv("CONFORMANCE_SCENARIO")) {
        arguments.insert(arguments.end(), {"--scenario", scenario, "--verbose"});
    }
    auto run = runSuite(arguments, outputFile);
    fs::remove(outputFile);
    if (baseline != kExpectedFailures) fs::remove(baseline);

    std::promise<void> stopped;
    asio::post(io, [&] {
        listener.stop();
        platform::spawnDetached(io.get_executor(), stopSessions(&sessions, &stopped));
    });
    stopped.get_future().wait();
    io.stop();
    runner.join();
    return run;
}

TEST(ConformanceSuiteTest, PassesOverTheStatefulTransport) {
    ASSERT_TRUE(fs::exists(kNodeTools / "node_modules/.bin/conformance"))
        << "the suite is not installed: run scripts/install-node-tools.sh";
    auto run = runAgainst(ConformanceSessions::Mode::stateful, "stateful");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
}

TEST(ConformanceSuiteTest, PassesOverTheStatelessTransport) {
    ASSERT_TRUE(fs::exists(kNodeTools / "node_modules/.bin/conformance"))
        << "the suite is not installed: run scripts/install-node-tools.sh";
    auto run = runAgainst(ConformanceSessions::Mode::stateless, "stateless");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
}

/// Client scenarios whose checks time what the client does (its reconnection delay against a
/// tolerance): each runs alone, after the others, so that a busy machine cannot fail a correct
/// client on timing alone.
const std::vector<std::string> kTimedClientScenarios{"sse-retry"};

/// The suite's client scenarios, as it lists them.
std::vector<std::string> clientScenarios(const fs::path& scratch) {
    auto run = runSuite({"list", "--client"}, scratch);
    fs::remove(scratch);
    std::vector<std::string> names;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // "  - name [versions]"
        if (!line.starts_with("  - ")) continue;
        auto name = line.substr(4, line.find(' ', 4) - 4);
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

// The client scenarios: the suite's servers against the library's client engine on the HTTP
// client transport, through tests/conformance/client. Each scenario is a run of its own: the
// untimed ones a few at a time, the timed ones alone.
TEST(ConformanceSuiteTest, ClientScenariosPassWithTheLibrarysClient) {
    ASSERT_TRUE(fs::exists(kNodeTools / "node_modules/.bin/conformance"))
        << "the suite is not installed: run scripts/install-node-tools.sh";
    const auto scratch = fs::temp_directory_path() / ("inkwarden-conformance-client-" + std::to_string(getpid()));
    auto argumentsFor = [](const std::string& scenario) {
        return std::vector<std::string>{"client", "--command", INKWARDEN_CONFORMANCE_CLIENT, "--expected-failures",
                                        kExpectedFailures.string(), "--scenario", scenario};
    };
    if (const char* scenario = std::getenv("CONFORMANCE_SCENARIO")) {
        auto arguments = argumentsFor(scenario);
        arguments.push_back("--verbose");
        auto run = runSuite(arguments, fs::path(scratch.string() + ".txt"));
        fs::remove(fs::path(scratch.string() + ".txt"));
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        return;
    }

    auto scenarios = clientScenarios(fs::path(scratch.string() + "-list.txt"));
    ASSERT_GE(scenarios.size(), 20u) << "the suite listed too few client scenarios";
    std::vector<std::string> untimed, timed;
    for (const auto& name : scenarios) {
        bool isTimed = std::find(kTimedClientScenarios.begin(), kTimedClientScenarios.end(), name) !=
                       kTimedClientScenarios.end();
        (isTimed ? timed : untimed).push_back(name);
    }
    EXPECT_EQ(timed.size(), kTimedClientScenarios.size()) << "a timed scenario is no longer listed";

    std::map<std::string, SuiteRun> runs;
    auto outputOf = [&](const std::string& name) {
        std::string file = name;
        std::replace(file.begin(), file.end(), '/', '_');
        return fs::path(scratch.string() + "-" + file + ".txt");
    };
    constexpr std::size_t kAtOnce = 6;
    for (std::size_t first = 0; first < untimed.size(); first += kAtOnce) {
        std::vector<std::pair<std::string, StartedSuite>> batch;
        for (std::size_t i = first; i < std::min(untimed.size(), first + kAtOnce); ++i)
            batch.emplace_back(untimed[i], startSuite(argumentsFor(untimed[i]), outputOf(untimed[i])));
        for (auto& [name, started] : batch) runs[name] = finishSuite(started);
    }
    for (const auto& name : timed) runs[name] = runSuite(argumentsFor(name), outputOf(name));
    for (const auto& name : scenarios) fs::remove(outputOf(name));

    for (const auto& [name, run] : runs) EXPECT_EQ(run.exitStatus, 0) << name << ":\n" << run.output;
    // A client that does nothing passes a scenario with no checks: the handshake must have been seen.
    ASSERT_TRUE(runs.contains("initialize"));
    EXPECT_EQ(runs["initialize"].output.find("Passed: 0/"), std::string::npos) << runs["initialize"].output;
}

}  // namespace
}  // namespace conformance
