#include "windows/document_pages_view.hpp"

#include "support/pdf_objects.hpp"
#include "support/pdf_pages.hpp"
#include "support/qt_application.hpp"
#include "windows/page_images.hpp"

#include <QApplication>
#include <QBuffer>
#include <QNativeGestureEvent>
#include <QPdfDocument>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace inkwarden {
namespace {

constexpr QSizeF a4{595, 842};

/// Where a PDF's reads may be held: once held, every read waits until let go (30 s at most, so
/// a view that waits for the render fails rather than hangs).
struct ReadGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool waiting = false;

    void hold() {
        std::lock_guard lock(mutex);
        held = true;
    }
    void letGo() {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        changed.notify_all();
    }
    bool readWaits() {
        std::lock_guard lock(mutex);
        return waiting;
    }
};

/// A PDF's bytes read through `gate`.
class GatedBytes final : public QBuffer {
public:
    GatedBytes(QByteArray bytes, std::shared_ptr<ReadGate> gate) : bytes_(std::move(bytes)), gate_(std::move(gate)) {
        setBuffer(&bytes_);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char* data, qint64 size) override {
        std::unique_lock lock(gate_->mutex);
        gate_->waiting = gate_->held;
        gate_->changed.wait_for(lock, std::chrono::seconds(30), [this] { return !gate_->held; });
        gate_->waiting = false;
        return QBuffer::readData(data, size);
    }

private:
    QByteArray bytes_;
    std::shared_ptr<ReadGate> gate_;
};

struct DocumentPagesViewTest : ::testing::Test {
    DocumentPagesViewTest() {
        testing_support::qtApplication();
        PageImages::shared().clear();
    }
    ~DocumentPagesViewTest() override {
        view.reset();
        PageImages::shared().clear();
    }

    std::shared_ptr<QPdfDocument> pdf;
    std::unique_ptr<DocumentPagesView> view;
    PagePlacement signature{0, {0.12, 0.8, 0.42}};
    /// A stamp box beside the signature, when set.
    std::optional<PagePlacement> stamp;
    int placements = 0;

    PlacedItem signatureItem() {
        PlacedItem item;
        item.id = "signature";
        item.label = "Signature";
        item.aspect = 2.6;
        item.width = signature.place.size * 240 / 460;
        item.placed = &signature;
        return item;
    }

    PlacedItem stampItem() {
        PlacedItem item;
        item.id = "stamp";
        item.aspect = 2;
        item.width = stamp->place.size;
        item.placed = &*stamp;
        return item;
    }

    void open(int pages, int firstPage, bool withBox = true, QSize size = {420, 600}) {
        std::vector<QSizeF> sizes(static_cast<std::size_t>(pages), a4);
        pdf = testing_support::openedPdf(testing_support::pdfWithPages(sizes));
        ASSERT_EQ(pdf->pageCount(), pages);
        std::vector<PlacedItem> items;
        if (withBox) items.push_back(signatureItem());
        if (stamp) items.push_back(stampItem());
        view = std::make_unique<DocumentPagesView>(pdf, sizes, firstPage, items);
        // As the window does: the box's width follows its size.
        QObject::connect(view.get(), &DocumentPagesView::placementChanged, [this](const std::string& id) {
            EXPECT_EQ(id, "signature");
            ++placements;
            view->setItems({signatureItem()});
        });
        view->resize(size);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // The first page is centred on the next turn, then painted.
        QCoreApplication::processEvents();
        view->column()->repaint();
    }

    static std::set<int> renderedPages() {
        std::set<int> pages;
        for (const auto& entry : PageImages::shared().entries()) pages.insert(entry.key.page);
        return pages;
    }

    void wheel(int delta, Qt::KeyboardModifiers modifiers, QPointF at = {50, 50}) {
        QWheelEvent event(at, view->viewport()->mapToGlobal(at), {}, {0, delta}, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &event);
    }

    void sendPinch(Qt::NativeGestureType type, double value) {
        const QPointF at(100, 100);
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at,
                                  view->viewport()->mapToGlobal(at), value, {}, {});
        QCoreApplication::sendEvent(view->viewport(), &event);
    }
};

