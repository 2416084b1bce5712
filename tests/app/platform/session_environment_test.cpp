/*
 * Tests how withSessionEnvironment completes a client's environment with the desktop session's
 * display, X cookie, bus and runtime-folder variables. It first takes them from a user-manager
 * lookup passed in SessionSources, and otherwise from sockets found in the user's private folder
 * under a run-user root. Sessions fakes that root in a temporary folder, and the tests check which
 * variables are added, which of the client's are kept, and that the lookup is only ever given the
 * user's own folder. A folder open to others, a link, a relative path or another owner is refused,
 * with the reason in notImported. Other tests cover userManagerEnvironment, which runs systemctl
 * with a time limit, parseShowEnvironment, and hasDisplay.
 */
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
    // Makes run-user/<uid> with owner-only rights (0700), since a folder others can enter is
    // refused (see the others_exec and group_exec steps below).
    Sessions() {
        std::filesystem::create_directories(mine());
        std::filesystem::permissions(mine(), perms::owner_all);
    }
    std::filesystem::path root() const { return folder.path() / "run-user"; }
    // Named by the real uid, so the code under test finds it as this user's folder.
    std::filesystem::path mine() const { return root() / std::to_string(::getuid()); }

    /// Binds a Unix socket at `path`, as the bus and the compositor do.
    void socketAt(const std::filesystem::path& path) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // address is zeroed first and one byte is held back, so sun_path always ends in a zero; a
        // longer path is cut short.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // bind leaves a socket file at the path after close, which is all the folder scan looks
        // for.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        ::close(fd);
    }

    TemporaryFolder folder;
};

// Compares environments regardless of order and duplicates.
std::set<std::string> asSet(const Environment& environment) { return {environment.begin(), environment.end()}; }

// Adds entries to a set; a second value for a name already there is kept beside the first, not
// replacing it.
std::set<std::string> with(std::set<std::string> base, std::initializer_list<std::string> more) {
    base.insert(more.begin(), more.end());
    return base;
}

// Appends at the end, so back() is the entry just added.
Environment with(Environment environment, const std::string& entry) {
    environment.push_back(entry);
    return environment;
}

TEST(SessionEnvironmentTest, ABareEnvironmentGetsTheDesktopSessionsVariables) {
    Sessions sessions;
    const auto runtime = sessions.mine().string();
    // Shaped like show-environment output, NAME=value per line; LANG is in it but in no expected
    // set, so only the session's own names are taken.
    const std::string manager = "DISPLAY=:1\nXAUTHORITY=" + runtime + "/.mutter-Xwaylandauth.AB12\nWAYLAND_DISPLAY=wayland-0\n"
                                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus\nLANG=de_DE.UTF-8\n";
    struct Case {
        const char* name;
        Environment given;
        std::set<std::string> expected;
    };
    // In every case the bare variables stay, and XDG_RUNTIME_DIR names the user's folder.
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
        // A client that passes the session's display but drops XAUTHORITY, as one that drops
        // every name that looks like a secret's does.
        {"the session's display without its cookie",
         with(with(with(kBare, "DISPLAY=:1"), "XDG_RUNTIME_DIR=" + runtime), "DBUS_SESSION_BUS_ADDRESS=unix:path=/b"),
         with(bare, {"DISPLAY=:1", "XAUTHORITY=" + runtime + "/.mutter-Xwaylandauth.AB12",
                     "DBUS_SESSION_BUS_ADDRESS=unix:path=/b", "XDG_RUNTIME_DIR=" + runtime})},
    };
    // Each case gets a fresh lookup that records the folders it is asked about.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::filesystem::path> asked;
        SessionSources sources{sessions.root(), [&](const std::filesystem::path& folder) {
                                   asked.push_back(folder);
                                   return std::optional<std::string>(manager);
                               }};
        const auto completed = withSessionEnvironment(c.given, sources);
        EXPECT_EQ(asSet(completed.variables), c.expected);
        // nullopt means nothing was refused.
        EXPECT_EQ(completed.notImported, std::nullopt);
        // Exactly one lookup, for the user's own folder, even where the client already had a
        // display.
        EXPECT_EQ(asked, std::vector<std::filesystem::path>{sessions.mine()});
    }
}

