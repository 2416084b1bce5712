// How soon an AI client that starts `inkwarden --stdio` with no desktop session hears why, line
// after line. The first line starts the application, which ends at once for want of a display,
// and is answered with that reason; each line after it, sent once the one before is answered, is
// answered at once, with no start of its own. Prints each line's time and how many starts the
// application's log shows; fails when a line after the first takes more than 50 ms.
//
//   relay_no_display_bench [lines]
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "loopback_post.hpp"
#include "running_application.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMostMilliseconds = 50.0;

/// The home's environment without a display, and with a session folder that holds no desktop
/// session: the relay finds none to take a display from either.
std::vector<std::string> withoutDisplay(const bench::Home& home) {
    std::vector<std::string> entries;
    for (auto& entry : home.environment()) {
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 ||
            entry.rfind("XAUTHORITY=", 0) == 0)
            continue;
        entries.push_back(entry);
    }
    return entries;
}

/// Reads up to the next line the relay writes; empty when none came within 20 s.
std::string nextLine(int output, std::string& buffer) {
    char chunk[65536];
    for (;;) {
        if (auto end = buffer.find('\n'); end != std::string::npos) {
            auto line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return line;
        }
        pollfd watch{output, POLLIN, 0};
        if (::poll(&watch, 1, 20000) != 1) return {};
        auto got = ::read(output, chunk, sizeof chunk);
        if (got <= 0) return {};
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

/// How many times the application started and ended for want of a display, as its log says.
int startsLogged(const bench::Home& home) {
    std::ifstream log(home.path / "run/inkwarden/inkwarden.log");
    int starts = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("could not connect to display") != std::string::npos) ++starts;
    }
    return starts;
}

}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::max(2, std::atoi(argv[1])) : 6;
    bench::Home home;  // its port: nothing listens there
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return 1;
    auto relay = bench::launch(home, {"--stdio"}, in[0], out[1], withoutDisplay(home));
    ::close(in[0]);
    ::close(out[1]);
    if (!relay.started()) {
        std::fprintf(stderr, "relay_no_display_bench: the relay did not start\n");
        return 1;
    }
    std::vector<double> times;
    std::string buffer;
    bool answered = true;
    for (int id = 1; id <= lines && answered; ++id) {
        const std::string line =
            R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":"get_company_profile"}})" "\n";
        const auto start = Clock::now();
        answered = ::write(in[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                   nextLine(out[0], buffer).find("Inkwarden isn't reachable") != std::string::npos;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    ::close(in[1]);  // the end of its input ends it
    ::close(out[0]);
    relay.wait(std::chrono::seconds(20));
    if (!answered) {
        std::fprintf(stderr, "relay_no_display_bench: line %zu got no answer saying why\n", times.size());
        return 1;
    }
    const std::vector<double> later(times.begin() + 1, times.end());
    const double slowest = *std::max_element(later.begin(), later.end());
    std::printf("%d tool calls with no display, each sent once the one before was answered:\n", lines);
    std::printf("  first (starts the application):  %8.2f ms\n", times.front());
    std::printf("  later ones, median:               %8.2f ms\n", bench::median(later));
    std::printf("  later ones, slowest:              %8.2f ms (at most %.0f)\n", slowest, kMostMilliseconds);
    std::printf("  starts of the application:        %8d\n", startsLogged(home));
    return slowest <= kMostMilliseconds ? 0 : 1;
}
