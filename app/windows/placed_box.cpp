/*
 * Places, draws and edits one item's box over a column of page tiles whose tops, heights and
 * shared width come from a PagesLayout. A placement holds the page, the box's left edge as a
 * fraction of the page width, the box's line as a fraction of the page height, and a size. The
 * free functions turn a placement into column points and back. PlacedBox turns presses, drags and
 * arrow keys into a new placement, writes it through the item's placed pointer and then calls
 * changed. A move only offsets the widget until release, while a resize writes on every pointer
 * move.
 */
#include "windows/placed_box.hpp"

#include "widgets/panel_style.hpp"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace inkwarden {
namespace {

// A probe up to this many points above a page's top already counts as on that page.
constexpr double kProbeSlack = 5;
// The least factor a resize applies to its start size; kLargestSize caps the resulting size
// itself, not the factor.
constexpr double kMinimumGrowth = 0.3;
constexpr double kLargestSize = 3;
constexpr double kFillOpacity = 0.06;
constexpr double kLabelPointSize = 10;
constexpr double kLeastLabelPointSize = 6;
// The handle answers a little outside its circle: it is small.
constexpr double kHandleSlack = 3;

// A page number past the last page is drawn on the last page, and a negative one on the first.
std::size_t drawnPage(const PlacedItem& item, const PagesLayout& layout) {
    const auto last = static_cast<int>(layout.tops.size()) - 1;
    return static_cast<std::size_t>(std::clamp(item.placed->page, 0, std::max(0, last)));
}

// width is a fraction of the page width and aspect is width over height: 0.2 of a 500-point page
// at aspect 2 gives 50 points.
double boxHeight(const PlacedItem& item, const PagesLayout& layout) {
    return item.width * layout.width / item.aspect;
}

// Page top plus bottom times page height: top 1000, height 800 and bottom 0.5 give 1400.
double lineY(const PlacedItem& item, const PagesLayout& layout) {
    const auto i = drawnPage(item, layout);
    return layout.tops[i] + layout.heights[i] * item.placed->place.bottom;
}

// The lowest a box's line may stand so that the box stays below the page's top; at most 1.
double bottomWithin(double line, double boxHeight, double pageHeight) {
    if (pageHeight <= 0) return 1;
    return std::min(1.0, std::max(boxHeight / pageHeight, line / pageHeight));
}

}  // namespace

// baseline is the line's fraction from the box's top. A 40-point box with baseline 0.75 reaches 10
// points below its line, so its top stands 30 points above the line.
QRectF boxRect(const PlacedItem& item, const PagesLayout& layout, QPointF drag) {
    const double width = item.width * layout.width;
    const double height = width / item.aspect;
    const double below = (1 - item.baseline) * height;
    const double left = item.placed->place.x * layout.width + drag.x();
    const double top = lineY(item, layout) + below - height + drag.y();
    return {left, top, width, height};
}

PagePlacement droppedPlacement(const PlacedItem& item, const PagesLayout& layout, QPointF translation) {
    const double height = boxHeight(item, layout);
    const double newLine = lineY(item, layout) + translation.y();
    // The page is chosen by a point half the box's height above the moved line.
    const double probe = newLine - height / 2;

    std::size_t target = 0;
    // The last page whose top, less the slack, is at or above the probe wins. A probe above every
    // page keeps page 0.
    for (std::size_t page = 0; page < layout.tops.size(); ++page) {
        if (layout.tops[page] - kProbeSlack <= probe) target = page;
    }
    const auto& place = item.placed->place;
    // x is kept between 0 and 1 minus the box's width, and is 0 when the box is as wide as the
    // page or wider.
    const double x = std::min(std::max(0.0, 1 - item.width), std::max(0.0, place.x + translation.x() / layout.width));
    // The line is made relative to the chosen page's top before it is clamped into that page.
    const double bottom = bottomWithin(newLine - layout.tops[target], height, layout.heights[target]);
    return {static_cast<int>(target), {x, bottom, place.size}};
}

