#include "platform/folder_watch.hpp"

#include "support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

namespace inkwarden {
namespace {

using std::filesystem::perms;
using testing_support::TemporaryFolder;

/// What is remembered for `key` in `watch`.
std::optional<std::string> recalled(FolderWatch& watch, const std::string& key) {
    auto known = watch.recall(key);
    return known ? std::optional(*known) : std::nullopt;
}

/// Remembers `value` for `key` as found by `look`. Other programs' changes in the folders above
/// it (/tmp) forget it as well, so it is found again until it stands.
bool remembered(FolderWatch& watch, const std::string& key, const std::function<void(FolderWatch::Finding&)>& look,
                const std::string& value = "found") {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto finding = watch.find();
        look(finding);
        watch.remember(key, finding, value);
        if (recalled(watch, key) == value) return true;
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
        {"a file it read written in place", [](const auto& folder) { std::ofstream(folder / "inner/read", std::ios::app) << "more"; }},
        {"a missing file it would read made", [](const auto& folder) { std::ofstream(folder / "inner/unread"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        std::filesystem::create_directories(folder / "inner");
        std::ofstream(folder / "inner" / "file");
        std::ofstream(folder / "inner" / "read") << "text";
        FolderWatch watch;
        // "later" and "unread" are missing: they are watched through the folder that would hold them.
        ASSERT_TRUE(remembered(watch, "key", [&](FolderWatch::Finding& finding) {
            finding.dependsOn((folder / "inner/later").native());
            finding.dependsOnContents((folder / "inner/read").native());
            finding.dependsOnContents((folder / "inner/unread").native());
        }));
        c.change(folder.path());
        EXPECT_EQ(recalled(watch, "key"), std::nullopt);
    }
}

TEST(FolderWatchTest, NothingIsRememberedThatChangedWhileItWasFoundOrWhoseChangesGoUnreported) {
    TemporaryFolder folder;
    FolderWatch watch;
    auto finding = watch.find();
    finding.dependsOn(folder.path().native());
    std::ofstream(folder / "meanwhile");
    // Another use takes the report in first: the finding must still know it came too late.
    (void)watch.recall("another key");
    watch.remember("changed meanwhile", finding, "found");
    EXPECT_EQ(recalled(watch, "changed meanwhile"), std::nullopt);

    // Files of the kernel's own change without a report.
    auto unreported = watch.find();
    unreported.dependsOn("/proc/self");
    watch.remember("unreported", unreported, "found");
    EXPECT_EQ(recalled(watch, "unreported"), std::nullopt);
}

// What an outer finding used of inner ones may change unreported unless each of them stands.
TEST(FolderWatchTest, AFindingMadeOfOthersIsRememberedOnlyIfEachOfThemWas) {
    struct Case {
        const char* name;
        const char* innerFolder;
        bool innerRemembered;
        bool outerRemembered;
    };
    TemporaryFolder folder;
    const Case cases[] = {
        {"sound", folder.path().c_str(), true, true},
        {"unreported", "/proc/self", true, false},
        {"refused", folder.path().c_str(), false, false},
    };
    FolderWatch watch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string inner = std::string("inner ") + c.name;
        const std::string outer = std::string("outer ") + c.name;
        const bool stood = remembered(watch, outer, [&](FolderWatch::Finding& finding) {
            finding.dependsOn(folder.path().native());
            // As a check made inside another is used: recalled while it stands, else made again.
            if (watch.recall(inner)) return;
            auto innerFinding = watch.find();
            innerFinding.dependsOn(c.innerFolder);
            if (c.innerRemembered) watch.remember(inner, innerFinding, "found");
        });
        EXPECT_EQ(stood, c.outerRemembered);
    }
}

// Each thread's findings are its own: one that fails on another thread, while this thread's is in
// the making, neither spoils it nor ends its chain.
TEST(FolderWatchTest, FindingsOnOtherThreadsAreNoPartOfThisOne) {
    TemporaryFolder folder;
    FolderWatch watch;
    const auto elsewhere = [&] {
        std::thread([&] {
            auto unreported = watch.find();
            unreported.dependsOn("/proc/self");
        }).join();
    };
    EXPECT_TRUE(remembered(watch, "outer", [&](FolderWatch::Finding& finding) {
        finding.dependsOn(folder.path().native());
        elsewhere();
    }));
    // Still part of the outer one once the other thread's has ended.
    EXPECT_FALSE(remembered(watch, "spoilt", [&](FolderWatch::Finding& finding) {
        finding.dependsOn(folder.path().native());
        elsewhere();
        auto inner = watch.find();
        inner.dependsOn("/proc/self");
    }));
}

// Keys made of different parts never meet, an empty part included.
TEST(FolderWatchTest, KeysOfDifferentPartsDiffer) {
    EXPECT_NE(FolderWatch::keyOf({"", "a"}), FolderWatch::keyOf({"a"}));
    EXPECT_NE(FolderWatch::keyOf({"a", ""}), FolderWatch::keyOf({"a"}));
    EXPECT_NE(FolderWatch::keyOf({"a", "b"}), FolderWatch::keyOf({"ab"}));
    EXPECT_EQ(FolderWatch::keyOf({"a", "b"}), std::string("a\0b", 3));
}

}  // namespace
}  // namespace inkwarden
