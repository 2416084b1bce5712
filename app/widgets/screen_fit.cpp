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
    frame.moveLeft(
        std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() + 1 - frame.width())));
    frame.moveTop(
        std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() + 1 - frame.height())));
    return frame.topLeft();
}

QScreen* screenInUse() {
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
    return QGuiApplication::primaryScreen();
}

}  // namespace inkwarden
