#include "windows/document_pages_view.hpp"

#include "widgets/panel_style.hpp"
#include "windows/page_images.hpp"

#include <QGestureEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPdfDocument>
#include <QPinchGesture>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace inkwarden {
namespace {

// Alpha of the one-pixel black outline drawn round each page.
constexpr double kBorderOpacity = 0.15;
constexpr double kFocusRingWidth = 2;
// Pages are rendered at twice the points they take, times the detail level.
constexpr double kPixelsPerPoint = 2;
// The longest side a page is drawn at, in pixels.
constexpr double kLongestPageSide = 1 << 24;

}  // namespace

/// The layer inside the scroll area: paints the pages that are exposed and holds the boxes.
class PagesColumn final : public QWidget {
public:
    // Created without a parent; setWidget in the view's constructor hands it to the scroll area,
    // which owns it from then on.
    explicit PagesColumn(DocumentPagesView& view) : QWidget(nullptr), view_(view) {
        setObjectName("pagesColumn");
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }

protected:
    // Only the exposed rectangle is passed on, so paintPages skips every page outside it.
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        view_.paintPages(painter, event->rect());
    }
    // Other buttons are not passed to QWidget here, so they do nothing on the column.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) view_.doubleClicked(event->position());
    }
    // Native gestures aimed at the column itself go to the view's handler; anything it does not
    // take falls back to QWidget.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::NativeGesture && view_.handleGesture(event)) return true;
        return QWidget::event(event);
    }

private:
    DocumentPagesView& view_;
};