TEST_F(DocumentPagesViewTest, RendersOnlyThePagesInView) {
    open(30, 12);
    ASSERT_TRUE(QTest::qWaitFor([] { return renderedPages().count(12); }, 5000));
    // 600 points show less than two 575-point pages around the centred page.
    for (int page : renderedPages()) EXPECT_GE(page, 11) << page;
    for (int page : renderedPages()) EXPECT_LE(page, 13) << page;

    // A page is 2 x the fit width in pixels at zoom 1: two tiles across.
    const QSize pixels(static_cast<int>(std::lround(2 * view->fitWidth())), 0);
    std::set<int> columns;
    for (const auto& entry : PageImages::shared().entries()) {
        EXPECT_EQ(entry.key.detail, 1);
        columns.insert(entry.key.tile.x());
    }
    EXPECT_EQ(columns, (std::set<int>{0, 1})) << pixels.width();

    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    view->column()->repaint();
    EXPECT_TRUE(QTest::qWaitFor([] { return renderedPages().count(29); }, 5000));
    EXPECT_LE(renderedPages().size(), 6u);
}

TEST_F(DocumentPagesViewTest, AtTheHighestZoomOnlyTheTilesInViewAreRendered) {
    const struct {
        const char* name;
        std::vector<QSizeF> pages;
    } cases[] = {
        {"A4", {a4, a4, a4}},
        // A strip of paper as tall as a building: its whole picture would take gigabytes.
        {"1 x 14400 points", {{1, 14400}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageImages::shared().clear();
        view.reset();
        pdf = testing_support::openedPdf(testing_support::pdfWithPages(c.pages));
        view = std::make_unique<DocumentPagesView>(pdf, c.pages, 0, std::vector<PlacedItem>{});
        view->resize(420, 600);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->setZoom(maximumZoom);
        view->column()->repaint();
        const auto rendered = [] {
            std::size_t sharp = 0;
            for (const auto& entry : PageImages::shared().entries()) sharp += entry.key.detail == 5;
            return sharp;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return rendered() > 0 && PageImages::shared().idle(); }, 10000));
        QCoreApplication::processEvents();
        // What 420 x 600 points show at 2 pixels a point at most: 840 x 1200 pixels, 3 x 4 tiles.
        EXPECT_LE(rendered(), 12u);
        for (const auto& entry : PageImages::shared().entries()) {
            EXPECT_LE(entry.image.width(), PageImages::tileSize);
            EXPECT_LE(entry.image.height(), PageImages::tileSize);
        }
        EXPECT_LE(PageImages::shared().bytes(), std::size_t{12} * PageImages::tileSize * PageImages::tileSize * 4);
    }
}

/// Counts the resizes of one widget.
struct ResizeCounter : QObject {
    int resizes = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) ++resizes;
        return false;
    }
};

TEST_F(DocumentPagesViewTest, AOnePageDocumentOfAnyShapeSettlesWithinAFewLayouts) {
    // Views as large as the document window gives them on screens of 1600x1000, 1280x720 and
    // 1024x600. A page as high as the view is wide, give or take the scroll bar's width, once
    // made the bar come and go for ever: it narrowed the page, which then fitted without it.
    const QSize views[] = {{690, 940}, {560, 650}, {480, 420}};
    for (const QSize size : views) {
        const double bar = 20;  // wider than any style's bar, so the sweep crosses the whole band
        const double low = size.height() / double(size.width());
        const double high = size.height() / (size.width() - bar);
        for (int step = -2; step <= 12; ++step) {
            const double ratio = low + (high - low) * step / 10;
            SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height() << " page ratio " << ratio);
            view.reset();
            PageImages::shared().clear();
            const std::vector<QSizeF> pages{{500, 500 * ratio}};
            pdf = testing_support::openedPdf(testing_support::pdfWithPages(pages));
            view = std::make_unique<DocumentPagesView>(pdf, pages, 0, std::vector<PlacedItem>{});
            ResizeCounter counter;
            view->column()->installEventFilter(&counter);
            view->resize(size);
            view->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
            for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
            EXPECT_LE(counter.resizes, 3);
            // Settled: the page fills the width it was given, and any part out of sight scrolls.
            EXPECT_EQ(view->column()->width(), view->viewport()->width());
            EXPECT_GE(view->verticalScrollBar()->maximum(), view->column()->height() - view->viewport()->height());
            EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
            const int settled = counter.resizes;
            for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
            EXPECT_EQ(counter.resizes, settled);
            view->column()->removeEventFilter(&counter);
        }
    }
}

TEST_F(DocumentPagesViewTest, CentresTheFirstPage) {
    open(10, 6);
    const auto& layout = view->layout();
    const double centre = view->verticalScrollBar()->value() + view->viewport()->height() / 2.0;
    EXPECT_NEAR(centre, layout.tops[6] + layout.heights[6] / 2, 1);
}

