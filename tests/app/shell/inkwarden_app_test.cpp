#include "shell/inkwarden_app.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <QLabel>
#include <boost/json/serialize.hpp>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/host/host_harness.hpp"
#include "panel/client_setup.hpp"
#include "panel/menu_view.hpp"
#include "panel/status_header.hpp"
#include "platform/app_folders.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray_panel.hpp"
#include "shell/process_entry.hpp"
#include "shell/welcome_window.hpp"
#include "state/app_settings.hpp"
#include "state/startup.hpp"
#include "support/child_process.hpp"
#include "support/feed_server.hpp"
#include "support/qt_application.hpp"
#include "support/reserved_port.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_settings.hpp"
#include "widgets/menu_row.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using inkwarden::AppSettings;
using testing_support::ChildProcess;
using testing_support::ScopedEnvironment;
using testing_support::TemporaryFolder;

// The status code of a ping POSTed with `token`; 0 when nothing answers.
int pingStatus(std::uint16_t port, const std::string& token) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAuthorization: Bearer " + token +
                                "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json"
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    [[maybe_unused]] auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::stoi(answer.substr(9, 3));
}

// Pings from a helper thread while the Qt thread goes on serving the host's main-thread calls.
int pingFromAside(std::uint16_t port, const std::string& token) {
    auto answer = std::async(std::launch::async, [port, token] { return pingStatus(port, token); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.wait_for(0s) == std::future_status::ready; }, 20000));
    return answer.get();
}

class InkwardenAppTest : public testing::Test {
protected:
    void SetUp() override {
        testing_support::qtApplication();
        std::filesystem::create_directories(home / "run");
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
        settings.file().update([this](boost::json::object& settings) {
            settings["port"] = port;
            settings["hasSeenWelcome"] = true;
            settings["connectClient"] = "otherHTTP";
            // Checked just now: no test reaches out to the real update feed.
            settings["lastUpdateCheck"] = inkwarden::secondsSince1970();
        });
    }

    TemporaryFolder home;
    // The executable started by some tests finds its folders there as well (launch).
    ScopedEnvironment data{"XDG_DATA_HOME", (home / "data").string()};
    ScopedEnvironment runtime{"XDG_RUNTIME_DIR", (home / "run").string()};
    // With a watch of their own that the stamp and the inbox share, as the application's.
    inkwarden::FolderWatch watch;
    AppSettings settings{testing_support::settingsIn(home / "config"), watch};
    testing_support::ReservedPort reserved;
    std::uint16_t port = reserved.port();
};

TEST_F(InkwardenAppTest, StartsCleanListensAndAResetTokenLocksOutTheOldOne) {
    std::filesystem::create_directories(inkwarden::SignatureStore::folder());
    const auto leftover = inkwarden::SignatureStore::folder() / "signature-0BADF00D.png";
    std::ofstream(leftover) << "left by a crash";

    inkwarden::InkwardenApp app(settings);
    EXPECT_FALSE(std::filesystem::exists(leftover)) << "start-up removes leftover signature files";
    auto& panel = app.panel();
    EXPECT_TRUE(panel.isVisible()) << "without a tray the panel opens as a window";
    auto* status = panel.findChild<QLabel*>("status");
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.hostStatus().running(); }, 20000));
    EXPECT_EQ(status->text(), "Ready for your AI");
    EXPECT_EQ(panel.header()->toolTip(), QStringLiteral("Listening on 127.0.0.1:%1").arg(port));

    const auto oldToken = settings.token();
    EXPECT_EQ(pingFromAside(port, oldToken), 200);

    auto click = [](QWidget* widget) {
        QCoreApplication::processEvents();
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(4, 4));
    };
    click(panel.findChild<inkwarden::MenuRow*>("manualSetupRow"));
    click(panel.findChild<inkwarden::MenuRow*>("resetTokenRow"));
    click(panel.findChild<QPushButton*>("confirmResetButton"));
    // Stored off the main thread; the host restarts once it is.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings.token() != oldToken; }, 20000));
    const auto newToken = settings.token();

    // The restart runs on its own; once it is through, only the new token gets in.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pingFromAside(port, oldToken) == 401; }, 20000));
    EXPECT_EQ(pingFromAside(port, newToken), 200);
    EXPECT_TRUE(app.hostStatus().running());

    // The host marking its first client closes the section without the panel being reopened.
    auto* prompt = panel.findChild<inkwarden::MenuRow*>("copyPromptRow");
    EXPECT_TRUE(prompt->isVisible());
    settings.setHasConnectedClient(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !prompt->isVisible(); }, 20000));

    // The header follows the host as a client names itself.
    app.hostStatus().setLastClient("Claude Code");
    EXPECT_EQ(status->text(), "Connected: Claude Code");
    app.hostStatus().setRunning(false);
    EXPECT_EQ(status->text(), "Not running");
}

