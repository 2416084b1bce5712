#include "widgets/hover_button.hpp"

#include <QEnterEvent>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QPainter>

#include "widgets/panel_style.hpp"

namespace inkwarden {
namespace {

constexpr qreal kCornerRadius = 6;
constexpr qreal kHoverOpacity = 0.1;
constexpr qreal kFocusWidth = 2;

}  // namespace

HoverButton::HoverButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    // From the keyboard only: a click leaves no ring behind.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void HoverButton::paintEvent(QPaintEvent*) {
    if (!hovering_ && !hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovering_) {
        QColor fill = panel::primary(palette());
        fill.setAlphaF(kHoverOpacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    }
    if (hasFocus()) {
        painter.setPen(QPen(panel::accent(palette()), kFocusWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal inset = kFocusWidth / 2;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kCornerRadius - inset,
                                kCornerRadius - inset);
    }
}

void HoverButton::keyPressEvent(QKeyEvent* event) {
    // Space is the button's own; Return acts the same here, as on the panel's other buttons.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void HoverButton::focusInEvent(QFocusEvent* event) {
    // A window that opens or comes back gives no row the focus: Space or Return meant for
    // something else must not run the first row.
    if (event->reason() == Qt::ActiveWindowFocusReason) {
        clearFocus();
        return;
    }
    QAbstractButton::focusInEvent(event);
    update();
}

void HoverButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void HoverButton::setHovering(bool hovering) {
    if (hovering_ == hovering) return;
    hovering_ = hovering;
    update();
}

bool HoverButton::event(QEvent* event) {
    // A row that moved under a still pointer (a section folding above it) gets no enter event;
    // the next pointer move over it tells.
    if (event->type() == QEvent::HoverMove) setHovering(rect().contains(static_cast<QHoverEvent*>(event)->position().toPoint()));
    return QAbstractButton::event(event);
}

void HoverButton::enterEvent(QEnterEvent* event) {
    setHovering(true);
    QAbstractButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void HoverButton::hideEvent(QHideEvent* event) {
    // Hidden under the pointer (the panel closing on a click) it gets no leave event: the
    // highlight would still be there when it shows again.
    setHovering(false);
    QAbstractButton::hideEvent(event);
}

void HoverButton::passClicksThrough(QWidget* child) { child->setAttribute(Qt::WA_TransparentForMouseEvents); }

}  // namespace inkwarden
