/*
 * Draws a single-line plain-text label whose visible string is its text cut at the right with an
 * ellipsis to fit the contents rectangle, less the margin on each side. shownText computes that
 * string and paintEvent draws it in the same inset rectangle, while minimumSizeHint lets a layout
 * shrink the label down to the ellipsis alone.
 */
#include "widgets/elided_label.hpp"

#include <QPainter>
#include <QStyle>

namespace inkwarden {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString ElidedLabel::shownText() const {
    // This inset rectangle must match the one paintEvent draws into, or the string would be cut
    // for a different width than it is drawn at.
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    return fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
}

QSize ElidedLabel::minimumSizeHint() const {
    // Room for the ellipsis alone: the layout may give it less than the whole text.
    const QSize whole = QLabel::minimumSizeHint();
    return {fontMetrics().horizontalAdvance(QChar(0x2026)) + 2 * margin(), whole.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    painter.drawText(room, static_cast<int>(alignment()) | Qt::TextSingleLine, shownText());
}

}  // namespace inkwarden
