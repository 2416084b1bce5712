/*
 * Puts a parentless widget either behind a system tray icon, as a frameless popup, or, where there
 * is no tray, into an ordinary window. The constructor picks the mode, and `watchForTray` can
 * switch to the tray later through `useTray`, which makes the widget a popup, filters its events
 * and creates the icon. Icon clicks go to `togglePanel`. The event filter times each hide so that
 * the click which closed the popup does not reopen it. `showPanel` places the popup beside the
 * icon through `popupPosition`.
 */
#include "platform/tray_panel.hpp"

#include <algorithm>

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace inkwarden {
namespace {

// The space `popupPosition` leaves between the icon's edge and the popup.
constexpr int kGap = 4;
// A click on the tray icon first closes the open popup (a click outside it), then activates
// the icon: an activation this soon after the popup closed was that same click.
constexpr qint64 kSameClickMs = 300;

}  // namespace

TrayPanel::TrayPanel(QWidget* panel, const QIcon& trayIcon, bool trayAvailable, QObject* parent)
    : QObject(parent), panel_(panel), trayIcon_(trayIcon) {
    if (!trayAvailable) {
        // An ordinary window with a title bar, moved and closed like any other.
        panel_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
        return;
    }
    useTray();
}

void TrayPanel::watchForTray(std::function<bool()> available, std::chrono::milliseconds interval) {
    // Already behind an icon, there is nothing to wait for.
    if (tray_) return;
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, timer, available = std::move(available)] {
        if (!available()) return;
        // Deleted later, not now: this lambda runs inside the timer's own timeout.
        timer->deleteLater();
        panel_->hide();
        useTray();
        Q_EMIT movedToTray();
    });
    timer->start(interval);
}

void TrayPanel::useTray() {
    // A Qt::Popup closes on a click outside it, and that closing is the Hide the event filter
    // times.
    panel_->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    panel_->installEventFilter(this);
    tray_ = new QSystemTrayIcon(trayIcon_, this);
    tray_->setToolTip(QStringLiteral("Inkwarden"));
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Left and right clicks both toggle; other activations such as a double click are ignored.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) togglePanel();
    });
    tray_->show();
}

// The panel has no parent, so it ends here with this object.
TrayPanel::~TrayPanel() { delete panel_; }

void TrayPanel::showPanel() {
    if (tray_) {
        panel_->adjustSize();
        QRect icon = tray_->geometry();
        // Where the platform gives no icon geometry, the cursor stands in for the icon, since the
        // click happened there.
        if (!icon.isValid()) icon = QRect(QCursor::pos(), QSize(1, 1));
        QScreen* screen = QGuiApplication::screenAt(icon.center());
        if (!screen) screen = QGuiApplication::primaryScreen();
        panel_->move(popupPosition(icon, panel_->size(), screen->availableGeometry()));
    } else if (!placed_) {
        // Once, in the middle of the screen; after that where the user left it.
        placed_ = true;
        panel_->adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = panel_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            // A panel taller than the free area keeps its top edge on screen.
            frame.moveTop(std::max(frame.top(), screen->availableGeometry().top()));
            panel_->move(frame.topLeft());
        }
    }
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

void TrayPanel::togglePanel() {
    if (panel_->isVisible() && tray_) {
        panel_->hide();
        return;
    }
    // The popup is open and the icon is clicked: the press hides it at t=0, and the activation
    // comes about 50 ms later, under 300, so it is dropped and the popup stays closed.
    if (tray_ && sinceHidden_.isValid() && sinceHidden_.elapsed() < kSameClickMs) return;
    showPanel();
}

bool TrayPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_ && event->type() == QEvent::Hide) sinceHidden_.start();
    return QObject::eventFilter(watched, event);
}

QPoint TrayPanel::popupPosition(const QRect& icon, const QSize& panel, const QRect& available) {
    const bool topBar = icon.center().y() < available.center().y();
    // For an icon at (1900,0) sized 24x24, y = 23+1+4 = 28; in a bottom bar, with the icon top at
    // 1056 and a panel 400 high, y = 1056-4-400 = 652.
    int y = topBar ? icon.bottom() + 1 + kGap : icon.top() - kGap - panel.height();
    int x = icon.center().x() - panel.width() / 2;
    // The max keeps the upper bound from falling below the lower one when the panel is wider than
    // the area. With the area spanning 0..1919, a panel 300 wide and the icon centre at 1910, x
    // goes from 1760 to 1620.
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - panel.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - panel.height()));
    return {x, y};
}

}  // namespace inkwarden
