#include "platform/session_environment.hpp"

#include "support/temporary_folder.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace inkwarden {
namespace {

using std::filesystem::perms;
using testing_support::ScopedEnvironment;
using testing_support::TemporaryFolder;

/// What an AI client's stdio launcher passes by default.
const Environment kBare{"HOME=/home/jo", "LOGNAME=jo", "PATH=/usr/bin:/bin", "SHELL=/bin/bash", "TERM=xterm", "USER=jo"};

/// A fake /run/user with the user's private session folder in it.
struct Sessions {
    Sessions() {
        std::filesystem::create_directories(mine());
        std::filesystem::permissions(mine(), perms::owner_all);
    }
    std::filesystem::path root() const { return folder.path() / "run-user"; }
    std::filesystem::path mine() const { return root() / std::to_string(::getuid()); }

    /// Binds a Unix socket at `path`, as the bus and the compositor do.
    void socketAt(const std::filesystem::path& path) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        ::close(fd);
    }

    TemporaryFolder folder;
};

std::set<std::string> asSet(const Environment& environment) { return {environment.begin(), environment.end()}; }

std::set<std::string> with(std::set<std::string> base, std::initializer_list<std::string> more) {
    base.insert(more.begin(), more.end());
    return base;
}

Environment with(Environment environment, const std::string& entry) {
    environment.push_back(entry);
    return environment;
}