TEST(SessionEnvironmentTest, WithoutTheUserManagerTheSessionFolderTellsWhatItHolds) {
    Sessions sessions;
    // With no manager output, the bus socket yields DBUS_SESSION_BUS_ADDRESS and the wayland-1
    // socket yields WAYLAND_DISPLAY.
    sessions.socketAt(sessions.mine() / "bus");
    sessions.socketAt(sessions.mine() / "wayland-1");
    // A plain file named like a lock is no display, so wayland-0 is not chosen.
    std::ofstream(sessions.mine() / "wayland-0.lock") << "";
    SessionSources silent{sessions.root(), [](const std::filesystem::path&) { return std::optional<std::string>(); }};
    const auto runtime = sessions.mine().string();
    EXPECT_EQ(asSet(withSessionEnvironment(kBare, silent).variables),
              with(asSet(kBare), {"XDG_RUNTIME_DIR=" + runtime, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus",
                                  "WAYLAND_DISPLAY=wayland-1"}));

    // A complete environment is never looked up; nothing is taken where the user has no private
    // session folder, which is said.
    int asked = 0;
    SessionSources counting{sessions.root(), [&](const std::filesystem::path&) {
                                ++asked;
                                return std::optional<std::string>("DISPLAY=:1\n");
                            }};
    // Display, cookie, runtime folder and bus are all set, so there is nothing to complete.
    const Environment complete = with(with(with(with(kBare, "DISPLAY=:0"), "XAUTHORITY=/home/jo/.Xauthority"),
                                           "XDG_RUNTIME_DIR=" + runtime),
                                      "DBUS_SESSION_BUS_ADDRESS=unix:path=/x");
    EXPECT_EQ(withSessionEnvironment(complete, counting).variables, complete);
    // Adding others_exec opens the folder to other users, which is enough to refuse it.
    std::filesystem::permissions(sessions.mine(), perms::owner_all | perms::others_exec);
    const auto untaken = withSessionEnvironment(kBare, counting);
    EXPECT_EQ(asSet(untaken.variables), asSet(kBare));
    EXPECT_EQ(untaken.notImported, runtime + " is open to other users");
    // Neither call asked the manager: the first had nothing to complete, the second no folder to
    // ask through.
    EXPECT_EQ(asked, 0);
}

