// How soon an AI client that starts `inkwarden --stdio` gets its first answer, beside a small C
// client that starts, sends the same initialize straight over HTTP and reads the answer: both
// timed from their process's start against the same running application (offscreen, in a home
// of its own). Each round runs the two one after the other, in the other order than the round
// before (whichever runs second finds the application awake and the caches warm), and divides the
// relay's time by the C client's of the same round, which met the same load. Fails when the median
// of those ratios is over five. Minimums or medians of each side taken apart fall at different
// moments of the machine's load: the luckiest round of the C client moved the ratio of minimums
// from 3.3 to 6.9 in four runs at a load of 32 on 8 cores, while the median of the rounds' own
// ratios stayed between 4.3 and 4.5.
//
// What the relay's first milliseconds load (perf over 30 starts): three quarters of the CPU time
// it spends before its answer is the kernel and the dynamic loader starting the process. It maps
// ten libraries (libcrypto and ICU, whose 30 MB data file is mapped too, Boost.JSON and
// Boost.URL, mimalloc, libstdc++) and makes some 6,100 symbol lookups where the C client makes
// 90; libcrypto alone, which the relay needs only to make a token, brings 17,000 relocated
// addresses. mimalloc's own start takes 8 %. The rest, a sixth, is libc, libstdc++ and the
// relay's own work: a runtime thread and the parent check, an inotify watch and a trust check on
// each folder from / down to the settings file, the settings read, the port's listeners asked of
// the kernel over netlink (IPv4 and IPv6) before it connects and the connection's owner after,
// and the exchange.
//
//   relay_start_bench [rounds]
#include <poll.h>
#include <unistd.h>

#include <algorithm>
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
    const auto start = Clock::now();
    testing_support::ChildProcess client({.arguments = words});
    const auto status = client.wait(std::chrono::seconds(20));
    const double elapsed = millisecondsSince(start);
    return status == 0 ? elapsed : -1;
}

/// From the relay's start to its first line of output; negative when it gave none that answers.
double relayFirstAnswer(const bench::Home& home) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -1;
    // The line waits in the pipe, as a client's first line does: the relay reads it at once.
    const std::string line = kInitialize + "\n";
    if (::write(in[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    const auto start = Clock::now();
    auto relay = bench::launch(home, {"--stdio"}, in[0], out[1]);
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
    relay.wait(std::chrono::seconds(20));
    const bool answered = answer.find("\"serverInfo\"") != std::string::npos;
    return relay.started() && answered ? elapsed : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    bench::Home home;
    auto application = bench::launch(home);
    bool ready = false;
    for (auto until = Clock::now() + std::chrono::seconds(30); application.started() && !ready && Clock::now() < until;) {
        ready = bench::accepts(home.port) && clientRun(home) >= 0;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ready) {
        std::fprintf(stderr, "relay_start_bench: the application did not start\n");
        return 1;
    }
    std::vector<double> direct, relayed, ratios;
    // The first rounds warm the caches of both; they are not counted.
    for (int round = -5; round < rounds; ++round) {
        double client = 0;
        double relay = 0;
        // Whichever runs second meets what the first left (its caches, the application's state).
        if (round % 2 == 0) {
            client = clientRun(home);
            relay = relayFirstAnswer(home);
        } else {
            relay = relayFirstAnswer(home);
            client = clientRun(home);
        }
        if (client < 0 || relay < 0) {
            std::fprintf(stderr, "relay_start_bench: %s failed in round %d\n", client < 0 ? "the C client" : "the relay",
                         round);
            return 1;
        }
        if (round < 0) continue;
        direct.push_back(client);
        relayed.push_back(relay);
        ratios.push_back(relay / client);
    }
    application.end();
    const double ratio = bench::median(ratios);
    std::printf("initialize from process start, %d rounds of both:      minimum    median\n", rounds);
    std::printf("  C client over HTTP:                              %8.2f  %8.2f ms\n",
                *std::min_element(direct.begin(), direct.end()), bench::median(direct));
    std::printf("  inkwarden --stdio:                               %8.2f  %8.2f ms\n",
                *std::min_element(relayed.begin(), relayed.end()), bench::median(relayed));
    std::printf("  relay / C client, median of the rounds' ratios:  %8.2f (at most %.0f)\n", ratio, kMostTimes);
    return ratio <= kMostTimes ? 0 : 1;
}
