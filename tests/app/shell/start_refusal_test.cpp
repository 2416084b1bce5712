/*
 * Checks the two parts of the start refusal: the rule that decides, from the effective user id and
 * the environment, whether a root start came from a user's session, and the message window that
 * shows a refusal text. A table of cases is run through rootStartRefusal, and every refusal must
 * open with the same advice.
 */
#include "shell/start_refusal.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/qt_application.hpp"
#include "support/temporary_folder.hpp"

namespace inkwarden {
namespace {

using testing_support::TemporaryFolder;

TEST(StartRefusalTest, RootIsRefusedOnlyWhenStartedFromAUsersSession) {
    TemporaryFolder folder;
    const auto theirs = folder / "their.Xauthority";
    const auto roots = folder / "root.Xauthority";
    std::ofstream(theirs) << "key";
    std::ofstream(roots) << "key";
    // Handing the file to uid 1000 only works when the test itself runs as root. The XAUTHORITY
    // case below expects a refusal exactly when the file really belongs to another user, and no
    // refusal when that could not be arranged.
    const bool canChown = ::geteuid() == 0 && ::chown(theirs.c_str(), 1000, 1000) == 0;
    struct Case {
        uid_t euid;
        Environment environment;
        bool refused;
    };
    // A non-root user is never refused. Root is refused on a non-empty SUDO_UID, PKEXEC_UID or
    // DOAS_USER, or on a runtime folder of the form /run/user/<other user's number>, a trailing
    // slash included. An empty SUDO_UID, /run/user/0, a number with a prefix and root's own
    // authority file are all let through.
    const Case cases[] = {
        {1000, {"SUDO_UID=1000", "XDG_RUNTIME_DIR=/run/user/1000"}, false},
        {0, {"HOME=/root", "DISPLAY=:0"}, false},
        {0, {"SUDO_UID=1000"}, true},
        {0, {"SUDO_UID="}, false},
        {0, {"PKEXEC_UID=1000"}, true},
        {0, {"DOAS_USER=jo"}, true},
        {0, {"XDG_RUNTIME_DIR=/run/user/1000"}, true},
        {0, {"XDG_RUNTIME_DIR=/run/user/1000/"}, true},
        {0, {"XDG_RUNTIME_DIR=/run/user/0"}, false},
        {0, {"XDG_RUNTIME_DIR=/run/user/x1000"}, false},
        {0, {"XAUTHORITY=" + roots.string()}, false},
        {0, {"XAUTHORITY=" + theirs.string()}, canChown},
    };
    for (const auto& test : cases) {
        // Names the euid and the first environment entry, so a failing row can be found in the
        // table.
        SCOPED_TRACE(testing::Message() << test.euid << " " << (test.environment.empty() ? "" : test.environment[0]));
        const auto refusal = rootStartRefusal(test.euid, test.environment);
        EXPECT_EQ(refusal.has_value(), test.refused);
        if (refusal) {
            EXPECT_TRUE(refusal->starts_with("Run Inkwarden as yourself, not as root")) << *refusal;
        }
    }
}

TEST(StartRefusalTest, TheWindowSaysWhy) {
    testing_support::qtApplication();
    // Any text given is shown unchanged as the informative text, under a fixed title and heading
    // with the critical icon.
    const auto window = refusalWindow("The settings can't be trusted: /x is writable by other users.");
    EXPECT_EQ(window->windowTitle(), "Inkwarden");
    EXPECT_EQ(window->text(), "Inkwarden can't start");
    EXPECT_EQ(window->informativeText(), "The settings can't be trusted: /x is writable by other users.");
    EXPECT_EQ(window->icon(), QMessageBox::Critical);
}

}  // namespace
}  // namespace inkwarden