double resizedSize(double startSize, double startWidth, double dx) {
    if (startWidth <= 0) return startSize;
    // Start size 1, width 100 and dx 50 give a factor of 1.5 and a size of 1.5. A dx of -90 gives
    // a factor of 0.1, which is raised to 0.3.
    return std::min(kLargestSize, std::max(kMinimumGrowth, (dx + startWidth) / startWidth) * startSize);
}

PagePlacement placementAt(const PlacedItem& item, const PagesLayout& layout, int page, QPointF point) {
    const double height = boxHeight(item, layout);
    const double pageHeight = layout.heights[static_cast<std::size_t>(page)];
    // Like a drop: a box at least as wide as the page starts at its left edge, not left of it.
    const double x = std::min(std::max(0.0, 1 - item.width), std::max(0.0, point.x() / layout.width - item.width / 2));
    // The line goes half the box's height below the point and is then clamped into the page.
    const double bottom = bottomWithin(point.y() + height / 2, height, pageHeight);
    return {page, {x, bottom, item.placed->place.size}};
}

std::optional<QFont> labelFont(const QString& label, QFont font, QSizeF box) {
    // Room kept between the text and the box's border.
    constexpr double kInset = 3;
    // The sizes tried are 10, 9.5, … 6, nine in all, and the first that fits both width and height
    // wins. A box smaller than the inset leaves negative room, and then no size fits.
    constexpr double kStep = 0.5;
    const QSizeF room(box.width() - 2 * kInset, box.height() - 2 * kInset);
    for (double size = kLabelPointSize; size >= kLeastLabelPointSize; size -= kStep) {
        font.setPointSizeF(size);
        const QFontMetricsF metrics(font);
        if (metrics.horizontalAdvance(label) <= room.width() && metrics.height() <= room.height()) return font;
    }
    return std::nullopt;
}

PlacedBox::PlacedBox(PlacedItem item, const PagesLayout& layout, std::function<void()> changed, QWidget* column)
    : QWidget(column), item_(std::move(item)), layout_(layout), changed_(std::move(changed)) {
    setObjectName(QString::fromStdString(item_.id) + "Box");
    setToolTip(tr("Drag to move, or use the arrow keys"));
    setCursor(Qt::OpenHandCursor);
    // StrongFocus lets both Tab and a click give the box the focus that the arrow keys need.
    setFocusPolicy(Qt::StrongFocus);
    placeWidget();
}

void PlacedBox::setItem(PlacedItem item, const PagesLayout& layout) {
    item_ = std::move(item);
    layout_ = layout;
    placeWidget();
    QWidget::update();
}

QRectF PlacedBox::boxArea() const {
    // boxRect is in column points; subtracting the widget's position gives the coordinates used
    // for painting and hit tests.
    return boxRect(item_, layout_, drag_).translated(-QPointF(pos()));
}

QRectF PlacedBox::handleArea() const {
    const QRectF box = boxArea();
    const double reach = handleReach;
    // With a reach of 4 and a diameter of 9, the circle lies 5 points inside and 4 points outside
    // the box's top-right corner on each side.
    return {box.right() + reach - handleDiameter, box.top() - reach, handleDiameter, handleDiameter};
}

void PlacedBox::placeWidget() {
    // boxRect indexes tops, so with no pages the box is hidden instead.
    if (layout_.tops.empty()) {
        hide();
        return;
    }
    const QRectF box = boxRect(item_, layout_, drag_);
    // The widget grows up and to the right by the handle's reach, so the handle's outer part is
    // painted and gets events.
    const QRectF reach(box.left(), box.top() - handleReach, box.width() + handleReach, box.height() + handleReach);
    setGeometry(reach.toAlignedRect());
    show();
}

void PlacedBox::setOpacity(double opacity) {
    if (opacity == opacity_) return;
    opacity_ = opacity;
    update();
}

void PlacedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(opacity_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor tint = panel::accent(palette());
    const QRectF box = boxArea();

    QColor fill = tint;
    fill.setAlphaF(kFillOpacity);
    painter.fillRect(box, fill);

    // An image is stretched over the box; a label is drawn only when some size from 10 to 6 points
    // fits.
    if (!item_.image.isNull()) {
        painter.drawImage(box, item_.image);
    } else if (auto font = labelFont(item_.label, painter.font(), box.size())) {
        painter.setFont(*font);
        painter.setPen(tint);
        painter.drawText(box, Qt::AlignCenter, item_.label);
    }

    // With the focus the border is solid and heavier, so the keys' target shows.
    QPen border(tint, hasFocus() ? 2 : 1);
    if (!hasFocus()) border.setDashPattern({4, 3});
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset lands a one-pixel pen on whole pixels inside the box.
    painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));

    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawEllipse(handleArea());
}

void PlacedBox::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The handle is tested first, with slack, so a press where it overlaps the box resizes rather
    // than moves.
    const QRectF handle = handleArea().adjusted(-kHandleSlack, -kHandleSlack, kHandleSlack, kHandleSlack);
    if (handle.contains(at)) {
        press_ = Press::resize;
    } else if (boxArea().contains(at)) {
        press_ = Press::move;
    } else {
        // The handle's reach around the box belongs to the page below.
        event->ignore();
        return;
    }
    // Global positions are used because the widget itself moves during a drag, which would shift
    // local coordinates under the pointer.
    pressAt_ = event->globalPosition();
    moving_ = false;
    event->accept();
}

void PlacedBox::mouseMoveEvent(QMouseEvent* event) {
    const QPointF translation = event->globalPosition() - pressAt_;
    switch (press_) {
    case Press::none:
        return;
    case Press::move:
        // Until the pointer has gone moveDistance from the press, it is still a click; once
        // moving, no threshold applies.
        if (!moving_ && std::hypot(translation.x(), translation.y()) < moveDistance) return;
        moving_ = true;
        setCursor(Qt::ClosedHandCursor);
        drag_ = translation;
        placeWidget();
        return;
    case Press::resize: {
        // The start is caught once, so each move scales from it instead of compounding earlier
        // moves.
        if (!resizeStart_) resizeStart_ = ResizeStart{item_.placed->place.size, item_.width * layout_.width};
        PagePlacement resized = *item_.placed;
        resized.place.size = resizedSize(resizeStart_->size, resizeStart_->width, translation.x());
        write(resized);
        return;
    }
    }
}

void PlacedBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const Press press = std::exchange(press_, Press::none);
    resizeStart_.reset();
    // A press that never passed the move threshold writes nothing.
    if (press != Press::move || !std::exchange(moving_, false)) return;
    setCursor(Qt::OpenHandCursor);
    const PagePlacement dropped = droppedPlacement(item_, layout_, drag_);
    // droppedPlacement has already used the offset; clearing it sets the widget back to its stored
    // placement.
    drag_ = {};
    placeWidget();
    write(dropped);
}

void PlacedBox::keyPressEvent(QKeyEvent* event) {
    // A step is a fraction of the page width, also for vertical moves: on a 500-point page it is
    // 2.5 points, or 25 with Shift.
    const double step = (event->modifiers() & Qt::ShiftModifier ? largeKeyStep : keyStep) * layout_.width;
    QPointF by;
    switch (event->key()) {
    case Qt::Key_Left: by = {-step, 0}; break;
    case Qt::Key_Right: by = {step, 0}; break;
    case Qt::Key_Up: by = {0, -step}; break;
    case Qt::Key_Down: by = {0, step}; break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // During a press or with no pages, arrow keys are swallowed rather than passed on.
    if (press_ != Press::none || layout_.tops.empty()) return;
    // The step is treated as a finished drag, so a box can cross to another page and stays clamped
    // inside it.
    write(droppedPlacement(item_, layout_, by));
}

void PlacedBox::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void PlacedBox::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void PlacedBox::write(const PagePlacement& placement) {
    *item_.placed = placement;
    if (changed_) changed_();
}

}  // namespace inkwarden
