#pragma once

#include "windows/pages_layout.hpp"
#include "windows/placed_box.hpp"

#include <QScrollArea>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPdfDocument;

namespace inkwarden {

class FocusRing;
class PagesColumn;

/// Every page of one document in a column that scrolls both ways, with the signature and stamp
/// boxes over the pages. Only the tiles of the pages in view are rendered, off the main thread,
/// through the shared `PageImages`; a page stays white until its tiles land. Ctrl+wheel zooms everywhere, a
/// touchpad pinch where the desktop delivers it, both about the pointer. A double click on a page brings the first box (the signature) there.
/// With the focus (the keys scroll it), a ring in the accent colour goes round it. Main thread only.
class DocumentPagesView final : public QScrollArea {
    Q_OBJECT
public:
    /// `document` is shared with the renders of its pages, which may end after the view; it is
    /// never null. `pageSizes` are the pages' displayed sizes in points; `firstPage` (from 0) is
    /// centred once the view is on screen, or shown from its top when it is higher than the view.
    DocumentPagesView(std::shared_ptr<QPdfDocument> document, std::vector<QSizeF> pageSizes, int firstPage,
                      std::vector<PlacedItem> items, double zoom = 1, QWidget* parent = nullptr);
    ~DocumentPagesView() override;

    /// Replaces the boxes; a box whose id stays keeps its widget, so a drag under way goes on.
    /// Every item's `placed` must stay valid while it is shown.
    void setItems(std::vector<PlacedItem> items);
    const std::vector<PlacedItem>& items() const { return items_; }

    double zoom() const { return zoom_; }
    /// Clamped to the zoom range; the centre of what is shown stays in view.
    void setZoom(double zoom);

    /// The width a zoom of 1 fills: the view's, less the vertical bar's when the pages at that
    /// width are higher than the view.
    double fitWidth() const;
    const PagesLayout& layout() const { return layout_; }
    QWidget* column() const;
    PlacedBox* box(const std::string& id) const;

    /// Draws the pages and boxes faded, for a document that is left out.
    void setDimmed(bool dimmed);
    bool dimmed() const { return dimmed_; }
    static constexpr double dimmedOpacity = 0.4;

    /// Rounds the view's corners by `radius` points, drawn over the pages in the window's colour.
    void setCornerRadius(int radius);

    /// Each step of the wheel with Ctrl held scales the zoom by this.
    static constexpr double wheelZoomStep = 1.1;

Q_SIGNALS:
    void zoomChanged(double zoom);
    /// A box was moved or resized: its item's placement holds the new place.
    void placementChanged(const std::string& id);

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class FocusRing;
    friend class PagesColumn;

    void relayout();
    /// Zooms so that what is at `fixed` (viewport coordinates) stays there.
    void zoomAbout(double zoom, QPointF fixed);
    void placed(const std::string& id);
    bool handleGesture(QEvent* event);
    void centrePage(int page);
    void doubleClicked(QPointF at);
    void paintPages(QPainter& painter, const QRect& exposed);
    void paintCorners(QPainter& painter);
    QSize pagePixels(std::size_t page, double detail) const;
    void drawStandIn(QPainter& painter, int page, const QRectF& place,
                     const std::function<QRectF(const QRect&, QSize)>& target);

    std::shared_ptr<QPdfDocument> document_;
    std::vector<QSizeF> pageSizes_;
    int firstPage_;
    std::vector<PlacedItem> items_;
    double zoom_;
    double fitWidth_ = 0;
    PagesLayout layout_;
    PinchZoom pinch_;
    double nativeMagnification_ = 1;
    bool shownOnce_ = false;
    int pageCount_;
    bool dimmed_ = false;
    int cornerRadius_ = 0;
    PagesColumn* column_;
    FocusRing* focusRing_;
    std::vector<PlacedBox*> boxes_;
};

}  // namespace inkwarden
