/*
 * Tests SingleInstance, a lock-file claim that lasts as long as the object acquire returns:
 * holderOwner gives the holder's uid, or nullopt once it is released. acquire refuses a symbolic
 * link in the lock's place, however it resolves, with a message telling the person to remove it.
 */
#include "platform/single_instance.hpp"

#include "support/temporary_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace inkwarden {
namespace {

using testing_support::TemporaryFolder;

TEST(SingleInstanceTest, TellsWhoHoldsTheClaim) {
    TemporaryFolder folder;
    const auto lock = folder / "inkwarden.lock";
    // No claim yet, so no owner, even before the file exists.
    EXPECT_EQ(SingleInstance::holderOwner(lock), std::nullopt);
    auto instance = SingleInstance::acquire(lock);
    ASSERT_TRUE(instance);
    EXPECT_TRUE(SingleInstance::isHeld(lock));
    EXPECT_EQ(SingleInstance::holderOwner(lock), ::getuid());
    // Destroying the instance releases the claim.
    instance.reset();
    EXPECT_EQ(SingleInstance::holderOwner(lock), std::nullopt);
}

// A link planted in the lock file's place is never opened through, and the refusal says so in
// words a person can act on, not as a loop of links.
TEST(SingleInstanceTest, ALinkInTheLockFilesPlaceIsNamedAsOne) {
    TemporaryFolder folder;
    const auto lock = folder / "inkwarden.lock";
    struct Case {
        const char* name;
        std::filesystem::path target;
    };
    // A link to a path that does not exist, to a missing path, and to itself (a loop).
    const Case cases[] = {{"to a file", folder / "elsewhere"}, {"to nowhere", folder / "missing"}, {"to itself", lock}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(lock);
        std::filesystem::create_symlink(c.target, lock);
        try {
            SingleInstance::acquire(lock);
            ADD_FAILURE() << "opened through a link";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Inkwarden can't open its lock file: " + lock.string() +
                                                     " is a symbolic link or leads through a loop of them, and "
                                                     "Inkwarden follows none there: remove the link.");
        }
        // Nothing was created at the link's target.
        EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
    }
}

}  // namespace
}  // namespace inkwarden