TEST_F(DocumentPagesViewTest, AViewLowerThanThePageOpensWithTheSignatureBoxInView) {
    struct Case {
        const char* name;
        double bottom;
    };
    // Near the foot of the page, where centring the page cuts it off; and near its head. A stamp
    // standing lower than the signature is brought in too.
    const Case cases[] = {{"Low", 0.85}, {"High", 0.15}, {"Middle", 0.5}, {"StampBelow", 0.75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.reset();  // it draws the document the next one replaces
        signature = {6, {0.12, c.bottom, 0.42}};
        if (std::string_view(c.name) == "StampBelow") stamp = PagePlacement{6, {0.57, 0.9, 0.22}};
        open(10, 6, true, {420, 240});
        const int top = view->verticalScrollBar()->value();
        for (const auto& item : view->items()) {
            const QRectF box = boxRect(item, view->layout());
            EXPECT_GE(box.top(), top) << item.id;
            EXPECT_LE(box.bottom(), top + view->viewport()->height()) << item.id;
            EXPECT_GE(box.top(), view->layout().tops[6]) << "on its page";
        }
    }
}

TEST_F(DocumentPagesViewTest, CtrlWheelZoomsWithinItsRangeAndWidensTheColumn) {
    open(3, 0);
    const double fit = view->fitWidth();
    wheel(120 * 3, Qt::ControlModifier);
    EXPECT_NEAR(view->zoom(), std::pow(DocumentPagesView::wheelZoomStep, 3), 1e-9);
    EXPECT_NEAR(view->layout().width, fit * view->zoom(), 1e-9);
    EXPECT_EQ(view->column()->width(), std::ceil(view->layout().width));
    EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);

    // Past detail 2.5's threshold the pages in view are rendered again, sharper.
    wheel(120 * 40, Qt::ControlModifier);
    EXPECT_EQ(view->zoom(), 5);
    view->column()->repaint();
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
            for (const auto& entry : PageImages::shared().entries()) {
                if (entry.key.detail == 5) return true;
            }
            return false;
        },
        5000));

    wheel(-120 * 80, Qt::ControlModifier);
    EXPECT_EQ(view->zoom(), 1);

    // Without Ctrl the wheel scrolls.
    wheel(-120 * 3, {});
    EXPECT_EQ(view->zoom(), 1);
    EXPECT_GT(view->verticalScrollBar()->value(), 0);
}

TEST_F(DocumentPagesViewTest, ZoomKeepsThePointUnderThePointerInPlace) {
    const QPointF pointers[] = {{60, 80}, {210, 300}, {380, 540}};
    for (const QPointF at : pointers) {
        SCOPED_TRACE(::testing::Message() << at.x() << "," << at.y());
        view.reset();
        open(3, 1);
        const auto onPages = [&] {
            return QPointF((view->horizontalScrollBar()->value() + at.x()) / view->layout().width,
                           (view->verticalScrollBar()->value() + at.y()) / view->layout().height());
        };
        const QPointF before = onPages();
        wheel(120 * 4, Qt::ControlModifier, at);
        ASSERT_GT(view->zoom(), 1.4);
        const QPointF after = onPages();
        EXPECT_NEAR(after.x() * view->layout().width, before.x() * view->layout().width, 1);
        EXPECT_NEAR(after.y() * view->layout().height(), before.y() * view->layout().height(), 1);
    }
}

TEST_F(DocumentPagesViewTest, TouchpadPinchZoomsFromWhereTheLastOneLeftIt) {
    open(3, 0);
    std::vector<double> announced;
    QObject::connect(view.get(), &DocumentPagesView::zoomChanged, [&](double zoom) { announced.push_back(zoom); });
    sendPinch(Qt::BeginNativeGesture, 0);
    sendPinch(Qt::ZoomNativeGesture, 0.5);
    EXPECT_DOUBLE_EQ(view->zoom(), 1.5);
    sendPinch(Qt::ZoomNativeGesture, 0.5);
    EXPECT_DOUBLE_EQ(view->zoom(), 2);
    sendPinch(Qt::ZoomNativeGesture, 9);
    EXPECT_DOUBLE_EQ(view->zoom(), 5);
    sendPinch(Qt::EndNativeGesture, 0);

    sendPinch(Qt::BeginNativeGesture, 0);
    sendPinch(Qt::ZoomNativeGesture, -0.5);
    EXPECT_DOUBLE_EQ(view->zoom(), 2.5);
    sendPinch(Qt::ZoomNativeGesture, -0.45);
    EXPECT_DOUBLE_EQ(view->zoom(), 1);
    sendPinch(Qt::EndNativeGesture, 0);
    EXPECT_EQ(announced, (std::vector<double>{1.5, 2, 5, 2.5, 1}));
}