// A hand edit of the token reaches the host as the panel's reset does: the relay reading the
// new one is served.
TEST_F(InkwardenAppTest, AHandEditedTokenIsServedWithoutARestart) {
    inkwarden::InkwardenApp app(settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.hostStatus().running(); }, 20000));
    const auto oldToken = settings.token();
    EXPECT_EQ(pingFromAside(port, oldToken), 200);
    auto stored = settings.file().read();
    stored["token"] = "typed-by-hand";
    std::ofstream(settings.file().path(), std::ios::trunc) << boost::json::serialize(stored);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pingFromAside(port, "typed-by-hand") == 200; }, 20000));
    EXPECT_EQ(pingFromAside(port, oldToken), 401);
}

// A second start is how the relay tells the user to mend a damaged file: the running instance
// keeps it aside and goes on with the settings it had.
TEST_F(InkwardenAppTest, AKnockMendsASettingsFileDamagedWhileRunning) {
    inkwarden::InkwardenApp app(settings);
    // Read once the host has made it: making it here would wait for the lock its write holds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.hostStatus().running(); }, 20000));
    const auto token = settings.token();
    app.settingsWatch().check();  // has seen the token, as its file watch shows it soon after start
    app.settingsWatch().settleTime = std::chrono::hours(1);  // only the knock looks
    std::ofstream(settings.file().path(), std::ios::trunc) << "{\"port\": 1,";
    EXPECT_THROW(settings.file().checkIntact(), inkwarden::DamagedSettingsFile);
    inkwarden::SingleInstance::knock(inkwarden::knockSocket());
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.hostStatus().notice().has_value(); }, 20000));
    EXPECT_NO_THROW(settings.file().checkIntact());
    EXPECT_EQ(settings.token(), token);
    auto* notice = app.panel().findChild<QLabel*>("notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().startsWith("Your settings file was damaged while Inkwarden ran")) << notice->text().toStdString();
}

TEST_F(InkwardenAppTest, AKnockFromASecondStartShowsTheClosedPanel) {
    inkwarden::InkwardenApp app(settings);
    app.panel().close();
    EXPECT_FALSE(app.panel().isVisible());
    inkwarden::SingleInstance::knock(inkwarden::knockSocket());
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.panel().isVisible(); }, 20000));
}

