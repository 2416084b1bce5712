#include "widgets/hover_button.hpp"

#include <QEnterEvent>
#include <QHoverEvent>
#include <QPainter>

#include "widgets/panel_style.hpp"

namespace inkwarden {
namespace {

constexpr qreal kCornerRadius = 6;
constexpr qreal kHoverOpacity = 0.1;

}  // namespace

HoverButton::HoverButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void HoverButton::paintEvent(QPaintEvent*) {
    if (!hovering_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = panel::primary(palette());
    fill.setAlphaF(kHoverOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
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