/// Drawn over the pages, inside the scroll bars, while the view has the focus; the pointer goes
/// through it to what is below.
class FocusRing final : public QWidget {
public:
    // Parented to the view rather than the viewport, so it does not scroll with the column;
    // viewportEvent sets its geometry to the viewport's on each resize.
    explicit FocusRing(DocumentPagesView& view) : QWidget(&view), view_(view) {
        setObjectName("focusRing");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // Stays in place all the time and paints nothing while unfocused; the focus events call update
    // to switch it on and off.
    void paintEvent(QPaintEvent*) override {
        if (!view_.hasFocus()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(panel::accent(palette()), kFocusRingWidth));
        // Half the pen width inward keeps the whole 2-pixel stroke inside the widget instead of
        // half of it being clipped.
        const double inset = kFocusRingWidth / 2;
        const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        painter.drawRoundedRect(ring, view_.cornerRadius_, view_.cornerRadius_);
    }

private:
    DocumentPagesView& view_;
};

// The zoom is clamped at once; layout_ is built at width 0 only as a placeholder until relayout
// sets the real width.
DocumentPagesView::DocumentPagesView(std::shared_ptr<QPdfDocument> document, std::vector<QSizeF> pageSizes,
                                     int firstPage, std::vector<PlacedItem> items, double zoom, QWidget* parent)
    : QScrollArea(parent),
      document_(std::move(document)),
      pageSizes_(std::move(pageSizes)),
      firstPage_(firstPage),
      zoom_(std::clamp(zoom, minimumZoom, maximumZoom)),
      layout_(pageSizes_, 0),
      pageCount_(document_->pageCount()),
      column_(new PagesColumn(*this)),
      focusRing_(new FocusRing(*this)) {
    setObjectName("pagesView");
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFrameShape(QFrame::NoFrame);
    setWidget(column_);
    // Grabbed on the viewport, so QGestureEvent pinches arrive through viewportEvent.
    viewport()->grabGesture(Qt::PinchGesture);
    // Boxes exist before relayout, so the first layout already positions them.
    setItems(std::move(items));
    relayout();
    // Tiles of other documents are ignored; the whole column is updated, and the paint that
    // follows redraws only what is exposed.
    connect(&PageImages::shared(), &PageImages::rendered, this, [this](const QPdfDocument* document, int) {
        if (document == document_.get()) column_->update();
    });
}

DocumentPagesView::~DocumentPagesView() {
    // A render of this document under way keeps it until it ends; nobody waits for it.
    PageImages::shared().forget(*document_);
}

QWidget* DocumentPagesView::column() const { return column_; }

// Linear search over the current boxes; nullptr when no box has that id.
PlacedBox* DocumentPagesView::box(const std::string& id) const {
    for (auto* box : boxes_) {
        if (box->item().id == id) return box;
    }
    return nullptr;
}

double DocumentPagesView::fitWidth() const { return fitWidth_; }

// Boxes are matched to items by id, so a kept box's widget survives; kept ends in items_ order,
// which placed and relayout rely on when they pair boxes_[i] with items_[i].
void DocumentPagesView::setItems(std::vector<PlacedItem> items) {
    items_ = std::move(items);
    std::vector<PlacedBox*> kept;
    for (const auto& item : items_) {
        if (auto* existing = box(item.id)) {
            existing->setItem(item, layout_);
            kept.push_back(existing);
        } else {
            auto* box = new PlacedBox(item, layout_, [this, id = item.id] { placed(id); }, column_);
            box->setOpacity(dimmed_ ? dimmedOpacity : 1.0);
            kept.push_back(box);
        }
    }
    for (auto* old : boxes_) {
        if (std::find(kept.begin(), kept.end(), old) == kept.end()) {
            old->hide();
            // deleteLater leaves the deletion to the event loop, so a box whose own event led to
            // this call is not destroyed while that event is still running.
            old->deleteLater();
        }
    }
    // Later items lie above earlier ones.
    for (auto* box : kept) box->raise();
    boxes_ = std::move(kept);
}

// A box's callback arrives here after the user moves it; every box is refreshed from its item,
// pairing by index, before the signal goes out.
void DocumentPagesView::placed(const std::string& id) {
    for (std::size_t i = 0; i < boxes_.size(); ++i) boxes_[i]->setItem(items_[i], layout_);
    Q_EMIT placementChanged(id);
}

void DocumentPagesView::setZoom(double zoom) {
    // The viewport's centre is the point that stays put.
    zoomAbout(zoom, QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
}

void DocumentPagesView::zoomAbout(double zoom, QPointF fixed) {
    zoom = std::clamp(zoom, minimumZoom, maximumZoom);
    if (zoom == zoom_) return;
    // The point of the pages at `fixed` in the viewport stays there.
    auto* horizontal = horizontalScrollBar();
    auto* vertical = verticalScrollBar();
    // At least 1, so an empty layout does not divide by zero. Example: width 500, scroll 100,
    // fixed.x 150 gives atX 0.5; at a new width of 1000 the bar goes to 0.5 × 1000 − 150 = 350.
    const double oldWidth = std::max(1.0, layout_.width);
    const double oldHeight = std::max(1.0, layout_.height());
    const double atX = (horizontal->value() + fixed.x()) / oldWidth;
    const double atY = (vertical->value() + fixed.y()) / oldHeight;
    zoom_ = zoom;
    relayout();
    // Set only after relayout, so the bars already have the new column's range and the value is
    // not clamped to the old one.
    horizontal->setValue(static_cast<int>(std::lround(atX * layout_.width - fixed.x())));
    vertical->setValue(static_cast<int>(std::lround(atY * layout_.height() - fixed.y())));
    Q_EMIT zoomChanged(zoom_);
}

void DocumentPagesView::relayout() {
    // The bars are chosen from the area's own size, never from the viewport they leave: a page
    // that fits only once the bar narrows it would otherwise make the bar come and go for ever.
    const QSize area = contentsRect().size();
    // At zoom 1 the pages fill fitWidth exactly, so a horizontal bar is needed only when zoomed
    // in.
    const bool horizontal = zoom_ > 1;
    const int barHeight = horizontal ? horizontalScrollBar()->sizeHint().height() : 0;
    // Example: an area of 800×600 at zoom 1 with pages totalling 1200 high at width 800 needs the
    // vertical bar, so fitWidth becomes 800 less that bar's width.
    const bool vertical =
        std::ceil(PagesLayout(pageSizes_, area.width() * zoom_).height()) > area.height() - barHeight;
    fitWidth_ = std::max(0, area.width() - (vertical ? verticalScrollBar()->sizeHint().width() : 0));
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    layout_ = PagesLayout(pageSizes_, fitWidth_ * zoom_);
    // Rounded up so the fractional edge of the last page is inside the column.
    column_->resize(static_cast<int>(std::ceil(layout_.width)), static_cast<int>(std::ceil(layout_.height())));
    for (std::size_t i = 0; i < boxes_.size(); ++i) boxes_[i]->setItem(items_[i], layout_);
    column_->update();
}

// Width is twice the fit width times the detail level, so within one detail level it does not
// change with the zoom; the height keeps the page's proportion in the layout. Example: fitWidth
// 785 and detail 1 give 1570 pixels wide, and a page 1016 high at layout width 785 becomes 2032.
// Each side is at least 1 pixel, even for an empty layout.
QSize DocumentPagesView::pagePixels(std::size_t page, double detail) const {
    const double width = kPixelsPerPoint * fitWidth() * detail;
    double height = layout_.width > 0 ? width * layout_.heights[page] / layout_.width : 0;
    double pixelWidth = width;
    // Past this QtPdf's single-precision placement drifts; such a page is drawn a little softer.
    const double longest = std::max(pixelWidth, height);
    if (longest > kLongestPageSide) {
        pixelWidth *= kLongestPageSide / longest;
        height *= kLongestPageSide / longest;
    }
    return {std::max(1, static_cast<int>(std::lround(pixelWidth))), std::max(1, static_cast<int>(std::lround(height)))};
}

void DocumentPagesView::setDimmed(bool dimmed) {
    if (dimmed == dimmed_) return;
    dimmed_ = dimmed;
    // The boxes are separate widgets, so each gets the fade itself; the pages take it from
    // paintPages.
    for (auto* box : boxes_) box->setOpacity(dimmed_ ? dimmedOpacity : 1.0);
    column_->update();
}

void DocumentPagesView::paintPages(QPainter& painter, const QRect& exposed) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(dimmed_ ? dimmedOpacity : 1.0);
    const double width = layout_.width;
    const double detail = detailLevel(zoom_);
    // Never below 1, so snapping does not coarsen edges on a device that reports a smaller ratio.
    const double ratio = std::max(1.0, painter.device()->devicePixelRatioF());
    // Tile edges fall on device pixels, so neighbours meet without a seam.
    const auto snap = [ratio](double v) { return std::round(v * ratio) / ratio; };
    const QPen border(QColor::fromRgbF(0, 0, 0, kBorderOpacity), 1);
    std::vector<PageImages::Key> missing;
    auto& images = PageImages::shared();

    for (std::size_t i = 0; i < layout_.tops.size(); ++i) {
        const QRectF tile(0, layout_.tops[i], width, layout_.heights[i]);
        if (!tile.intersects(exposed)) continue;
        painter.fillRect(tile, Qt::white);
        const int page = static_cast<int>(i);
        // A size entry beyond the document's pages, or a page with no height, stays white and
        // outlined.
        if (page < pageCount_ && width > 0 && tile.height() > 0) {
            const QSize pixels = pagePixels(i, detail);
            // Layout units per rendered pixel, which turn the exposed part into pixel columns and
            // rows.
            const double sx = width / pixels.width();
            const double sy = tile.height() / pixels.height();
            // The part of the page in view, in its pixels.
            const QRectF shown = QRectF(exposed).intersected(tile).translated(0, -tile.top());
            // From the tile under the exposed edge to the one under the opposite edge, clamped to
            // the tiles the page really has.
            const int firstColumn = std::max(0, static_cast<int>(shown.left() / sx) / PageImages::tileSize);
            const int lastColumn = std::min((pixels.width() - 1) / PageImages::tileSize,
                                            static_cast<int>(shown.right() / sx) / PageImages::tileSize);
            const int firstRow = std::max(0, static_cast<int>(shown.top() / sy) / PageImages::tileSize);
            const int lastRow = std::min((pixels.height() - 1) / PageImages::tileSize,
                                         static_cast<int>(shown.bottom() / sy) / PageImages::tileSize);
            // Maps a tile of a render at `size` pixels back into column coordinates; taking the
            // size as an argument lets drawStandIn place tiles of other render sizes with the same
            // mapping.
            const auto target = [&](const QRect& piece, QSize size) {
                const double fx = width / size.width();
                const double fy = tile.height() / size.height();
                return QRectF(QPointF(snap(piece.left() * fx), snap(tile.top() + piece.top() * fy)),
                              QPointF(snap((piece.left() + piece.width()) * fx),
                                      snap(tile.top() + (piece.top() + piece.height()) * fy)));
            };
            for (int row = firstRow; row <= lastRow; ++row) {
                for (int column = firstColumn; column <= lastColumn; ++column) {
                    const PageImages::Key key{document_.get(), page, detail, {column, row}, pixels};
                    const QRect piece = PageImages::tileRect(pixels, key.tile);
                    const QRectF place = target(piece, pixels);
                    if (const QImage image = images.find(key); !image.isNull()) {
                        painter.drawImage(place, image);
                        continue;
                    }
                    missing.push_back(key);
                    drawStandIn(painter, page, place, target);
                }
            }
        }
        // Drawn after the tiles so the outline lies over them; the half-pixel inset puts the
        // 1-pixel line on pixel centres.
        painter.setPen(border);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(tile.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // One request for every tile missing from this paint; their arrival triggers the repaint
    // through the rendered signal.
    if (!missing.empty()) images.request(document_, missing);
    // Last, so the corners cover the pages and boxes.
    paintCorners(painter);
}

void DocumentPagesView::paintCorners(QPainter& painter) {
    if (cornerRadius_ <= 0) return;
    // The view's corners, wherever the column is scrolled, in the window's colour.
    const QRectF shown(column_->mapFrom(viewport(), QPoint()), viewport()->size());
    QPainterPath outside;
    outside.addRect(shown);
    QPainterPath rounded;
    rounded.addRoundedRect(shown, cornerRadius_, cornerRadius_);
    painter.save();
    // Full opacity, so dimming does not let the pages show through the corners.
    painter.setOpacity(1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(outside.subtracted(rounded), palette().window());
    painter.restore();
}

void DocumentPagesView::setCornerRadius(int radius) {
    cornerRadius_ = radius;
    // Both layers draw with the radius: the column its corners, the ring its outline.
    column_->update();
    focusRing_->update();
}

void DocumentPagesView::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    // The corners stay where the view is: a moved picture of them must not stay behind.
    if (cornerRadius_ > 0) column_->update();
}

void DocumentPagesView::drawStandIn(QPainter& painter, int page, const QRectF& place,
                                    const std::function<QRectF(const QRect&, QSize)>& target) {
    // While a tile renders, what is kept of the same place at another size stands in for it,
    // each piece where its own page size puts it.
    painter.save();
    painter.setClipRect(place, Qt::IntersectClip);
    for (const auto& entry : PageImages::shared().entries()) {
        if (entry.document != document_.get() || entry.key.page != page) continue;
        const QRectF at = target(PageImages::tileRect(entry.key.pageSize, entry.key.tile), entry.key.pageSize);
        if (at.intersects(place)) painter.drawImage(at, entry.image);
    }
    painter.restore();
}

// Only the y coordinate chooses the page; a click where pageAt finds none does nothing. The first
// item gets a placement from the click point, measured from that page's top, and placed then
// refreshes the boxes and reports it.
void DocumentPagesView::doubleClicked(QPointF at) {
    if (items_.empty()) return;
    const auto page = layout_.pageAt(at.y());
    if (!page) return;
    const QPointF inTile(at.x(), at.y() - layout_.tops[static_cast<std::size_t>(*page)]);
    auto& first = items_.front();
    *first.placed = placementAt(first, layout_, *page, inTile);
    placed(first.id);
}

// The page number is clamped into range. Example: a page at top 1000 in a 600-high viewport opens
// at 1000 when it is 800 high; when it is 500 high its centre 1250 gives 1250 − 300 = 950.
void DocumentPagesView::centrePage(int page) {
    if (layout_.tops.empty()) return;
    const auto i = static_cast<std::size_t>(std::clamp(page, 0, static_cast<int>(layout_.tops.size()) - 1));
    const double centre = layout_.tops[i] + layout_.heights[i] / 2;
    auto* vertical = verticalScrollBar();
    // A page higher than the view opens at its top, where it is read from.
    const bool higher = layout_.heights[i] > viewport()->height();
    vertical->setValue(static_cast<int>(std::lround(higher ? layout_.tops[i] : centre - viewport()->height() / 2.0)));
    horizontalScrollBar()->setValue(static_cast<int>(std::lround((layout_.width - viewport()->width()) / 2.0)));
    // A view lower than the page cuts it: the boxes on this page, which the user is here to
    // place, are brought in whole, the signature's top before anything else.
    if (!items_.empty() && items_.front().placed && items_.front().placed->page == static_cast<int>(i)) {
        constexpr double margin = 10;
        const QRectF signature = boxRect(items_.front(), layout_);
        QRectF boxes = signature;
        for (const auto& item : items_)
            if (item.placed && item.placed->page == static_cast<int>(i)) boxes |= boxRect(item, layout_);
        double value = vertical->value();
        value = std::max(value, boxes.bottom() + margin - viewport()->height());
        // The lower bound brings the lowest box in, then the upper bound, applied last, wins, so
        // the signature's top stays visible. Example: boxes ending at 1700 in a 600-high view need
        // at least 1110; a signature at 1200 allows at most 1190.
        value = std::min(value, signature.top() - margin);
        vertical->setValue(static_cast<int>(std::lround(value)));
    }
}

// Both kinds of gesture give a scale factor counted from the gesture's start, which goes to pinch_
// with the current zoom and is applied about the fingers' position.
bool DocumentPagesView::handleGesture(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            // Reset at the start, so the running sum is relative to this gesture: values of 0.1
            // and then 0.05 give 1.15.
            nativeMagnification_ = 1;
            pinch_.ended();
            break;
        case Qt::ZoomNativeGesture:
            // Each event carries the change since the previous one.
            nativeMagnification_ += gesture->value();
            zoomAbout(pinch_.changed(zoom_, nativeMagnification_), viewport()->mapFromGlobal(gesture->globalPosition()));
            break;
        case Qt::EndNativeGesture:
            pinch_.ended();
            break;
        // Other native gestures are not taken, so the base class still receives them.
        default:
            return false;
        }
        // Taken here, so it does not travel on to the parents as well.
        gesture->accept();
        return true;
    }
    if (event->type() == QEvent::Gesture) {
        auto* gestures = static_cast<QGestureEvent*>(event);
        auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture));
        if (!pinch) return false;
        if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) {
            zoomAbout(pinch_.changed(zoom_, pinch->totalScaleFactor()), viewport()->mapFromGlobal(pinch->centerPoint()));
        }
        if (pinch->state() == Qt::GestureFinished || pinch->state() == Qt::GestureCanceled) pinch_.ended();
        gestures->accept(pinch);
        return true;
    }
    return false;
}