// Another user may have made the folder XDG_RUNTIME_DIR names (XDG_RUNTIME_DIR=/tmp names one
// every user can write) and put a bus, a compositor and a user manager of theirs in it.
TEST(SessionEnvironmentTest, NothingIsTakenFromASessionFolderAnotherUserCouldHaveWritten) {
    Sessions sessions;
    const auto runtime = sessions.mine().string();
    const auto shared = sessions.folder.path() / "shared";
    std::filesystem::create_directories(shared);
    // Like /tmp: everyone may write, sticky; the bus and wayland-0 sockets placed here must not be
    // used.
    std::filesystem::permissions(shared, perms::all | perms::sticky_bit);
    sessions.socketAt(shared / "bus");
    sessions.socketAt(shared / "wayland-0");
    const auto foreign = sessions.folder.path() / "foreign";
    std::filesystem::create_directories(foreign);
    std::filesystem::permissions(foreign, perms::owner_all);
    // Giving a folder to uid 65534 takes root, so that case is only added as root.
    const bool root = ::getuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    // Leads to the user's own private folder, yet is still refused for being a link.
    std::filesystem::create_directory_symlink(sessions.mine(), sessions.folder.path() / "link");
    struct Case {
        std::string named;
        std::string problem;
    };
    std::vector<Case> cases{
        {shared.string(), "is open to other users"},
        {(sessions.folder.path() / "link").string(), "is a symbolic link"},
        {"run/user", "is no absolute path"},
    };
    if (root) cases.push_back({foreign.string(), "belongs to another user"});
    const std::string manager = "DISPLAY=:1\nDBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        // Reset to 0700 each time, since the step at the end of the loop opens it.
        std::filesystem::permissions(sessions.mine(), perms::owner_all);
        std::vector<std::filesystem::path> asked;
        SessionSources sources{sessions.root(), [&](const std::filesystem::path& folder) {
                                   asked.push_back(folder);
                                   return std::optional<std::string>(manager);
                               }};
        // The user's own session folder serves instead, and only it is passed on.
        const auto given = with(kBare, "XDG_RUNTIME_DIR=" + c.named);
        const auto completed = withSessionEnvironment(given, sources);
        EXPECT_EQ(asSet(completed.variables),
                  with(asSet(kBare), {"XDG_RUNTIME_DIR=" + runtime, "DISPLAY=:1",
                                      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus"}));
        EXPECT_EQ(asked, std::vector<std::filesystem::path>{sessions.mine()});
        // Without one, nothing at all, and the reason.
        asked.clear();
        // group_exec opens the user's folder too, leaving no folder to take anything from.
        std::filesystem::permissions(sessions.mine(), perms::owner_all | perms::group_exec);
        const auto untaken = withSessionEnvironment(given, sources);
        EXPECT_EQ(asSet(untaken.variables), asSet(kBare));
        EXPECT_EQ(untaken.notImported,
                  "XDG_RUNTIME_DIR (" + c.named + ") " + c.problem + ", and " + runtime + " is open to other users");
        EXPECT_TRUE(asked.empty());
    }
}

// The user manager is reached through the session folder the relay itself may lack, and through
// it alone: not through a bus address or a systemctl on the PATH that the client chose.
TEST(SessionEnvironmentTest, AsksTheUserManagerThroughSystemctlWithTheSessionFolder) {
    TemporaryFolder bin;
    // The fake systemctl writes its arguments, its XDG_RUNTIME_DIR and its bus address (or "none"
    // when unset) here, then prints DISPLAY and a MOTD in $'...' quoting.
    const auto record = bin / "asked";
    const auto program = bin / "systemctl";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "echo \"$* $XDG_RUNTIME_DIR ${DBUS_SESSION_BUS_ADDRESS-none}\" > '" << record.string()
                           << "'\n"
                           << "printf 'DISPLAY=:5\\nMOTD=$'\\''a\\\\nb'\\''\\n'\n";
    std::filesystem::permissions(program, perms::owner_all);
    // Puts the fake first on the PATH and sets a foreign bus in this process's environment.
    ScopedEnvironment path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/someone-elses-bus");

    // The system's own, by its absolute path, whatever the PATH holds.
    userManagerEnvironment("/run/user/4242", std::chrono::seconds(10));
    EXPECT_FALSE(std::filesystem::exists(record)) << "a systemctl found on the PATH was run";

    auto printed = userManagerEnvironment("/run/user/4242", std::chrono::seconds(10), program);
    ASSERT_TRUE(printed.has_value());
    auto variables = parseShowEnvironment(*printed);
    EXPECT_EQ(variables["DISPLAY"], ":5");
    // The $'a\nb' form is decoded to a real newline.
    EXPECT_EQ(variables["MOTD"], "a\nb");
    std::string asked;
    std::getline(std::ifstream(record), asked);
    // The child gets the folder as XDG_RUNTIME_DIR, and no DBUS_SESSION_BUS_ADDRESS at all.
    EXPECT_EQ(asked, "--user show-environment /run/user/4242 none");

    // A manager that fails or hangs gives nothing, and is not waited for beyond the limit.
    std::ofstream(program) << "#!/bin/sh\necho DISPLAY=:5\nexit 1\n";
    // A nonzero exit discards what was printed.
    EXPECT_EQ(userManagerEnvironment("/run/user/4242", std::chrono::seconds(10), program), std::nullopt);
    std::ofstream(program) << "#!/bin/sh\necho DISPLAY=:5\nexec sleep 60\n";
    // A script that sleeps 60 s, against a 100 ms limit, gives nullopt.
    EXPECT_EQ(userManagerEnvironment("/run/user/4242", std::chrono::milliseconds(100), program), std::nullopt);
}

TEST(SessionEnvironmentTest, ADisplayIsANamedOneOrAPlatformThatNeedsNone) {
    struct Case {
        Environment environment;
        bool display;
    };
    // Offscreen and minimal count with or without options after a colon; xcb needs a real display,
    // and an empty DISPLAY is none.
    for (const auto& c : {Case{kBare, false}, Case{with(kBare, "DISPLAY=:0"), true}, Case{with(kBare, "WAYLAND_DISPLAY=w"), true},
                          Case{with(kBare, "QT_QPA_PLATFORM=offscreen"), true}, Case{with(kBare, "QT_QPA_PLATFORM=minimal"), true},
                          Case{with(kBare, "QT_QPA_PLATFORM=offscreen:fontengine=freetype"), true},
                          Case{with(kBare, "QT_QPA_PLATFORM=xcb"), false}, Case{with(kBare, "DISPLAY="), false}}) {
        // The appended entry names the case.
        SCOPED_TRACE(c.environment.back());
        EXPECT_EQ(hasDisplay(c.environment), c.display);
    }
}

}  // namespace
}  // namespace inkwarden
