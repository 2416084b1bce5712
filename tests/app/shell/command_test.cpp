// The `inkwarden` command as AI clients start it: its relay loads no GUI library, answers for the
// application while that cannot be reached or start, and passes on why the application refused.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "host/server_description.hpp"
#include "platform/program_layout.hpp"
#include "support/another_users_listener.hpp"
#include "support/child_process.hpp"
#include "support/reserved_port.hpp"
#include "support/temporary_folder.hpp"

namespace {

using namespace std::chrono_literals;

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"codex","version":"1"}}})";
const std::string kCall = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_company_profile"}})";

// The command in the build tree, beside the test folder.
std::filesystem::path command() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "inkwarden";
}

/// `inkwarden --stdio` started as an AI client starts it, in a home of its own (settings, data and
/// session folders, offscreen), with `extra` added to its environment.
class Relay {
public:
    explicit Relay(const std::filesystem::path& home, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> environment{"HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                             "XDG_CONFIG_HOME=" + (home / "config").string(),
                                             "XDG_DATA_HOME=" + (home / "data").string(),
                                             "XDG_RUNTIME_DIR=" + (home / "run").string(), "QT_QPA_PLATFORM=offscreen"};
        environment.insert(environment.end(), extra.begin(), extra.end());
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        process_ = testing_support::ChildProcess({.arguments = {command().string(), "--stdio"},
                                                  .environment = environment,
                                                  .descriptors = {{STDIN_FILENO, in[0]}, {STDOUT_FILENO, out[1]}}});
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Relay() {
        ::close(input_);
        ::close(output_);
        process_.wait(20s);  // the end of its input ends it; one still running is ended with the object
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    pid_t pid() const noexcept { return process_.pid(); }

    void send(const std::string& line) {
        const auto bytes = line + "\n";
        ASSERT_EQ(::write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    /// The next line, parsed; null when none came within 20 s.
    boost::json::value receive() {
        for (auto deadline = std::chrono::steady_clock::now() + 20s; buffer_.find('\n') == std::string::npos;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd watch{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) != 1) return nullptr;
            char chunk[65536];
            const auto got = ::read(output_, chunk, sizeof chunk);
            if (got <= 0) return nullptr;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
        const auto end = buffer_.find('\n');
        auto line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return boost::json::parse(line);
    }

private:
    testing_support::ChildProcess process_;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

/// A home for the command with `settings` as its settings file.
class Home {
public:
    explicit Home(const std::string& settings) {
        for (const char* folder : {"config/inkwarden", "data", "run"}) {
            std::filesystem::create_directories(folder_ / folder);
            std::filesystem::permissions(folder_ / folder, std::filesystem::perms::owner_all);
        }
        std::filesystem::permissions(folder_ / "config", std::filesystem::perms::owner_all);
        std::ofstream(folder_ / "config/inkwarden/settings.json") << settings;
        std::filesystem::permissions(folder_ / "config/inkwarden/settings.json",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    const std::filesystem::path& path() const noexcept { return folder_.path(); }

private:
    testing_support::TemporaryFolder folder_;
};

/// A network of this thread's own while the object lives (only root can make one), its loopback
/// up and its range of ephemeral ports set to `range`; what the thread starts meanwhile runs in
/// it. `made()` is false when it could not be made.
class OwnNetwork {
public:
    explicit OwnNetwork(const std::string& range) : previous_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        if (previous_ < 0 || ::unshare(CLONE_NEWNET) != 0) return;
        entered_ = true;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq loopback{};
        std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
        const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0 &&
                        (loopback.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0);
        if (fd >= 0) ::close(fd);
        std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << range;
        std::ifstream set("/proc/sys/net/ipv4/ip_local_port_range");
        std::string first, last;
        set >> first >> last;
        made_ = up && first + " " + last == range;
    }
    ~OwnNetwork() {
        if (entered_ && ::setns(previous_, CLONE_NEWNET) != 0) std::abort();  // no later test may run in it
        if (previous_ >= 0) ::close(previous_);
    }
    OwnNetwork(const OwnNetwork&) = delete;
    OwnNetwork& operator=(const OwnNetwork&) = delete;

    bool made() const noexcept { return made_; }

private:
    int previous_;
    bool entered_ = false;
    bool made_ = false;
};

// Codex with `required = true` starts no session when its server's initialize fails: with
// settings the relay cannot use, it still answers as the application would, and says why at the
// first tool call. Its mappings show that it runs without any GUI library.
TEST(CommandTest, TheRelayAnswersForTheApplicationWithoutLoadingAGuiLibrary) {
    ASSERT_TRUE(std::filesystem::exists(command())) << command();
    ASSERT_TRUE(inkwarden::applicationProgramBeside(command())) << "no application beside " << command();
    const testing_support::ReservedPort port;
    Home home(R"({"port": )" + std::to_string(port.port()) + R"(, "token": )");  // damaged: the relay leaves it for the application
    Relay relay(home.path());
    ASSERT_GT(relay.pid(), 0);
    relay.send(kInitialize);
    const auto initialized = relay.receive();
    ASSERT_TRUE(initialized.is_object()) << "no answer";
    EXPECT_EQ(initialized.at("id"), 1);
    const auto& result = initialized.at("result");
    EXPECT_EQ(result.at("serverInfo").at("name"), "inkwarden");
    EXPECT_EQ(result.at("serverInfo").at("title"), "Inkwarden");
    EXPECT_EQ(result.at("instructions"), inkwarden::serverInstructions().c_str());
    EXPECT_EQ(result.at("capabilities").at("tools").at("listChanged"), true);

    std::ifstream maps("/proc/" + std::to_string(relay.pid()) + "/maps");
    std::string mapped((std::istreambuf_iterator<char>(maps)), {});
    EXPECT_NE(mapped.find("libboost_json"), std::string::npos) << "no mappings read";
    EXPECT_EQ(mapped.find("libQt"), std::string::npos) << "the relay loaded Qt";

    relay.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    relay.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
    const auto listed = relay.receive();
    ASSERT_TRUE(listed.is_object());
    EXPECT_EQ(listed.at("id"), 3);
    EXPECT_EQ(listed.at("result").at("tools").as_array().size(), 9u);
    relay.send(kCall);
    const auto called = relay.receive();
    ASSERT_TRUE(called.is_object());
    EXPECT_EQ(called.at("id"), 2);
    EXPECT_EQ(called.at("error").at("code"), -32000);
    const std::string message(called.at("error").at("message").as_string());
    EXPECT_TRUE(message.starts_with("Inkwarden isn't reachable: The settings file ")) << message;
    EXPECT_NE(message.find("is damaged"), std::string::npos) << message;
}

// Root started from a user's session refuses, and shows a window saying so until it is closed:
// the AI client hears that reason at once, and its relay starts no second window meanwhile.
TEST(CommandTest, TheRelaySaysWhyTheApplicationItStartedRefuses) {
    if (::geteuid() != 0) GTEST_SKIP() << "the refusal under sudo needs root";
    const testing_support::ReservedPort port;
    Home home(R"({"port": )" + std::to_string(port.port()) +
              R"(, "token": "t", "hasSeenWelcome": true, "lastUpdateCheck": 4102444800})");
    // The application outlives the relay that started it: this test adopts it, and ends it.
    testing_support::ChildReaper reaper;
    {
        Relay relay(home.path(), {"SUDO_UID=1000", reaper.mark()});
        relay.send(kInitialize);
        const auto initialized = relay.receive();
        ASSERT_TRUE(initialized.is_object()) << "no answer";
        EXPECT_EQ(initialized.at("result").at("serverInfo").at("name"), "inkwarden");
        for (int call = 0; call < 2; ++call) {
            relay.send(kCall);
            const auto called = relay.receive();
            ASSERT_TRUE(called.is_object()) << "no answer";
            EXPECT_EQ(called.at("error").at("message"),
                      "Inkwarden isn't reachable: Run Inkwarden as yourself, not as root or with sudo: it is your "
                      "desktop's application, and serves your AI clients with your own settings.");
        }
    }
    // One start, its window still up.
    EXPECT_EQ(reaper.adopted().size(), 1u);
}

// Two users on one computer, where the system's ephemeral ports start at the first unprivileged
// one (as some hosts set it): another user holds the default port and this user never chose one,
// so the application started by the relay takes a free port above the range, stores it and
// serves there, and the relay follows it.
TEST(CommandTest, TheApplicationFindsAPortOfItsOwnWhenTheEphemeralRangeStartsLow) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network of the test's own and another user need root";
    OwnNetwork network("1024 65000");
    if (!network.made()) GTEST_SKIP() << "no network of the test's own could be made here";
    testing_support::AnotherUsersListener theirs(47292);
    ASSERT_EQ(theirs.port, 47292) << "another user's program could not listen";
    Home home(R"({"token": "t", "hasSeenWelcome": true, "lastUpdateCheck": 4102444800})");
    testing_support::ChildReaper reaper;  // ends the application the relay starts
    {
        Relay relay(home.path(), {reaper.mark()});
        relay.send(kInitialize);
        const auto initialized = relay.receive();
        ASSERT_TRUE(initialized.is_object()) << "no answer";
        EXPECT_EQ(initialized.at("result").at("serverInfo").at("name"), "inkwarden");
        relay.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        relay.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
        const auto listed = relay.receive();
        ASSERT_TRUE(listed.is_object()) << "no answer";
        EXPECT_TRUE(listed.as_object().contains("result")) << listed;
        relay.send(kCall);
        const auto called = relay.receive();
        ASSERT_TRUE(called.is_object()) << "no answer";
        EXPECT_EQ(called.at("id"), 2);
        EXPECT_TRUE(called.as_object().contains("result")) << called;
    }
    std::ifstream file(home.path() / "config/inkwarden/settings.json");
    const auto settings = boost::json::parse(std::string((std::istreambuf_iterator<char>(file)), {})).as_object();
    ASSERT_TRUE(settings.contains("port")) << "no port stored";
    const auto port = settings.at("port").to_number<int>();
    EXPECT_GT(port, 65000) << "a port of the range, which any outgoing connection may take";
    EXPECT_LE(port, 65535);
    EXPECT_EQ(settings.at("portChosenByApp"), port);
}

}  // namespace