TEST_F(DocumentPagesViewTest, DoubleClickBringsTheSignatureToThePoint) {
    open(3, 1);
    const auto& layout = view->layout();
    const QPointF onPage(layout.width / 2, layout.tops[1] + layout.heights[1] / 2);
    QTest::mouseDClick(view->column(), Qt::LeftButton, {}, onPage.toPoint());
    EXPECT_EQ(signature.page, 1);
    EXPECT_NEAR(signature.place.x, 0.5 - signatureItem().width / 2, 0.01);
    const QRectF box = view->box("signature")->geometry();
    EXPECT_NEAR(box.center().x(), onPage.x(), 2);

    // In the gap between two pages nothing moves.
    const auto before = signature;
    QTest::mouseDClick(view->column(), Qt::LeftButton, {}, QPoint(50, static_cast<int>(layout.tops[2] - 5)));
    EXPECT_EQ(signature, before);
}

TEST_F(DocumentPagesViewTest, DoubleClickWithoutBoxesChangesNothing) {
    open(2, 0, false);
    const auto& layout = view->layout();
    QTest::mouseDClick(view->column(), Qt::LeftButton, {}, QPoint(100, static_cast<int>(layout.tops[1] + 100)));
    EXPECT_EQ(placements, 0);
    EXPECT_EQ(view->box("signature"), nullptr);
}

TEST_F(DocumentPagesViewTest, DraggingTheBoxMovesItOntoTheNextPage) {
    open(3, 0);
    auto* box = view->box("signature");
    ASSERT_NE(box, nullptr);
    const QRectF before = box->geometry();
    const QPoint grip = box->boxArea().center().toPoint();
    const double step = view->layout().tops[1];

    QTest::mousePress(box, Qt::LeftButton, {}, grip);
    // Less than the move distance: the box stays put.
    QTest::mouseMove(box, grip + QPoint(3, 3));
    EXPECT_EQ(box->geometry(), before.toAlignedRect());
    QTest::mouseMove(box, grip + QPoint(20, static_cast<int>(step)));
    // The box follows the pointer; nothing is stored yet.
    EXPECT_NEAR(box->geometry().top(), before.top() + step, 1);
    EXPECT_EQ(placements, 0);
    QTest::mouseRelease(box, Qt::LeftButton, {}, grip);

    ASSERT_EQ(placements, 1);
    EXPECT_EQ(signature.page, 1);
    EXPECT_NEAR(signature.place.x, 0.12 + 20 / view->layout().width, 1e-9);
    // Moved by one page and its gap: the same line on the next page.
    EXPECT_NEAR(signature.place.bottom, 0.8, 2.0 / view->layout().heights[1]);
    EXPECT_NEAR(box->geometry().top(), before.top() + step, 2);
}

TEST_F(DocumentPagesViewTest, AFocusedBoxMovesWithTheArrowKeys) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double dx;
        double dy;
    };
    const double small = PlacedBox::keyStep;
    const double large = PlacedBox::largeKeyStep;
    const Case cases[] = {
        {Qt::Key_Right, {}, small, 0},
        {Qt::Key_Left, {}, -small, 0},
        {Qt::Key_Down, {}, 0, small},
        {Qt::Key_Up, Qt::ShiftModifier, 0, -large},
        {Qt::Key_Right, Qt::ShiftModifier, large, 0},
    };
    open(1, 0);
    auto* box = view->box("signature");
    // Reached from the keyboard: Tab from the pages comes to the box, and shows it has the focus.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->setFocus(Qt::TabFocusReason);
    ASSERT_FALSE(box->hasFocus());
    const QImage unfocused = box->grab().toImage();
    for (int tab = 0; tab < 4 && !box->hasFocus(); ++tab) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(box->hasFocus());
    EXPECT_NE(box->grab().toImage(), unfocused);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << " " << c.modifiers);
        const auto before = signature;
        const int scrolled = view->verticalScrollBar()->value();
        QTest::keyClick(box, c.key, c.modifiers);
        EXPECT_EQ(signature.page, 0);
        EXPECT_NEAR(signature.place.x, before.place.x + c.dx, 1e-9);
        // Steps are of the page's width; the line moves in the page's height.
        const double pageAspect = view->layout().heights[0] / view->layout().width;
        EXPECT_NEAR(signature.place.bottom, before.place.bottom + c.dy / pageAspect, 1e-9);
        EXPECT_EQ(signature.place.size, before.place.size);
        EXPECT_EQ(view->verticalScrollBar()->value(), scrolled) << "the key moved the view too";
    }
    // Kept on the page: the box stops at its right edge.
    for (int i = 0; i < 40; ++i) QTest::keyClick(view->box("signature"), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_NEAR(signature.place.x, 1 - signatureItem().width, 1e-9);
}

