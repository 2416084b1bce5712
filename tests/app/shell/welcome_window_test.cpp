/*
 * Checks the welcome window: it is built the first time it is shown and kept for every later show.
 * Closing it through Done, the close button or Escape marks the welcome as seen through the
 * settings writes, and only then. The try-it button passes the request on while the window stays
 * open, and the window fits the available screen with Done outside the scrolling part. The fixture
 * builds the settings, host status, main-thread helper and settings writes that the window is
 * given.
 */
#include "shell/welcome_window.hpp"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "panel/welcome_view.hpp"
#include "platform/qt_main_thread.hpp"
#include "state/app_settings.hpp"
#include "state/host_status.hpp"
#include "state/settings_writes.hpp"
#include "support/qt_application.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_settings.hpp"
#include "widgets/screen_fit.hpp"

namespace {

using inkwarden::AppSettings;
using inkwarden::WelcomeWindow;

class WelcomeWindowTest : public testing::Test {
protected:
    void SetUp() override { testing_support::qtApplication(); }

    testing_support::TemporarySettings own;
    AppSettings& settings = own.settings;
    inkwarden::HostStatus host;
    inkwarden::QtMainThread mainThread;
    // Declared after the main-thread helper, the host status and the settings it is built from, so
    // those exist first.
    inkwarden::SettingsWrites writes{mainThread, host, settings};
};

TEST_F(WelcomeWindowTest, BuiltOnceAndSeenOnlyOnceClosed) {
    WelcomeWindow welcome(host, writes, [] { return true; });
    // window() stays null until the first show, because the widgets are built only then.
    EXPECT_EQ(welcome.window(), nullptr) << "nothing is built before it is shown";

    welcome.show();
    auto* window = welcome.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Welcome to Inkwarden");
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(window->width(), inkwarden::WelcomeView::kWidth);
    // The window is exactly as tall as its view needs at the fixed width plus the footer, and no
    // taller.
    EXPECT_EQ(window->height(), welcome.view()->heightForWidth(inkwarden::WelcomeView::kWidth) +
                                    window->findChild<QWidget*>("welcomeFooter")->height())
        << "as tall as its content";
    EXPECT_FALSE(settings.hasSeenWelcome()) << "not before it closes";

    // Shown again while open: the same window, brought to the front.
    welcome.view()->copyPrompt();
    welcome.show();
    EXPECT_EQ(welcome.window(), window);

    QTest::mouseClick(window->findChild<QPushButton*>("doneButton"), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(settings.hasSeenWelcome());

    // Reopened (the panel's setup guide), it is the same window with the same view state, and
    // its close button marks it seen as well.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !writes.busy(); }));
    settings.setHasSeenWelcome(false);
    welcome.show();
    EXPECT_EQ(welcome.window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(welcome.view()->copied());
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(settings.hasSeenWelcome());
}

TEST_F(WelcomeWindowTest, EscapeClosesItAndMarksItSeen) {
    WelcomeWindow welcome(host, writes, [] { return true; });
    welcome.show();
    auto* window = welcome.window();
    // The window must be active for the key clicks below to reach it.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // From wherever the focus is in it.
    for (const char* focus : {"doneButton", "copyPromptButton"}) {
        SCOPED_TRACE(focus);
        // The previous round's Escape closed it, so it is shown again, which reuses the same
        // window.
        if (!window->isVisible()) welcome.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        auto* button = window->findChild<QPushButton*>(focus);
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
        EXPECT_TRUE(settings.hasSeenWelcome());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !writes.busy(); }));
        settings.setHasSeenWelcome(false);
    }
}

TEST_F(WelcomeWindowTest, HandsOnTryIt) {
    WelcomeWindow welcome(host, writes, [] { return true; });
    QSignalSpy tries(&welcome, &WelcomeWindow::tryItRequested);
    welcome.show();
    QTest::mouseClick(welcome.window()->findChild<QPushButton*>("tryItButton"), Qt::LeftButton);
    // Emitted once per click. What the try-out does is up to whoever is connected.
    EXPECT_EQ(tries.count(), 1);
    EXPECT_TRUE(welcome.window()->isVisible()) << "the welcome stays open behind the try-out";
}

TEST_F(WelcomeWindowTest, FitsTheScreenAndItsDoneButtonStaysInSight) {
    WelcomeWindow welcome(host, writes, [] { return true; });
    welcome.show();
    auto* window = welcome.window();
    QCoreApplication::processEvents();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(available.contains(window->frameGeometry()));
    // Besides fitting the available area, the window's height leaves room for the frame's top
    // allowance.
    EXPECT_LE(window->height(), available.height() - inkwarden::kFrameAllowance.top());
    auto* scroll = window->findChild<QScrollArea*>("welcomeScroll");
    ASSERT_NE(scroll, nullptr);
    auto* done = window->findChild<QPushButton*>("doneButton");
    ASSERT_NE(done, nullptr);
    // A screen too low for the whole welcome scrolls the view, never Done.
    EXPECT_LT(scroll->height(), welcome.view()->height()) << "this screen shows the whole welcome";
    // Done lies outside the scroll area, so it stays inside the window and visible however far the
    // view scrolls.
    EXPECT_FALSE(scroll->isAncestorOf(done));
    EXPECT_TRUE(window->rect().contains(QRect(done->mapTo(window, QPoint()), done->size())));
    EXPECT_TRUE(done->isVisible());
    window->close();
}

}  // namespace
