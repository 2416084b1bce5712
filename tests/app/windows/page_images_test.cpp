#include "windows/page_images.hpp"

#include "support/pdf_pages.hpp"
#include "support/qt_application.hpp"

#include <QPdfDocument>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace inkwarden {
namespace {

// Counts renders and where they ran; each image is filled with a colour naming its render.
struct CountingRender {
    std::mutex mutex;
    std::vector<std::pair<int, QRect>> calls;
    std::vector<QThread*> threads;

    PageImages::Render render() {
        return [this](QPdfDocument&, int page, QSize, QRect tile) {
            std::lock_guard lock(mutex);
            calls.emplace_back(page, tile);
            threads.push_back(QThread::currentThread());
            QImage image(tile.size(), QImage::Format_RGB32);
            image.fill(QColor::fromRgb(static_cast<QRgb>(calls.size())));
            return image;
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

using Key = PageImages::Key;

struct PageImagesTest : ::testing::Test {
    PageImagesTest() { testing_support::qtApplication(); }

    // One tile of 512 x 512 RGB32 pixels is 1 MiB: the budget holds three.
    static constexpr std::size_t budget = std::size_t{3} << 20;
    static constexpr QSize pageSize{1024, 1448};

    CountingRender counter;
    std::shared_ptr<QPdfDocument> document = std::make_shared<QPdfDocument>();
    PageImages images{counter.render(), budget};

    Key key(int page, double detail = 1, QPoint tile = {}, QSize size = pageSize) const {
        return {document.get(), page, detail, tile, size};
    }

    // Asks and waits until every key asked for is kept.
    void fetch(std::vector<Key> keys, std::shared_ptr<QPdfDocument> from = {}) {
        images.request(from ? from : document, keys);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& k : keys) {
                    if (images.find(k).isNull()) return false;
                }
                return true;
            },
            5000));
    }

    std::vector<std::pair<int, QPoint>> kept() const {
        std::vector<std::pair<int, QPoint>> result;
        for (const auto& entry : images.entries()) result.emplace_back(entry.key.page, entry.key.tile);
        return result;
    }
};

TEST_F(PageImagesTest, TilesCoverThePageAndNoneIsLargerThanATile) {
    const struct {
        QSize page;
        QPoint index;
        QRect tile;
    } cases[] = {
        {{1024, 1448}, {0, 0}, {0, 0, 512, 512}},
        {{1024, 1448}, {1, 2}, {512, 1024, 512, 424}},
        {{300, 200}, {0, 0}, {0, 0, 300, 200}},
        // A page of 2 x 30000 pixels is cut across.
        {{2, 30000}, {0, 58}, {0, 29696, 2, 304}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index.y());
        EXPECT_EQ(PageImages::tileRect(c.page, c.index), c.tile);
    }
}

TEST_F(PageImagesTest, RendersOffTheMainThreadAndKeepsEachTileOnce) {
    fetch({key(3), key(3, 1, {1, 0})});
    EXPECT_EQ(counter.count(), 2u);
    for (auto* thread : counter.threads) EXPECT_NE(thread, QThread::currentThread());
    EXPECT_EQ(counter.calls[1].second, QRect(512, 0, 512, 512));

    // Asked again, the kept tile answers.
    images.request(document, {key(3)});
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.count(), 2u);
    // At another size the same tile is another part of the page: it is drawn for that size.
    const QSize wider(2048, 2896);
    EXPECT_TRUE(images.find(key(3, 1, {}, wider)).isNull());
    fetch({key(3, 1, {}, wider), key(3, 2.5), key(4)});
    EXPECT_EQ(counter.count(), 5u);
}

TEST_F(PageImagesTest, TheBudgetInBytesDropsTheOldest) {
    fetch({key(0), key(1), key(2)});
    EXPECT_EQ(images.bytes(), budget);
    fetch({key(3)});
    EXPECT_EQ((kept()), (std::vector<std::pair<int, QPoint>>{{1, {}}, {2, {}}, {3, {}}}));
    EXPECT_LE(images.bytes(), budget);

    // A dropped tile is rendered anew and drops the next oldest.
    fetch({key(0)});
    EXPECT_EQ(counter.count(), 5u);
    EXPECT_EQ(images.entries().front().key.page, 2);

    images.clear();
    EXPECT_TRUE(images.entries().empty());
    EXPECT_EQ(images.bytes(), 0u);
}