TEST_F(InkwardenAppTest, QuittingRemovesTheSignatureFilesOfTheRun) {
    inkwarden::InkwardenApp app(settings);
    std::filesystem::create_directories(inkwarden::SignatureStore::folder());
    const auto file = app.signatureStore().save("png", "signature", "png");
    ASSERT_TRUE(std::filesystem::exists(file));
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(InkwardenAppTest, AFirstLaunchWelcomesAndChecksForUpdatesALaterOneOnlyWhenADayHasPassed) {
    testing_support::ScriptedHttpServer feed([](const testing_support::RecordedRequest&) {
        return testing_support::ScriptedHttpServer::Reply{200, R"({"version":"0.1","build":0,"page":"https://example.org/"})"};
    });
    auto options = [&feed] {
        inkwarden::UpdateCheck::Options options;
        options.feed = boost::urls::url(feed.url("/version.json"));
        return options;
    };
    using Kind = inkwarden::UpdateCheck::State::Kind;
    {
        settings.file().update([](boost::json::object& settings) {
            settings.erase("hasSeenWelcome");
            settings.erase("lastUpdateCheck");
        });
        inkwarden::InkwardenApp app(settings, options());
        EXPECT_EQ(app.updateCheck().state().kind, Kind::checking);
        EXPECT_TRUE(QTest::qWaitFor([&] { return app.updateCheck().state().kind == Kind::current; }, 20000));
        EXPECT_GT(settings.lastUpdateCheck(), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return app.welcomeWindow().window() && app.welcomeWindow().window()->isVisible(); }, 20000));
        EXPECT_FALSE(settings.hasSeenWelcome());
        app.welcomeWindow().window()->close();
        EXPECT_TRUE(settings.hasSeenWelcome());

        // The panel's footer follows the same check and reopens the welcome.
        auto* updateRow = app.panel().findChild<inkwarden::MenuRow*>("updateRow");
        ASSERT_NE(updateRow, nullptr);
        EXPECT_EQ(updateRow->subtitle(), QStringLiteral("Inkwarden is up to date."));
        QCoreApplication::processEvents();
        QTest::mouseClick(app.panel().findChild<inkwarden::MenuRow*>("setupGuideRow"), Qt::LeftButton, {}, QPoint(4, 4));
        EXPECT_TRUE(app.welcomeWindow().window()->isVisible());
    }
    EXPECT_EQ(feed.requests().size(), 1u);

    settings.setLastUpdateCheck(inkwarden::secondsSince1970() - 3600);
    {
        inkwarden::InkwardenApp app(settings, options());
        QCoreApplication::processEvents();
        EXPECT_EQ(app.updateCheck().state().kind, Kind::idle);
        EXPECT_EQ(app.welcomeWindow().window(), nullptr) << "seen before";
    }
    EXPECT_EQ(feed.requests().size(), 1u);
}

// The real executable, next to the test folder in the build tree.
std::filesystem::path executable() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "inkwarden";
}

/// Starts `arguments` with this process's environment, its settings in `config`, its output
/// into `log`.
ChildProcess launch(const std::vector<std::string>& arguments, const std::filesystem::path& log,
                    const std::filesystem::path& config) {
    std::vector<std::string> environment{"XDG_CONFIG_HOME=" + config.string()};
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with("XDG_CONFIG_HOME=")) environment.emplace_back(*entry);
    }
    return ChildProcess({.arguments = arguments, .environment = environment, .output = log});
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(InkwardenAppTest, ASecondInstanceLeavesQuietlyAndATermSignalEndsTheFirstCleanly) {
    ASSERT_TRUE(std::filesystem::exists(executable())) << executable();
    ScopedEnvironment offscreen("QT_QPA_PLATFORM", "offscreen");
    const auto firstLog = home / "first.log";
    const auto secondLog = home / "second.log";
    auto first = launch({executable().string()}, firstLog, home / "config");
    ASSERT_TRUE(first.started()) << first.failure();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pingStatus(port, settings.token()) == 200; }, 20000))
        << contents(firstLog);

    auto second = launch({executable().string()}, secondLog, home / "config");
    EXPECT_EQ(second.wait(20s), 0);
    EXPECT_EQ(contents(secondLog), "") << "nothing said";
    EXPECT_EQ(pingStatus(port, settings.token()), 200) << "the first goes on serving";

    const auto file = inkwarden::SignatureStore::folder() / "signature-12345678.png";
    std::ofstream(file) << "written during the run";
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(20s), 0);
    EXPECT_FALSE(std::filesystem::exists(file)) << "the clean-up ran on the way out";
}

/// The soft and hard limits of open descriptors of process `pid`, as /proc tells them.
std::pair<std::string, std::string> descriptorLimits(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream words(line.substr(std::string_view("Max open files").size()));
        std::pair<std::string, std::string> found;
        words >> found.first >> found.second;
        return found;
    }
    return {};
}

