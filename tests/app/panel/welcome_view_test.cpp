/*
 * Drives a WelcomeView on screen and checks what it shows as the prompt is copied, as the shared
 * HostStatus reports a client, as keys and buttons are pressed, and where its widgets sit. Each
 * test builds the view through makeView, which shows it and runs pending events so the layout has
 * settled before any child is looked up by object name. expectShows compares the visibility of
 * four named children and up to two texts against a Seen record, so every state check reads as one
 * line of expected values. Changes to HostStatus or settings are made while the view exists, so
 * the view must follow them live.
 */
#include "panel/welcome_view.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "panel/client_setup.hpp"
#include "panel/setup_prompt.hpp"
#include "signature/company_stamp.hpp"
#include "signature/signature_store.hpp"
#include "state/app_settings.hpp"
#include "state/host_status.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_settings.hpp"
#include "widgets/spinner.hpp"

namespace {

using inkwarden::HostStatus;
using inkwarden::WelcomeView;
using testing_support::TemporaryFolder;

class WelcomeViewTest : public testing::Test {
protected:
    // Settings private to the test; the reference below points into this member, so it must be
    // declared first to be built first.
    testing_support::TemporarySettings own;
    inkwarden::AppSettings& settings = own.settings;
    HostStatus host;
    // Counts calls of the done callback handed to each view; tests read it to see whether Return
    // or the Done button fired it.
    int done = 0;

    // previewAsNew makes the view ignore a client that connected earlier, and inTray picks the
    // wording of the where line. Showing the view and processing events before returning lets
    // visibility and geometry be read at once.
    std::unique_ptr<WelcomeView> makeView(bool previewAsNew = false, bool inTray = true) {
        auto view = std::make_unique<WelcomeView>(previewAsNew, [this] { ++done; }, host, settings, inTray);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }

    // A missing child records a failure that names it and then returns null.
    template <class T>
    static T* child(QWidget& parent, const char* name) {
        auto* found = parent.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The expected state. copyText is compared only when the copy button should show, and
    // statusText only when the status line should.
    struct Seen {
        bool copyButton;
        QString copyText;
        bool checkMark;
        bool status;
        bool spinner;
        QString statusText;
    };

    static void expectShows(WelcomeView& view, const Seen& seen) {
        // Runs pending events first so a change just made to the host or settings has reached the
        // widgets.
        QCoreApplication::processEvents();
        auto* copy = child<QPushButton>(view, "copyPromptButton");
        EXPECT_EQ(copy->isVisible(), seen.copyButton);
        if (seen.copyButton) {
            EXPECT_EQ(copy->text(), seen.copyText);
        }
        EXPECT_EQ(child<QLabel>(view, "connectedMark")->isVisible(), seen.checkMark);
        EXPECT_EQ(child<QWidget>(view, "welcomeStatus")->isVisible(), seen.status);
        EXPECT_EQ(child<inkwarden::Spinner>(view, "statusSpinner")->isVisible(), seen.spinner);
        if (seen.status) {
            EXPECT_EQ(child<QLabel>(view, "statusText")->text(), seen.statusText);
        }
    }
};

TEST_F(WelcomeViewTest, TheFirstStepAndStatusFollowCopyingAndTheHost) {
    auto view = makeView();
    expectShows(*view, {true, "Copy Prompt", false, false, false, {}});

    // Other text goes to the clipboard first, so the check below shows that the click wrote the
    // prompt.
    QGuiApplication::clipboard()->setText("something else");
    QTest::mouseClick(child<QPushButton>(*view, "copyPromptButton"), Qt::LeftButton);
    // The prompt is built from the executable path, the current endpoint, the watch's stamp inbox
    // and the signature folder.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              inkwarden::setupPrompt(inkwarden::applicationExecutablePath(), settings.endpoint(),
                                       inkwarden::CompanyStamp::inbox(own.watch).string(),
                                       inkwarden::SignatureStore::folder().string()));
    EXPECT_TRUE(view->copied());
    expectShows(*view, {true, "Copied", false, true, true, "Waiting for your AI to connect…"});

    // The prompt names the endpoint of the moment it is copied.
    settings.file().update([](boost::json::object& settings) { settings["port"] = 8123; });
    QTest::mouseClick(child<QPushButton>(*view, "copyPromptButton"), Qt::LeftButton);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("http://127.0.0.1:8123/mcp"));

    // Once a client is named, the copy button and spinner hide and the check mark shows; a second
    // name replaces the first in place.
    host.setLastClient("Claude Code");
    expectShows(*view, {false, {}, true, true, false, "Connected: Claude Code"});
    host.setLastClient("Cursor");
    expectShows(*view, {false, {}, true, true, false, "Connected: Cursor"});
}

