/*
 * Sizes and places windows against a screen's free area. naturalSize measures the content through
 * its layout; fitScrolling bounds that size by the room and turns on a scroll bar only for a
 * direction that overflows; roomFor gives that room as the free area less the frame margins. The
 * placement functions work on the frame, meaning the window plus its margins, and return that
 * frame's top-left, the position QWidget::move takes for a window.
 */
#include "widgets/screen_fit.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace inkwarden {

QSize naturalSize(const QWidget* content) {
    QSize size = content->sizeHint();
    if (auto* layout = content->layout()) {
        size = layout->totalSizeHint();
        if (layout->hasHeightForWidth()) {
            // A wrapping layout is measured at the wider of its hinted width and the widget's
            // minimum width, capped by the maximum, so wrapped text gets the height it needs at
            // that width.
            const int width = std::max(size.width(), content->minimumWidth());
            size.setHeight(layout->totalHeightForWidth(std::min(width, content->maximumWidth())));
        }
    }
    return size.expandedTo(content->minimumSize()).boundedTo(content->maximumSize());
}

QSize fitScrolling(QScrollArea* scroll, QWidget* content, const QSize& room) {
    const QSize full = naturalSize(content);
    content->resize(full);
    const int bar = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    QSize size = full.boundedTo(room);
    // A scroll bar in one direction takes room from the other.
    if (size.height() < full.height()) size.setWidth(std::min(full.width() + bar, room.width()));
    // Example: content 300x900, room 400x600, bar 15. The size is bounded to 300x600, the vertical
    // bar widens it to 315, which still fits, so only the vertical bar is on.
    if (size.width() < full.width()) size.setHeight(std::min(full.height() + bar, room.height()));
    scroll->setHorizontalScrollBarPolicy(size.width() < full.width() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(size.height() < full.height() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    return size;
}

QSize roomFor(const QRect& available, const QMargins& frame) {
    return available.marginsRemoved(frame).size();
}

QPoint centredPlacement(const QSize& window, const QRect& available, const QMargins& margins) {
    QRect frame(QPoint(), QSize(window.width() + margins.left() + margins.right(),
                                window.height() + margins.top() + margins.bottom()));
    frame.moveCenter(available.center());
    // The frame is centred first, then clamped inside the area. When the frame is larger than the
    // area, max() makes the upper bound the area's own edge. Example: an area 1000 wide from 0
    // with a frame 1200 wide gives max(0, 1000 - 1200) = 0, so the frame sits flush left and
    // overflows on the right.
    frame.moveLeft(
        std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() + 1 - frame.width())));
    frame.moveTop(
        std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() + 1 - frame.height())));
    return frame.topLeft();
}

QPoint besidePlacement(const QSize& window, const QRect& anchor, const QRect& available, const QMargins& margins) {
    constexpr int kGap = 12;
    const QSize frame(window.width() + margins.left() + margins.right(),
                      window.height() + margins.top() + margins.bottom());
    // The top is level with the anchor, pulled up far enough that the frame's bottom stays in the
    // area, but never above the area's top.
    const int top =
        std::clamp(anchor.top(), available.top(), std::max(available.top(), available.bottom() + 1 - frame.height()));
    const int right = anchor.right() + 1 + kGap;
    const int left = anchor.left() - kGap - frame.width();
    // Example: with an anchor whose right edge is 499, right is 512; a frame 300 wide goes there
    // if 812 is at most available.right() + 1.
    if (right + frame.width() <= available.right() + 1) return {right, top};
    if (left >= available.left()) return {left, top};
    // Neither side has room: on the roomier one, inside the area, covering as little as it can.
    const bool rightIsRoomier = available.right() - anchor.right() >= anchor.left() - available.left();
    // On the right side, the frame's right edge meets the area's; the max() below keeps a frame
    // wider than the area at the area's left edge.
    const int x = rightIsRoomier ? available.right() + 1 - frame.width() : available.left();
    return {std::max(x, available.left()), top};
}

void placeBeside(QWidget& window, const QWidget* anchor) {
    if (!anchor || !anchor->isVisible() || anchor->windowType() == Qt::Popup) return;
    const QScreen* screen = anchor->screen();
    if (!screen) return;
    // The anchor is measured with its frame, and the new window's frame is taken as
    // kFrameAllowance.
    window.move(besidePlacement(window.size(), anchor->frameGeometry(), screen->availableGeometry(), kFrameAllowance));
}

QScreen* screenInUse() {
    // QCursor::pos is in global coordinates; screenAt returns null where no screen lies under the
    // pointer.
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
    return QGuiApplication::primaryScreen();
}

}  // namespace inkwarden
