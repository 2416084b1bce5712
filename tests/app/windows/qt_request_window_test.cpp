/*
 * Checks where request windows go on screen and how they behave once shown. The first two tests
 * run the pure placement helpers against a fixed 1280 × 720 screen with a 32-high bar. The rest
 * wrap content with QtRequestWindow::wrap on the real primary screen and check that the frame
 * stays inside its free area and that content scrolls only when it must. They also check that the
 * caller-left notice replaces the content, and that the signature window keeps its pad and buttons
 * reachable on low screens.
 */
#include "windows/qt_request_window.hpp"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/document_previews.hpp"
#include "support/qt_application.hpp"
#include "support/signing_fixtures.hpp"
#include "support/widget_in_view.hpp"
#include "widgets/screen_fit.hpp"
#include "windows/signature_view.hpp"

namespace inkwarden {
namespace {

TEST(QtRequestWindowTest, PlacedInTheMiddleAndNeverPastTheFreeArea) {
    const QRect available(0, 32, 1280, 688);  // a 720-high screen under a 32 top bar
    struct Case {
        const char* name;
        QSize window;
        QPoint corner;
    };
    // The margins add a 40-high title bar, so the 400 window is 440 tall: x = (1280 − 500)/2 = 390
    // and y = 32 + (688 − 440)/2 = 156. At 648 + 40 = 688 the window fills the height, and taller
    // ones are pinned to the area's top. A window wider than the area starts at its left edge.
    const Case cases[] = {
        {"Fits", {500, 400}, {390, 32 + (688 - 440) / 2}},
        {"AsHighAsTheAreaLessTheTitleBar", {500, 648}, {390, 32}},
        {"TallerThanTheArea", {500, 900}, {390, 32}},
        {"WiderThanTheArea", {1400, 300}, {0, 32 + (688 - 340) / 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(centredPlacement(c.window, available, QMargins(0, 40, 0, 0)), c.corner);
    }
}

TEST(QtRequestWindowTest, PlacedBesideAWindowCoversNoneOfIt) {
    const QRect available(0, 32, 1280, 688);
    const QMargins frame(0, 40, 0, 0);
    struct Case {
        const char* name;
        QRect anchor;
        QSize window;
        QPoint corner;
        bool clear;
    };
    // A 12-point gap is kept beside the anchor: 480 + 320 + 12 = 812 on the right, 900 − 12 − 300
    // = 588 on the left. A 540-high frame that would pass 720 is lifted to 180. When neither side
    // has room, the window goes to the roomier right side at 1280 − 520 = 760 and overlaps the
    // anchor.
    const Case cases[] = {
        {"RightOfTheAnchor", {480, 100, 320, 500}, {300, 400}, {812, 100}, true},
        {"LeftWhereTheRightHasNoRoom", {900, 100, 320, 500}, {300, 400}, {588, 100}, true},
        {"TopKeptInsideTheArea", {480, 300, 320, 400}, {300, 500}, {812, 32 + 688 - 540}, true},
        {"AtTheRoomierEdgeWhereNeitherSideHasRoom", {380, 100, 480, 500}, {520, 400}, {760, 100}, false},
        {"WiderThanTheArea", {380, 100, 480, 500}, {1400, 400}, {0, 100}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint corner = besidePlacement(c.window, c.anchor, available, frame);
        EXPECT_EQ(corner, c.corner);
        const QRect placed(corner, c.window + QSize(0, 40));
        EXPECT_EQ(!placed.intersects(c.anchor), c.clear);
        // Only a window no wider than the area can lie inside it; the widest case starts at 0 and
        // runs past the right edge.
        if (c.window.width() <= available.width()) {
            EXPECT_TRUE(available.contains(placed));
        }
    }
}

class QtRequestWindowScreenTest : public testing::Test {
protected:
    QtRequestWindowScreenTest() { testing_support::qtApplication(); }

    // The live primary screen's free area, so these expectations follow whatever display the tests
    // run on.
    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    static void expectInside(QWidget* dialog) {
        const QRect area = available();
        EXPECT_TRUE(area.contains(dialog->frameGeometry()))
            << "frame " << dialog->frameGeometry().x() << "," << dialog->frameGeometry().y() << " "
            << dialog->frameGeometry().width() << "x" << dialog->frameGeometry().height() << " in " << area.width()
            << "x" << area.height();
    }
};

TEST_F(QtRequestWindowScreenTest, ContentTallerThanTheScreenScrollsInsideIt) {
    auto* content = new QWidget;
    content->setObjectName("tallContent");
    // Twice the free height makes sure the screen, not the content, limits the window.
    content->setFixedSize(300, available().height() * 2);
    auto window = QtRequestWindow::wrap(content);
    window->show();
    // widget() is the top-level dialog whose frame is checked, not the content it wraps.
    auto* dialog = static_cast<QtRequestWindow*>(window.get())->widget();
    QCoreApplication::processEvents();
    expectInside(dialog);
    EXPECT_LT(dialog->height(), content->height());
    EXPECT_EQ(content->size(), QSize(300, available().height() * 2)) << "the content keeps its size";
    auto* scroll = dialog->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The scroll range must reach the content's bottom: maximum plus visible height is at least
    // the content height.
    EXPECT_GE(scroll->verticalScrollBar()->maximum(), content->height() - scroll->viewport()->height());
    EXPECT_GE(scroll->viewport()->width(), content->width()) << "the scroll bar takes no room from the content";
    window->close();
}

TEST_F(QtRequestWindowScreenTest, TheCallerLeftNoticeReleasesTheContentAndEveryWayOutDismissesIt) {
    struct Case {
        const char* name;
        std::function<void(QWidget* dialog)> act;
    };
    const Case cases[] = {
        {"OK", [](QWidget* d) { QTest::mouseClick(d->findChild<QPushButton*>("dismissButton"), Qt::LeftButton); }},
        {"Return", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Return); }},
        {"Escape", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"CloseButton", [](QWidget* d) { d->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* content = new QWidget;
        content->setFixedSize(600, 500);
        QPointer<QWidget> held(content);
        auto window = QtRequestWindow::wrap(content);
        int closeCalls = 0, dismissals = 0;
        window->setCloseHandler([&] { ++closeCalls; });
        window->show();
        auto* dialog = static_cast<QtRequestWindow*>(window.get())->widget();

        // As the gate does: a dismissal closes the notice.
        ASSERT_TRUE(window->showCallerLeft([&] {
            ++dismissals;
            window->close();
        }));
        // Deletions are posted, so they are run here before checking that the content went away
        // with the notice.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(held.isNull()) << "the request's content is released with the notice";
        auto* notice = dialog->findChild<QWidget*>("callerLeftNotice");
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(dialog->findChild<QLabel*>("noticeTitle")->text(), "Your AI stopped waiting");
        EXPECT_LT(dialog->width(), 600) << "the window takes the notice's size";
        expectInside(dialog);

        c.act(dialog);
        EXPECT_EQ(dismissals, 1);
        // Once the notice shows, every way out runs the notice's callback and never the close
        // handler set for the request.
        EXPECT_EQ(closeCalls, 0) << "the request it held is over";
        EXPECT_FALSE(dialog->isVisible());
        // Runs this case's pending deletions before the next case builds its own window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(QtRequestWindowScreenTest, ContentThatFitsShowsWholeWithoutScrolling) {
    auto* content = new QWidget;
    content->setFixedSize(320, 200);
    auto window = QtRequestWindow::wrap(content);
    window->show();
    auto* dialog = static_cast<QtRequestWindow*>(window.get())->widget();
    QCoreApplication::processEvents();
    // A window that fits takes exactly its content's size, with no room kept for scroll bars.
    EXPECT_EQ(dialog->size(), QSize(320, 200));
    expectInside(dialog);
    auto* scroll = dialog->findChild<QScrollArea*>();
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    window->close();
}

TEST_F(QtRequestWindowScreenTest, TheLargestSignatureWindowFitsWithItsPadAndButtonsInSight) {
    // A two-page preview, six lines of company text and a stamp are each loaded to make the window
    // as tall as this form can get.
    SignatureQuestion question{"Claude", "Lease for the flat", QString("lease.pdf"), std::nullopt, {}, {}, {}};
    question.preview = testing_support::settledPreview(testing_support::pdfOfPages(2), 1);
    question.companyText = "One\nTwo\nThree\nFour\nFive\nSix";
    QImage stamp(60, 40, QImage::Format_ARGB32);
    stamp.fill(Qt::red);
    question.stamp = stamp;
    auto window = signatureWindow(question, [](std::optional<Answer>) {});
    window->show();
    auto* dialog = static_cast<QtRequestWindow*>(window.get())->widget();
    QCoreApplication::processEvents();
    expectInside(dialog);
    auto* view = dialog->findChild<SignatureView*>();
    ASSERT_NE(view, nullptr);

    // On this screen, then in the room a 1024 x 600 screen leaves, lower than the window's content.
    const QSize low = roomFor(QRect(0, 0, 1024, 600), kFrameAllowance);
    // Two passes: first as the window opened, then fitted into the 1024 × 600 room. In both, the
    // buttons and pad must stay in sight.
    for (const bool squeezed : {false, true}) {
        SCOPED_TRACE(squeezed ? "1024 x 600" : "this screen");
        if (squeezed) {
            view->fitInto(low);
            QCoreApplication::processEvents();
            EXPECT_LE(view->height(), low.height());
            EXPECT_LE(view->width(), low.width());
        }
        // Only the controls scroll: the window as a whole does not.
        auto* whole = dialog->findChild<QScrollArea*>("requestScroll");
        EXPECT_FALSE(whole->verticalScrollBar()->isVisible());
        EXPECT_FALSE(whole->horizontalScrollBar()->isVisible());
        auto* controls = dialog->findChild<QScrollArea*>("controlsScroll");
        ASSERT_NE(controls, nullptr);
        if (squeezed) {
            EXPECT_TRUE(controls->verticalScrollBar()->isVisible()) << "the column is higher than the room";
        }
        for (const char* name : {"signButton", "cancelButton"}) {
            auto* button = dialog->findChild<QWidget*>(name);
            ASSERT_NE(button, nullptr) << name;
            // Buttons are checked against the outer scroll area's viewport, since the window
            // itself must show them; the pad is checked against the controls column, which must
            // open at its top.
            EXPECT_TRUE(whole->viewport()->rect().contains(QRect(button->mapTo(whole->viewport(), QPoint()), button->size())))
                << name << " is out of sight";
        }
        auto* pad = dialog->findChild<QWidget*>("signaturePad");
        EXPECT_TRUE(controls->viewport()->rect().contains(QRect(pad->mapTo(controls->viewport(), QPoint()), pad->size())))
            << "the pad opens in view";
    }

    // In the room of a 1280 x 720 screen every control is in view, and nothing scrolls.
    const QSize room = roomFor(QRect(0, 0, 1280, 720), kFrameAllowance);
    view->fitInto(room);
    QCoreApplication::processEvents();
    EXPECT_LE(view->height(), room.height());
    // A maximum of 0 means the column has no scroll range at all in this room.
    EXPECT_EQ(dialog->findChild<QScrollArea*>("controlsScroll")->verticalScrollBar()->maximum(), 0);
    for (const char* name : {"documentPreview", "signaturePad", "useTrackpadButton", "clearButton", "addCompanyText",
                             "companyText", "addStamp", "stampPreview", "note", "cancelButton", "signButton"}) {
        EXPECT_TRUE(testing_support::wholeInView(dialog->findChild<QWidget*>(name), view)) << name;
    }
    window->close();
}

TEST_F(QtRequestWindowScreenTest, TabBringsEachControlOfALowSignatureWindowIntoView) {
    SignatureQuestion question{"Claude", "Lease for the flat", QString("lease.pdf"), std::nullopt, {}, {}, {}};
    question.companyText = "One\nTwo\nThree\nFour\nFive\nSix";
    QImage stamp(60, 40, QImage::Format_ARGB32);
    stamp.fill(Qt::red);
    question.stamp = stamp;
    question.initialStrokes = {{{40, 60}, {80, 90}, {140, 70}}};
    auto window = signatureWindow(question, [](std::optional<Answer>) {});
    window->show();
    auto* dialog = static_cast<QtRequestWindow*>(window.get())->widget();
    auto* view = dialog->findChild<SignatureView*>();
    ASSERT_NE(view, nullptr);
    view->fitInto(roomFor(QRect(0, 0, 1024, 600), kFrameAllowance));
    QCoreApplication::processEvents();
    auto* controls = dialog->findChild<QScrollArea*>("controlsScroll");
    ASSERT_TRUE(controls->verticalScrollBar()->isVisible()) << "the controls are higher than the room";

    // Round once each way, the controls scrolled back to their top first, as the window opens.
    std::vector<std::string> order;
    // Only enabled controls take focus, so the expected ring holds just those, in this order.
    for (const char* name : {"useTrackpadButton", "clearButton", "addCompanyText", "addStamp", "cancelButton", "signButton"}) {
        if (dialog->findChild<QWidget*>(name)->isEnabled()) order.push_back(name);
    }
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        SCOPED_TRACE(key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
        controls->verticalScrollBar()->setValue(0);
        std::vector<std::string> expected = order;
        if (key == Qt::Key_Backtab) std::reverse(expected.begin(), expected.end());
        // Repeating the first stop at the end checks that focus wraps back round to where it
        // started.
        expected.push_back(expected.front());
        std::vector<std::string> visited;
        // Focus starts on the first stop, so the key is pressed once fewer than there are expected
        // stops; each stop reached must be wholly in view.
        for (const auto& stop : testing_support::focusRound(dialog->findChild<QWidget*>(QString::fromStdString(expected.front())),
                                                            key, expected.size() - 1,
                                                            [](QWidget* w) { return w->objectName().toStdString(); })) {
            EXPECT_TRUE(stop.inView) << stop.name;
            visited.push_back(stop.name);
        }
        EXPECT_EQ(visited, expected);
    }
    window->close();
}

}  // namespace
}  // namespace inkwarden
