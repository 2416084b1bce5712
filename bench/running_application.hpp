#pragma once

// The built application run as a user runs it, for benchmarks: a private home for its settings
// and folders, offscreen, started beside the benchmark executable.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/reserved_port.hpp"
#include "support/temporary_folder.hpp"

extern char** environ;

namespace bench {

inline bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

/// A private home for one run of the application: its settings, data and runtime folders, and a
/// port of its own, held for the home's life (the application binds it all the same). What the
/// processes started in it leave behind is adopted and ended before the folders go.
class Home {
    testing_support::TemporaryFolder folder_;
    testing_support::ReservedPort reserved_;

public:
    Home() {
        std::filesystem::create_directories(path / "config/inkwarden");
        std::filesystem::create_directories(path / "run");
        std::filesystem::permissions(path / "run", std::filesystem::perms::owner_all);
        std::ofstream(path / "config/inkwarden/settings.json")
            << "{\"port\": " << port << ", \"token\": \"" << token
            << "\", \"hasSeenWelcome\": true, \"lastUpdateCheck\": 4102444800}";
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

    std::vector<std::string> environment() const {
        std::vector<std::string> entries;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("XDG_", 0) == 0 || text.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;
            entries.push_back(text);
        }
        entries.push_back("XDG_CONFIG_HOME=" + (path / "config").string());
        entries.push_back("XDG_DATA_HOME=" + (path / "data").string());
        entries.push_back("XDG_RUNTIME_DIR=" + (path / "run").string());
        entries.push_back("QT_QPA_PLATFORM=offscreen");
        entries.push_back(reaper_.mark());
        return entries;
    }

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }

    const std::filesystem::path path = folder_.path();
    const std::uint16_t port = reserved_.port();
    const std::string token = "bench-token";

private:
    // Last made, first gone: ends what is left before the folders are removed.
    testing_support::ChildReaper reaper_;
};

/// Starts the application executable beside the benchmark's folder with `arguments` in `home`.
/// Standard input and output are `input` and `output` when given (the caller keeps and closes its
/// ends), else /dev/null; standard error goes to /dev/null. Its environment is `environment`, or
/// the home's (`Home::environment`) when that is empty. Ended and reaped when the result goes;
/// `started()` is false when it could not start.
inline testing_support::ChildProcess launch(const Home& home, const std::vector<std::string>& arguments = {},
                                            int input = -1, int output = -1, std::vector<std::string> environment = {}) {
    const auto executable = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "inkwarden";
    if (environment.empty()) environment = home.environment();
    std::vector<std::string> words{executable.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    testing_support::ChildProcess::Options options{.arguments = words, .environment = environment};
    options.descriptors = {{STDIN_FILENO, input >= 0 ? input : nothing},
                           {STDOUT_FILENO, output >= 0 ? output : nothing},
                           {STDERR_FILENO, nothing}};
    testing_support::ChildProcess process(options);
    ::close(nothing);
    return process;
}

}  // namespace bench