// Started with a desktop session's soft limit of descriptors, fewer than a burst of clients
// takes, the application raises it to the hard limit.
TEST_F(InkwardenAppTest, TheStartRaisesTheSoftLimitOfDescriptorsToTheHardOne) {
    ASSERT_TRUE(std::filesystem::exists(executable())) << executable();
    ScopedEnvironment offscreen("QT_QPA_PLATFORM", "offscreen");
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit session = original;
    session.rlim_cur = std::min<rlim_t>(256, original.rlim_max);
    if (session.rlim_cur == original.rlim_max) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    const auto log = home / "app.log";
    // The child inherits the limit of the moment it starts.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &session), 0);
    auto started = launch({executable().string()}, log, home / "config");
    ::setrlimit(RLIMIT_NOFILE, &original);
    ASSERT_TRUE(started.started()) << started.failure();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pingStatus(port, settings.token()) == 200; }, 20000)) << contents(log);
    const auto [soft, hard] = descriptorLimits(started.pid());
    EXPECT_EQ(hard, std::to_string(original.rlim_max));
    EXPECT_EQ(soft, hard);
    started.signal(SIGTERM);
    EXPECT_EQ(started.wait(20s), 0);
}

/// Starts the executable on the settings in `config`, which it must refuse: waits for its line on
/// standard error, sees that it stays (its window is up), ends it as closing the window would, and
/// gives its first line. Expects exit status 1 and no instance held.
std::string refusedStart(const std::vector<std::string>& arguments, const std::filesystem::path& config) {
    ScopedEnvironment offscreen("QT_QPA_PLATFORM", "offscreen");
    TemporaryFolder logs;
    const auto log = logs / "refused.log";
    std::vector<std::string> command{executable().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto started = launch(command, log, config);
    if (!started.started()) {
        ADD_FAILURE() << started.failure();
        return {};
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return contents(log).ends_with("\n"); }, 20000));
    EXPECT_EQ(started.wait(0ms), std::nullopt) << "the window keeps it up";
    EXPECT_FALSE(inkwarden::SingleInstance::isHeld(inkwarden::AppFolders::runtime() / inkwarden::kInstanceLockName));
    started.signal(SIGTERM);
    EXPECT_EQ(started.wait(20s), 1);
    auto said = contents(log);
    return said.substr(0, said.find('\n') + 1);  // what Qt adds is not ours
}

// As with a private folder that is not its own, the application does not start on settings
// another user could have replaced, and says why.
TEST_F(InkwardenAppTest, SettingsOthersCanWriteStopTheStartSayingWhy) {
    ASSERT_TRUE(std::filesystem::exists(executable())) << executable();
    ScopedEnvironment offscreen("QT_QPA_PLATFORM", "offscreen");
    const auto config = settings.file().path().parent_path();
    std::filesystem::permissions(config, std::filesystem::perms::all);
    EXPECT_EQ(refusedStart({}, home / "config"), "Inkwarden can't start: The settings can't be trusted: " + config.string() +
                                    " is writable by other users (chmod go-w " + config.string() + " fixes it).\n");
}

// Root started from a user's session would take the user's port with settings of its own.
TEST_F(InkwardenAppTest, RootStartedFromAUsersSessionRefusesSayingWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ScopedEnvironment sudo("SUDO_UID", "1000");
    EXPECT_EQ(refusedStart({}, home / "config"), "Inkwarden can't start: Run Inkwarden as yourself, not as root or with sudo: it is your desktop's "
                                "application, and serves your AI clients with your own settings.\n");
    EXPECT_EQ(pingStatus(port, settings.token()), 0) << "nothing serves";
}

TEST(ProcessEntryTest, TheRelaySwitchIsTheExactArgument) {
    struct Case {
        std::vector<const char*> arguments;
        bool relay;
    };
    const Case cases[] = {
        {{"inkwarden"}, false},
        {{"inkwarden", "--stdio"}, true},
        {{"inkwarden", "--verbose", "--stdio"}, true},
        {{"inkwarden", "--stdio=1"}, false},
        {{"inkwarden", "--STDIO"}, false},
        {{"inkwarden", "-stdio"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inkwarden::wantsStdioRelay(static_cast<int>(c.arguments.size()), c.arguments.data()), c.relay)
            << c.arguments.back();
    }
}

}  // namespace