TEST(SessionEnvironmentTest, ABareEnvironmentGetsTheDesktopSessionsVariables) {
    Sessions sessions;
    const auto runtime = sessions.mine().string();
    const std::string manager = "DISPLAY=:1\nXAUTHORITY=" + runtime + "/.mutter-Xwaylandauth.AB12\nWAYLAND_DISPLAY=wayland-0\n"
                                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus\nLANG=de_DE.UTF-8\n";
    struct Case {
        const char* name;
        Environment given;
        std::set<std::string> expected;
    };
    const auto bare = asSet(kBare);
    const Case cases[] = {
        {"bare", kBare,
         with(bare, {"DISPLAY=:1", "XAUTHORITY=" + runtime + "/.mutter-Xwaylandauth.AB12", "WAYLAND_DISPLAY=wayland-0",
                     "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus", "XDG_RUNTIME_DIR=" + runtime})},
        // What the client set stays; its display is not mixed with the session's.
        {"own display", with(kBare, "DISPLAY=:9"),
         with(bare, {"DISPLAY=:9", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus", "XDG_RUNTIME_DIR=" + runtime})},
        {"own wayland", with(kBare, "WAYLAND_DISPLAY=wayland-3"),
         with(bare, {"WAYLAND_DISPLAY=wayland-3", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus",
                     "XDG_RUNTIME_DIR=" + runtime})},
        // A platform that needs no display counts as one.
        {"offscreen", with(kBare, "QT_QPA_PLATFORM=offscreen"),
         with(bare, {"QT_QPA_PLATFORM=offscreen", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus",
                     "XDG_RUNTIME_DIR=" + runtime})},
        {"empty display is none", with(kBare, "DISPLAY="),
         with(bare, {"DISPLAY=:1", "XAUTHORITY=" + runtime + "/.mutter-Xwaylandauth.AB12", "WAYLAND_DISPLAY=wayland-0",
                     "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus", "XDG_RUNTIME_DIR=" + runtime})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::filesystem::path> asked;
        SessionSources sources{sessions.root(), [&](const std::filesystem::path& folder) {
                                   asked.push_back(folder);
                                   return std::optional<std::string>(manager);
                               }};
        EXPECT_EQ(asSet(withSessionEnvironment(c.given, sources)), c.expected);
        EXPECT_EQ(asked, std::vector<std::filesystem::path>{sessions.mine()});
    }
}

TEST(SessionEnvironmentTest, WithoutTheUserManagerTheSessionFolderTellsWhatItHolds) {
    Sessions sessions;
    sessions.socketAt(sessions.mine() / "bus");
    sessions.socketAt(sessions.mine() / "wayland-1");
    std::ofstream(sessions.mine() / "wayland-0.lock") << "";
    SessionSources silent{sessions.root(), [](const std::filesystem::path&) { return std::optional<std::string>(); }};
    const auto runtime = sessions.mine().string();
    EXPECT_EQ(asSet(withSessionEnvironment(kBare, silent)),
              with(asSet(kBare), {"XDG_RUNTIME_DIR=" + runtime, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus",
                                  "WAYLAND_DISPLAY=wayland-1"}));

    // Nothing to take where the user has no private session folder; a complete environment is
    // never looked up.
    int asked = 0;
    SessionSources counting{sessions.root(), [&](const std::filesystem::path&) {
                                ++asked;
                                return std::optional<std::string>("DISPLAY=:1\n");
                            }};
    std::filesystem::permissions(sessions.mine(), perms::owner_all | perms::others_exec);
    EXPECT_EQ(asSet(withSessionEnvironment(kBare, counting)), asSet(kBare));
    const Environment complete =
        with(with(with(kBare, "DISPLAY=:0"), "XDG_RUNTIME_DIR=/run/user/1000"), "DBUS_SESSION_BUS_ADDRESS=unix:path=/x");
    EXPECT_EQ(withSessionEnvironment(complete, counting), complete);
    EXPECT_EQ(asked, 0);
}

// The user manager is reached through the session folder the relay itself may lack.
TEST(SessionEnvironmentTest, AsksTheUserManagerThroughSystemctlWithTheSessionFolder) {
    TemporaryFolder bin;
    const auto record = bin / "asked";
    std::ofstream(bin / "systemctl") << "#!/bin/sh\n"
                                     << "echo \"$* $XDG_RUNTIME_DIR\" > '" << record.string() << "'\n"
                                     << "printf 'DISPLAY=:5\\nMOTD=$'\\''a\\\\nb'\\''\\n'\n";
    std::filesystem::permissions(bin / "systemctl", perms::owner_all);
    ScopedEnvironment path("PATH", bin.path().string() + ":" + std::getenv("PATH"));

    auto printed = userManagerEnvironment("/run/user/4242");
    ASSERT_TRUE(printed.has_value());
    auto variables = parseShowEnvironment(*printed);
    EXPECT_EQ(variables["DISPLAY"], ":5");
    EXPECT_EQ(variables["MOTD"], "a\nb");
    std::string asked;
    std::getline(std::ifstream(record), asked);
    EXPECT_EQ(asked, "--user show-environment /run/user/4242");

    // A manager that fails or hangs gives nothing, and is not waited for beyond the limit.
    std::ofstream(bin / "systemctl") << "#!/bin/sh\necho DISPLAY=:5\nexit 1\n";
    EXPECT_EQ(userManagerEnvironment("/run/user/4242"), std::nullopt);
    std::ofstream(bin / "systemctl") << "#!/bin/sh\necho DISPLAY=:5\nexec sleep 60\n";
    EXPECT_EQ(userManagerEnvironment("/run/user/4242", std::chrono::milliseconds(100)), std::nullopt);
}

TEST(SessionEnvironmentTest, ADisplayIsANamedOneOrAPlatformThatNeedsNone) {
    struct Case {
        Environment environment;
        bool display;
    };
    for (const auto& c : {Case{kBare, false}, Case{with(kBare, "DISPLAY=:0"), true}, Case{with(kBare, "WAYLAND_DISPLAY=w"), true},
                          Case{with(kBare, "QT_QPA_PLATFORM=offscreen"), true}, Case{with(kBare, "QT_QPA_PLATFORM=minimal"), true},
                          Case{with(kBare, "QT_QPA_PLATFORM=offscreen:fontengine=freetype"), true},
                          Case{with(kBare, "QT_QPA_PLATFORM=xcb"), false}, Case{with(kBare, "DISPLAY="), false}}) {
        SCOPED_TRACE(c.environment.back());
        EXPECT_EQ(hasDisplay(c.environment), c.display);
    }
}

}  // namespace
}  // namespace inkwarden
