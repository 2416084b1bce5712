/*
 * Tests the signatures section against a real SignatureStore in a sandboxed folder, driven by a
 * ManualScheduler. The fixture builds the section last. Its try-out callback keeps the completion
 * function in pendingTryOut instead of running a trial, and two more callbacks count panel closes
 * and shows. A test finishes a trial by calling the stored function with a result.
 */
#include "panel/signatures_section.hpp"

#include "signature/signature_store.hpp"
#include "support/qt_application.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_main_thread.hpp"
#include "widgets/menu_row.hpp"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace inkwarden {
namespace {

struct SignaturesSectionTest : ::testing::Test {
    SignaturesSectionTest() { section.show(); }

    MenuRow* deleteRow() const { return section.findChild<MenuRow*>("deleteSignaturesRow"); }
    QLabel* noFiles() const { return section.findChild<QLabel*>("noSignatures"); }
    MenuRow* tryRow() const { return section.findChild<MenuRow*>("tryItRow"); }

    QApplication& app = testing_support::qtApplication();  // before the first widget
    testing_support::AppFoldersSandbox folders;
    testing_support::ManualScheduler scheduler;
    SignatureStore store{scheduler};
    int panelClosed = 0;
    int panelShown = 0;
    std::function<void(bool)> pendingTryOut;
    // Declared last, so the store, the counters and pendingTryOut all exist before the section can
    // call its callbacks.
    SignaturesSection section{store, [this](std::function<void(bool)> done) { pendingTryOut = std::move(done); },
                              [this] { ++panelClosed; }, [this] { ++panelShown; }};
};

TEST_F(SignaturesSectionTest, CountRowFollowsTheStore) {
    EXPECT_FALSE(deleteRow()->isVisible());
    EXPECT_TRUE(noFiles()->isVisible());
    EXPECT_EQ(noFiles()->text(), "No signatures on disk.");

    // Saving updates the row at once, with no event processing in between.
    store.save("a", "signature", "png");
    EXPECT_TRUE(deleteRow()->isVisible());
    EXPECT_FALSE(noFiles()->isVisible());
    EXPECT_EQ(deleteRow()->title(), "Delete Signatures Now");
    EXPECT_EQ(deleteRow()->subtitle(), QString("1 on disk, deleted after 10 minutes"));
    store.save("b", "stamp", "png");
    EXPECT_EQ(deleteRow()->subtitle(), QString("2 on disk, deleted after 10 minutes"));

    // Deleting takes every file at once, also those handed out a moment ago.
    QTest::mouseClick(deleteRow(), Qt::LeftButton);
    EXPECT_EQ(store.count(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(SignatureStore::folder()));
    EXPECT_TRUE(noFiles()->isVisible());
}

TEST_F(SignaturesSectionTest, TryItClosesThePanelAndReopensItWithTheResult) {
    EXPECT_EQ(tryRow()->title(), "Try It");
    EXPECT_FALSE(tryRow()->subtitle());
    struct Case {
        bool worked;
        std::optional<QString> subtitle;
    };
    // A trial that fails leaves no subtitle, while one that works reports that the test signature
    // was deleted.
    const Case cases[] = {{true, QString("It works. The test signature was deleted.")}, {false, std::nullopt}};
    for (const auto& test : cases) {
        panelClosed = panelShown = 0;
        QTest::mouseClick(tryRow(), Qt::LeftButton);
        EXPECT_EQ(panelClosed, 1);
        // The trial may start later than the click, so the test waits for the callback to hand
        // over its completion function.
        ASSERT_TRUE(QTest::qWaitFor([this] { return static_cast<bool>(pendingTryOut); }, 5000));
        EXPECT_EQ(panelShown, 0) << "the panel stays closed while the trial window is open";
        // exchange clears pendingTryOut before the call, so the next round's wait only sees a new
        // request.
        std::exchange(pendingTryOut, nullptr)(test.worked);
        EXPECT_EQ(section.tryResult(), test.subtitle);
        EXPECT_EQ(tryRow()->subtitle(), test.subtitle);
        EXPECT_EQ(panelShown, 1) << "the result is shown where the user looks";
    }
}

}  // namespace
}  // namespace inkwarden