bool DocumentPagesView::event(QEvent* event) {
    // Gestures may arrive at the view itself or at its viewport, so both routes lead to the same
    // handler.
    if ((event->type() == QEvent::NativeGesture || event->type() == QEvent::Gesture) && handleGesture(event)) return true;
    return QScrollArea::event(event);
}

bool DocumentPagesView::viewportEvent(QEvent* event) {
    if ((event->type() == QEvent::NativeGesture || event->type() == QEvent::Gesture) && handleGesture(event)) return true;
    if (event->type() == QEvent::Resize) {
        // Round the pages, inside the scroll bars.
        focusRing_->setGeometry(viewport()->geometry());
        focusRing_->raise();
    }
    return QScrollArea::viewportEvent(event);
}

// Without Ctrl the wheel scrolls as usual. With Ctrl, one notch of 120 units multiplies the zoom
// by 1.1, two notches by 1.21, and backward notches divide it. A purely sideways wheel step does
// nothing but is still accepted, so it does not scroll.
void DocumentPagesView::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QScrollArea::wheelEvent(event);
        return;
    }
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0) zoomAbout(zoom_ * std::pow(wheelZoomStep, steps), viewport()->mapFromGlobal(event->globalPosition()));
    event->accept();
}

void DocumentPagesView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // After the base class has handled the resize, so contentsRect already has the new size.
    relayout();
}

void DocumentPagesView::focusInEvent(QFocusEvent* event) {
    QScrollArea::focusInEvent(event);
    focusRing_->update();
}

void DocumentPagesView::focusOutEvent(QFocusEvent* event) {
    QScrollArea::focusOutEvent(event);
    focusRing_->update();
}

void DocumentPagesView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // exchange returns the previous value, so only the first show goes on to centre the page.
    if (std::exchange(shownOnce_, true)) return;
    // Once the view has its size, on the next turn of the event loop.
    QTimer::singleShot(0, this, [this] { centrePage(firstPage_); });
}

}  // namespace inkwarden