TEST_F(WelcomeViewTest, AClientConnectedBeforeShowsAtOnceUnlessPreviewingAsNew) {
    // The client is known before the view exists, so the view opens connected and copied stays
    // false.
    host.setLastClient("Claude Code");
    auto view = makeView();
    expectShows(*view, {false, {}, true, true, false, "Connected: Claude Code"});
    EXPECT_FALSE(view->copied());

    // A preview as new starts at the first step despite the known client, and copying moves it to
    // waiting, not connected.
    auto preview = makeView(true);
    expectShows(*preview, {true, "Copy Prompt", false, false, false, {}});
    preview->copyPrompt();
    expectShows(*preview, {true, "Copied", false, true, true, "Waiting for your AI to connect…"});
}

TEST_F(WelcomeViewTest, ReturnMeansDoneWhereverTheFocusIsAndTryItIsHandedOn) {
    auto view = makeView();
    // Keys reach the view only once it is the active window, so the test waits for that before
    // pressing Return.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    auto* copy = child<QPushButton>(*view, "copyPromptButton");
    copy->setFocus();
    QTest::keyClick(copy, Qt::Key_Return);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(view->copied()) << "Return is not a click on the focused button";
    QTest::mouseClick(child<QPushButton>(*view, "doneButton"), Qt::LeftButton);
    EXPECT_EQ(done, 2);

    // Try it emits tryItRequested and leaves the done count unchanged.
    QSignalSpy tries(view.get(), &WelcomeView::tryItRequested);
    QTest::mouseClick(child<QPushButton>(*view, "tryItButton"), Qt::LeftButton);
    EXPECT_EQ(tries.count(), 1);
    EXPECT_EQ(done, 2);
}

TEST_F(WelcomeViewTest, TheStatusLineStandsUnderTheStepTextsAndTheDoneButtonIsCapped) {
    host.setLastClient("Claude Code");
    auto view = makeView();
    EXPECT_EQ(view->width(), WelcomeView::kWidth);

    auto* statusText = child<QLabel>(*view, "statusText");
    QLabel* stepTitle = nullptr;
    for (auto* label : view->findChildren<QLabel*>()) {
        if (label->text() == "Connect your AI") stepTitle = label;
    }
    ASSERT_NE(stepTitle, nullptr);
    // The step texts start after the 36-wide symbol frame and 16 of spacing.
    EXPECT_EQ(statusText->mapTo(view.get(), QPoint()).x(), stepTitle->mapTo(view.get(), QPoint()).x());
    // So the step title starts at x = 44 + 36 + 16 = 96 in view coordinates, and the status text
    // starts at the same x.
    EXPECT_EQ(stepTitle->mapTo(view.get(), QPoint()).x(), 44 + 36 + 16);

    auto* done = child<QPushButton>(*view, "doneButton");
    EXPECT_EQ(done->width(), 260);
    // The Done button is 260 wide, centred on kWidth / 2, and its bottom edge sits 28 above the
    // view's bottom.
    EXPECT_EQ(done->mapTo(view.get(), QPoint()).x() + done->width() / 2, WelcomeView::kWidth / 2);
    EXPECT_EQ(done->mapTo(view.get(), QPoint()).y() + done->height(), view->height() - 28);

    // The line is drawn 14 above its place, which keeps the usual 22 above and below it.
    auto* status = child<QWidget>(*view, "welcomeStatus");
    // geometry().bottom() is inclusive, so + 1 is the first row below the step texts; the gap
    // measured from there is 22 - 14 = 8.
    EXPECT_EQ(status->y() - (stepTitle->parentWidget()->geometry().bottom() + 1), 22 - 14);
    const int connectedHeight = view->heightForWidth(WelcomeView::kWidth);
    const int statusHeight = status->height();
    host.setLastClient(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_FALSE(status->isVisible());
    // Once no client is known, heightForWidth loses the status line's height plus one spacing of
    // 22.
    EXPECT_EQ(connectedHeight - view->heightForWidth(WelcomeView::kWidth), statusHeight + 22) << "gone with its spacing";
}

}  // namespace

// For each case, the where line must be present: the word tray appears only with a tray, menu bar
// never appears, and the whereText label's right edge stays within kWidth.
TEST_F(WelcomeViewTest, TheWhereLineNamesTheTrayOnlyWhenThereIsOne) {
    struct Case {
        bool inTray;
        const char* text;
    };
    const Case cases[] = {
        {true, "Inkwarden lives in your system tray."},
        {false, "Inkwarden lives in its panel window. Start Inkwarden again to bring it back."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inTray);
        auto view = makeView(false, c.inTray);
        QStringList texts;
        for (auto* label : view->findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains(c.text)) << texts.join('|').toStdString();
        EXPECT_FALSE(texts.join('|').contains("menu bar"));
        EXPECT_EQ(texts.join('|').contains("tray"), c.inTray);
        auto* where = child<QLabel>(*view, "whereText");
        EXPECT_LE(where->mapTo(view.get(), QPoint(where->width(), 0)).x(), WelcomeView::kWidth) << "the line fits";
    }
}
