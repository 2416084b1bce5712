/*
 * Draws the chevron symbol at a fixed 12-pixel size, rotated a quarter turn times `turn_` about
 * the widget's centre. `setOpen` snaps the turn to 0 or 1, while `setTurn` accepts any value in
 * between and repaints only when it changes.
 */
#include "widgets/chevron.hpp"

#include <QPainter>

#include "widgets/panel_style.hpp"
#include "widgets/symbol.hpp"

namespace inkwarden {
namespace {

constexpr int kSymbolSize = 12;

}  // namespace

Chevron::Chevron(QWidget* parent) : QWidget(parent) { setFixedSize(kSymbolSize, kSymbolSize); }

void Chevron::setOpen(bool open) {
    if (open_ == open) return;
    open_ = open;
    setTurn(open ? 1 : 0);
}

void Chevron::setTurn(double turn) {
    if (turn_ == turn) return;
    turn_ = turn;
    update();
}

QSize Chevron::sizeHint() const { return {kSymbolSize, kSymbolSize}; }

void Chevron::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moving to the centre first makes the rotation pivot there; a turn of 0.5 gives 45 degrees.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(90 * turn_);
    const QPixmap symbol =
        symbolPixmap(QStringLiteral("chevron.right"), panel::secondary(palette()), kSymbolSize, devicePixelRatioF());
    // Drawn offset by half its size, so the symbol is centred on the rotated origin.
    painter.drawPixmap(QPointF(-kSymbolSize / 2.0, -kSymbolSize / 2.0), symbol);
}

}  // namespace inkwarden
