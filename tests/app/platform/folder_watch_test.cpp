#include "platform/folder_watch.hpp"

#include "support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace inkwarden {
namespace {

using std::filesystem::perms;
using testing_support::TemporaryFolder;

/// Remembers `value` for `key` as found in `folder`. Other programs' changes in the folders above
/// it (/tmp) forget it as well, so it is found again until it stands.
bool remembered(const std::string& key, const std::filesystem::path& folder, const std::string& value) {
    auto& watch = FolderWatch::shared();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto finding = watch.find();
        finding.dependsOn(folder.native());
        watch.remember(key, finding, value);
        if (watch.recall(key) == value) return true;
    }
    return false;
}

TEST(FolderWatchTest, AFindingStandsUntilSomethingChangesOnItsWay) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& folder)> change;
    };
    const Case cases[] = {
        {"a file made in the folder", [](const auto& folder) { std::ofstream(folder / "inner" / "new"); }},
        {"a file in it opened to others",
         [](const auto& folder) {
             std::filesystem::permissions(folder / "inner/file", perms::others_write, std::filesystem::perm_options::add);
         }},
        {"the folder opened to others", [](const auto& folder) { std::filesystem::permissions(folder / "inner", perms::all); }},
        {"a folder above it renamed",
         [](const auto& folder) { std::filesystem::rename(folder / "inner", folder / "moved"); }},
        {"the folder removed", [](const auto& folder) { std::filesystem::remove_all(folder / "inner"); }},
        {"a missing folder made", [](const auto& folder) { std::filesystem::create_directories(folder / "inner/later"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        std::filesystem::create_directories(folder / "inner");
        std::ofstream(folder / "inner" / "file");
        // "later" is missing: it is watched through the folder that would hold it.
        ASSERT_TRUE(remembered("key", folder / "inner/later", "found"));
        c.change(folder.path());
        EXPECT_EQ(FolderWatch::shared().recall("key"), std::nullopt);
    }
}

TEST(FolderWatchTest, NothingIsRememberedThatChangedWhileItWasFoundOrWhoseChangesGoUnreported) {
    TemporaryFolder folder;
    auto& watch = FolderWatch::shared();
    auto finding = watch.find();
    finding.dependsOn(folder.path().native());
    std::ofstream(folder / "meanwhile");
    // Another use takes the report in first: the finding must still know it came too late.
    (void)watch.recall("another key");
    watch.remember("changed meanwhile", finding, "found");
    EXPECT_EQ(watch.recall("changed meanwhile"), std::nullopt);

    // Files of the kernel's own change without a report.
    auto unreported = watch.find();
    unreported.dependsOn("/proc/self");
    watch.remember("unreported", unreported, "found");
    EXPECT_EQ(watch.recall("unreported"), std::nullopt);
}

}  // namespace
}  // namespace inkwarden
