// How soon an AI client that starts `inkwarden --stdio` gets its first answer, beside a small C
// client that starts, sends the same initialize straight over HTTP and reads the answer: both
// timed from their process's start, in turns, against the same running application (offscreen,
// in a home of its own). Prints the medians and their ratio; fails when the relay takes more
// than five times the C client's time.
//
//   relay_start_bench [rounds]
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "loopback_post.hpp"
#include "running_application.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMostTimes = 5.0;
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// The C client's whole run; negative when it failed.
double clientRun(const bench::Home& home) {
    const std::string port = std::to_string(home.port);
    std::vector<std::string> words{INITIALIZE_CLIENT, port, home.token, "bench"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double elapsed = millisecondsSince(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

/// From the relay's start to its first line of output; negative when it gave none that answers.
double relayFirstAnswer(const bench::Home& home) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -1;
    // The line waits in the pipe, as a client's first line does: the relay reads it at once.
    const std::string line = kInitialize + "\n";
    if (::write(in[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    const auto start = Clock::now();
    const pid_t pid = bench::launch(home, {"--stdio"}, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    std::string answer;
    char chunk[65536];
    while (answer.find('\n') == std::string::npos) {
        pollfd watch{out[0], POLLIN, 0};
        if (::poll(&watch, 1, 20000) != 1) break;
        auto got = ::read(out[0], chunk, sizeof chunk);
        if (got <= 0) break;
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    const double elapsed = millisecondsSince(start);
    ::close(in[1]);  // the end of its input ends it
    ::close(out[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    const bool answered = answer.find("\"serverInfo\"") != std::string::npos;
    return pid > 0 && answered ? elapsed : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    bench::Home home;
    const pid_t application = bench::launch(home);
    bool ready = false;
    for (auto until = Clock::now() + std::chrono::seconds(30); application > 0 && !ready && Clock::now() < until;) {
        ready = bench::accepts(home.port) && clientRun(home) >= 0;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ready) {
        std::fprintf(stderr, "relay_start_bench: the application did not start\n");
        if (application > 0) bench::stop(application);
        return 1;
    }
    std::vector<double> direct, relayed;
    // The first rounds warm the caches of both; they are not counted.
    for (int round = -5; round < rounds; ++round) {
        const double client = clientRun(home);
        const double relay = relayFirstAnswer(home);
        if (client < 0 || relay < 0) {
            std::fprintf(stderr, "relay_start_bench: %s failed in round %d\n", client < 0 ? "the C client" : "the relay",
                         round);
            bench::stop(application);
            return 1;
        }
        if (round < 0) continue;
        direct.push_back(client);
        relayed.push_back(relay);
    }
    bench::stop(application);
    const double clientMedian = bench::median(direct);
    const double relayMedian = bench::median(relayed);
    const double ratio = relayMedian / clientMedian;
    std::printf("initialize from process start, median of %d rounds each:\n", rounds);
    std::printf("  C client over HTTP:      %8.2f ms\n", clientMedian);
    std::printf("  inkwarden --stdio:       %8.2f ms\n", relayMedian);
    std::printf("  relay / C client:        %8.2f (at most %.0f)\n", ratio, kMostTimes);
    return ratio <= kMostTimes ? 0 : 1;
}
