/*
 * Checks where the tray panel opens and how it behaves without a tray. popupPosition is checked on
 * fixed rectangles. A trayless panel must show as a framed ordinary window centred on the primary
 * screen and keep a position the user gave it. watchForTray keeps asking a supplied probe until
 * the probe reports a tray, then hides the window as a popup. The widget tests first need the
 * shared Qt application.
 */
#include "platform/tray_panel.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>

#include "support/qt_application.hpp"

namespace {

TEST(TrayPanelTest, PopupOpensBesideTheIconInsideTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    const QRect available(0, 32, 1920, 1048);  // a top bar of 32
    const QSize panel(320, 400);
    struct Case {
        const char* name;
        QRect area;
        QRect icon;
        QPoint corner;
    };
    // Traced: an icon at x 900, 24 wide, has centre 911, so the 320-wide panel starts 160 to its
    // left. At x 1890 it would end past 1920, so it is pulled back to 1920 - 320 = 1600. At x 4 it
    // would start below 0, so it is held at 0. Vertically, 640 puts the panel's bottom on the
    // area's 1040, and 596 puts it 4 above an icon too low to fit beneath.
    const Case cases[] = {
        {"TopBarMiddle", available, {900, 4, 24, 24}, {911 - 160, 32}},
        {"TopBarRightEdge", available, {1890, 4, 24, 24}, {1600, 32}},
        {"BottomPanelLeftEdge", {0, 0, 1920, 1040}, {4, 1048, 24, 24}, {0, 1040 - 400}},
        {"IconLowOnATallPanel", screen, {10, 1000, 24, 24}, {0, 1000 - 4 - 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inkwarden::TrayPanel::popupPosition(c.icon, panel, c.area), c.corner);
    }
}

TEST(TrayPanelTest, WithoutATrayThePanelIsAnOrdinaryWindowInTheMiddleFromTheFirstShow) {
    testing_support::qtApplication();
    auto* panel = new QWidget;
    panel->setFixedSize(320, 300);
    inkwarden::TrayPanel tray(panel, QIcon(), false);
    ASSERT_FALSE(tray.usesTray());
    tray.showPanel();
    const auto flags = panel->windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_NE(flags & Qt::WindowType_Mask, Qt::Popup);
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // In the middle, give or take the frame the window system adds once it is shown.
    EXPECT_LE(std::abs(panel->frameGeometry().center().x() - available.center().x()), 4);
    EXPECT_LE(std::abs(panel->frameGeometry().center().y() - available.center().y()), 4);

    // Moved by the user, closed and shown again: it stays where it was put.
    panel->move(available.topLeft() + QPoint(10, 20));
    panel->close();
    tray.showPanel();
    EXPECT_EQ(panel->pos(), available.topLeft() + QPoint(10, 20));
}

// A panel applet started after login: the window gives way to the tray icon once one is there.
TEST(TrayPanelTest, ATrayThatAppearsLaterTakesThePanel) {
    testing_support::qtApplication();
    auto* panel = new QWidget;
    panel->setFixedSize(320, 300);
    inkwarden::TrayPanel tray(panel, QIcon(), false);
    tray.showPanel();
    bool available = false;
    int asked = 0;
    int moved = 0;
    QObject::connect(&tray, &inkwarden::TrayPanel::movedToTray, [&] { ++moved; });
    tray.watchForTray([&] { return ++asked, available; }, std::chrono::milliseconds(1));
    // Three answers of no tray must pass with the window left as it was; the probe is asked every
    // 1 ms and the wait is bounded at 20 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked >= 3; }, 20000));
    EXPECT_FALSE(tray.usesTray());
    EXPECT_TRUE(panel->isVisible());

    available = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.usesTray(); }, 20000));
    EXPECT_FALSE(panel->isVisible()) << "the window goes; the icon opens the panel";
    EXPECT_EQ(panel->windowFlags() & Qt::WindowType_Mask, Qt::Popup);
    // Pending events run before counting, so a second emission of movedToTray would show up in the
    // count.
    QCoreApplication::processEvents();
    EXPECT_EQ(moved, 1);
}

}  // namespace