TEST_F(PageImagesTest, ANewRequestReplacesWhatOfTheDocumentStillWaits) {
    // The worker is held in the first render while the view scrolls on.
    std::atomic<bool> release = false;
    std::atomic<int> started = 0;
    std::vector<int> pages;
    std::mutex mutex;
    PageImages held(
        [&](QPdfDocument&, int page, QSize, QRect tile) {
            ++started;
            while (!release) QThread::yieldCurrentThread();
            std::lock_guard lock(mutex);
            pages.push_back(page);
            return QImage(tile.size(), QImage::Format_RGB32);
        },
        budget);
    held.request(document, {key(0), key(1)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return started == 1; }, 5000));
    held.request(document, {key(5), key(6)});
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !held.find(key(6)).isNull(); }, 5000));
    std::lock_guard lock(mutex);
    EXPECT_EQ(pages, (std::vector<int>{0, 5, 6}));
}

TEST_F(PageImagesTest, DocumentsDoNotShareImagesAndAForgottenOneLeavesNothing) {
    auto other = std::make_shared<QPdfDocument>();
    fetch({key(0)});
    fetch({{other.get(), 0, 1, {}, pageSize}}, other);
    EXPECT_EQ(counter.count(), 2u);

    // A closed document's images never answer for one made later, even at the same address.
    images.forget(*other);
    other.reset();
    auto later = std::make_unique<QPdfDocument>();
    EXPECT_TRUE(images.find({later.get(), 0, 1, {}, pageSize}).isNull());
    images.forget(*later);
}

TEST_F(PageImagesTest, ADocumentThatGoesNeverWaitsForItsRender) {
    // The worker is held inside a render until the gate opens (at most 30 s: a cache that waits
    // for the render fails, it does not hang).
    std::mutex mutex;
    std::condition_variable gate;
    bool open = false;
    std::atomic<int> renders = 0;
    std::atomic<bool> finished = false;
    PageImages held(
        [&](QPdfDocument&, int, QSize, QRect tile) {
            ++renders;
            std::unique_lock lock(mutex);
            gate.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
            finished = true;
            return QImage(tile.size(), QImage::Format_RGB32);
        },
        budget);
    auto shown = std::make_shared<QPdfDocument>();
    const std::weak_ptr<QPdfDocument> watched = shown;
    QThread* endedOn = nullptr;
    QObject::connect(shown.get(), &QObject::destroyed, [&] { endedOn = QThread::currentThread(); });
    const Key tile{shown.get(), 0, 1, {}, pageSize};
    held.request(shown, {tile, {shown.get(), 1, 1, {}, pageSize}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return renders == 1; }, 5000));

    // Its view goes, and so does everything else that held the document.
    held.forget(*shown);
    shown.reset();
    EXPECT_FALSE(finished) << "the main thread waited for a render nobody will see";
    EXPECT_FALSE(watched.expired()) << "the document went while it was being drawn";

    {
        std::lock_guard lock(mutex);
        open = true;
    }
    gate.notify_all();
    // The render ends on its own; the document ends with it, on the main thread where it lives,
    // and neither the drawn tile nor the page still waiting is kept or drawn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.expired() && held.idle(); }, 5000));
    EXPECT_EQ(endedOn, QThread::currentThread());
    EXPECT_EQ(renders, 1);
    EXPECT_TRUE(held.entries().empty());
}

TEST_F(PageImagesTest, QtPdfTilesMatchTheWholePage) {
    const auto pdf = testing_support::openedPdf(testing_support::pdfWithPages({{595, 842}}));
    PageImages real;
    const QSize size(2380, 3368);
    const QImage whole = pdf->render(0, size);
    // Through the middle of the page number, far from the page's corner.
    const QPoint index(2, 3);
    const Key wanted{pdf.get(), 0, 2, index, size};
    real.request(pdf, {wanted});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !real.find(wanted).isNull(); }, 5000));
    const QImage tile = real.find(wanted);
    const QRect place = PageImages::tileRect(size, index);
    ASSERT_EQ(tile.size(), place.size());
    // The page number's ink at the same pixels as on the whole page: no shift, no stretch.
    int differing = 0;
    for (int y = 0; y < place.height(); ++y) {
        for (int x = 0; x < place.width(); ++x) {
            // Black ink on a transparent page: on white it is as dark as it is opaque.
            const int onPage = 255 - qAlpha(whole.pixel(place.x() + x, place.y() + y));
            if (std::abs(qGray(tile.pixel(x, y)) - onPage) > 64) ++differing;
        }
    }
    EXPECT_LT(differing, place.width() * place.height() / 200) << differing;
    real.forget(*pdf);
}

}  // namespace
}  // namespace inkwarden
