/*
 * Paints a stamp image on a white rounded card with a faint border inside its edge. setImage swaps
 * the image and queues a repaint. paintEvent fills the card, draws the image centred and scaled
 * into the padded area with its aspect kept, and strokes the border last.
 */
#include "widgets/stamp_preview.hpp"

#include <QPainter>
#include <QPainterPath>

namespace inkwarden {
namespace {

constexpr qreal kCornerRadius = 8;
constexpr qreal kPadding = 10;
constexpr qreal kBorderWidth = 1;
constexpr qreal kBorderOpacity = 0.12;

}  // namespace

StampPreview::StampPreview(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {}

void StampPreview::setImage(QImage image) {
    image_ = std::move(image);
    // Queues a paint; without it the old image stays on screen until something else repaints the
    // widget.
    update();
}

void StampPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const QRectF card = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(card, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, Qt::white);

    // A null image leaves only the blank card and its border.
    if (!image_.isNull()) {
        const QRectF room = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
        // With a 300×170 widget, room is 280×150; a 200×100 image scales by 1.4 to 280×140 and is
        // centred, 5 points clear above and below.
        QSizeF size = QSizeF(image_.size()).scaled(room.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), size);
        target.moveCenter(room.center());
        painter.drawImage(target, image_);
    }

    // The border lies inside the card.
    const qreal inset = kBorderWidth / 2;
    QPen pen(QColor::fromRgbF(0, 0, 0, kBorderOpacity), kBorderWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Inset by half the 1-point pen so its stroke stays inside the widget, and shrinks the radius
    // by the same amount so the curve stays concentric with the fill.
    painter.drawRoundedRect(card.adjusted(inset, inset, -inset, -inset), kCornerRadius - inset, kCornerRadius - inset);
}

}  // namespace inkwarden