TEST_F(DocumentPagesViewTest, WithTheFocusARingInTheAccentColourGoesRoundIt) {
    // A short page in a high view: the ring goes round the view, not round the pages.
    open(1, 0, false, {420, 900});
    view->setCornerRadius(8);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    const QColor accent = view->palette().color(QPalette::Highlight);
    const auto ringAt = [&](QPoint at) { return view->grab().toImage().pixelColor(at) == accent; };
    // Round the pages, inside the scroll bars.
    view->setZoom(2);
    const QRect pages = view->viewport()->geometry();
    ASSERT_LT(pages.right(), view->width() - 1) << "no bar to stay inside";
    const QPoint edges[] = {{pages.left(), 300}, {pages.right(), 300}, {200, pages.top()}, {200, pages.bottom()}};
    for (const bool focused : {false, true, false}) {
        SCOPED_TRACE(focused ? "focused" : "not focused");
        if (focused) view->setFocus(Qt::TabFocusReason);
        else view->clearFocus();
        ASSERT_EQ(view->hasFocus(), focused);
        for (const QPoint at : edges) EXPECT_EQ(ringAt(at), focused) << at.x() << "," << at.y();
        // A click goes through the ring to the page below.
        EXPECT_NE(view->childAt(QPoint(2, 300))->objectName(), "focusRing");
    }
}

TEST_F(DocumentPagesViewTest, DraggingTheHandleResizesFromTheStartSize) {
    open(1, 0);
    auto* box = view->box("signature");
    const double startWidth = box->boxArea().width();
    const QPoint handle = box->handleArea().center().toPoint();
    QTest::mousePress(box, Qt::LeftButton, {}, handle);
    QTest::mouseMove(box, handle + QPoint(static_cast<int>(std::lround(startWidth / 2)), 0));
    EXPECT_NEAR(signature.place.size, 0.42 * (1 + std::lround(startWidth / 2) / startWidth), 1e-9);
    // The line and left edge stay; the box grows to the right.
    EXPECT_EQ(signature.place.x, 0.12);
    EXPECT_EQ(signature.place.bottom, 0.8);
    EXPECT_NEAR(box->boxArea().width(), startWidth * signature.place.size / 0.42, 1e-6);
    QTest::mouseMove(box, handle - QPoint(static_cast<int>(startWidth), 0));
    EXPECT_NEAR(signature.place.size, 0.42 * 0.3, 1e-9);
    QTest::mouseRelease(box, Qt::LeftButton, {}, handle);
    EXPECT_EQ(signature.page, 0);
}

TEST_F(DocumentPagesViewTest, ClosingNeverWaitsForAPageBeingDrawn) {
    // A page whose drawing reads a large content stream: while the reads are held, the render
    // stays inside the renderer.
    std::string content;
    while (content.size() < (1u << 20)) content += "72 72 m 523 770 l S\n";
    const auto pdfBytes = inkwarden::testing::pdfOfObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    });
    auto gate = std::make_shared<ReadGate>();
    struct Held {
        Held(const std::string& pdf, std::shared_ptr<ReadGate> gate)
            : bytes(QByteArray::fromStdString(pdf), std::move(gate)) {
            document.load(&bytes);
        }
        GatedBytes bytes;
        QPdfDocument document;
    };
    auto held = std::make_shared<Held>(pdfBytes, gate);
    std::shared_ptr<QPdfDocument> document(held, &held->document);
    held.reset();
    ASSERT_EQ(document->pageCount(), 1);
    const std::weak_ptr<QPdfDocument> watched = document;
    QThread* endedOn = nullptr;
    QObject::connect(document.get(), &QObject::destroyed, [&] { endedOn = QThread::currentThread(); });

    gate->hold();
    view = std::make_unique<DocumentPagesView>(document, std::vector<QSizeF>{a4}, 0, std::vector<PlacedItem>{});
    view->resize(420, 600);
    view->show();
    view->column()->repaint();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->readWaits(); }, 5000));

    // The window closes: the view goes, and so does everything else that held the document.
    view.reset();
    document.reset();
    EXPECT_TRUE(gate->readWaits()) << "closing waited for the page being drawn";
    EXPECT_FALSE(watched.expired()) << "the document went while it was being drawn";

    // The render ends on its own; the document ends with it, on the main thread, and nothing
    // of it is kept.
    gate->letGo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.expired() && PageImages::shared().idle(); }, 10000));
    EXPECT_EQ(endedOn, QThread::currentThread());
    EXPECT_TRUE(PageImages::shared().entries().empty());
}

}  // namespace
}  // namespace inkwarden
