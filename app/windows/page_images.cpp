#include "windows/page_images.hpp"

#include "platform/memory_release.hpp"
#include "platform/qt_main_thread.hpp"
#include "windows/thread_of_its_own.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QPdfDocument>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace inkwarden {
namespace {

/// A render this long drew a page of many parts, whose memory goes back at once.
constexpr std::chrono::milliseconds kLongRender{250};

QImage renderWithPdf(QPdfDocument& document, int page, QSize pageSize, QRect tile) {
    QPdfDocumentRenderOptions options;
    options.setScaledSize(pageSize);
    // As viewers show it: notes, stamps and filled-in fields included.
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    // QtPdf maps the clip rectangle onto the image with one pixel less than its size: a clip one
    // pixel larger than the image puts every tile exactly where the whole page would have it.
    options.setScaledClipRect(QRect(tile.topLeft(), tile.size() + QSize(1, 1)));
    const QImage drawn = document.render(page, tile.size(), options);
    // On white, as the page is; a page that cannot be drawn still shows as a blank page.
    QImage image(tile.size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(Qt::white);
    if (!drawn.isNull()) {
        QPainter painter(&image);
        painter.drawImage(0, 0, drawn);
    }
    return image;
}

}  // namespace

PageImages::PageImages(Render render, std::size_t byteBudget)
    : render_(render ? std::move(render) : Render(renderWithPdf)), byteBudget_(byteBudget) {}

PageImages::~PageImages() { stop(); }

void PageImages::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    // Renders handed back but not landed still share their documents: they end now, while QtPdf
    // is still there.
    QCoreApplication::removePostedEvents(this);
}

PageImages& PageImages::shared() {
    static PageImages cache;
    return cache;
}

QRect PageImages::tileRect(QSize pageSize, QPoint index) {
    const int x = index.x() * tileSize;
    const int y = index.y() * tileSize;
    return {x, y, std::min(tileSize, pageSize.width() - x), std::min(tileSize, pageSize.height() - y)};
}

QImage PageImages::find(const Key& key) const {
    for (const auto& entry : entries_) {
        if (entry.key == key && entry.document == key.document) return entry.image;
    }
    return {};
}

void PageImages::request(const std::shared_ptr<QPdfDocument>& document, const std::vector<Key>& keys) {
    const unsigned epoch = epochs_.try_emplace(document.get(), ++nextEpoch_).first->second;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(waiting_, [&](const Job& job) { return job.document == document; });
        for (const auto& key : keys) {
            if (rendering_ == key) continue;
            if (!find(key).isNull()) continue;
            waiting_.push_back({document, key, epoch});
        }
        if (!worker_.joinable() && !waiting_.empty()) {
            worker_ = std::thread([this] { work(); });
            // The shared cache lives until the process ends, when its worker must end first:
            // everything a render uses (QtPdf, the document, the painter) was made before this,
            // so it is torn down only after this runs.
            if (this == &shared()) std::atexit([] { shared().stop(); });
        }
    }
    changed_.notify_all();
}

void PageImages::forget(const QPdfDocument& document) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(waiting_, [&](const Job& job) { return job.document.get() == &document; });
    }
    // A render that lands later finds no epoch for the document and is dropped unread.
    epochs_.erase(&document);
}

void PageImages::clear() {
    {
        std::lock_guard lock(mutex_);
        waiting_.clear();
    }
    epochs_.clear();
    entries_.clear();
    bytes_ = 0;
}

bool PageImages::idle() {
    std::lock_guard lock(mutex_);
    return waiting_.empty() && !rendering_;
}

void PageImages::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
            rendering_ = job.key;
        }
        // A render of a page of many parts holds much while it runs, and what it frees would
        // stay with the thread that drew it, beside what the next render takes.
        const auto start = std::chrono::steady_clock::now();
        QImage image = onThreadOfItsOwn(
            [&] { return render_(*job.document, job.key.page, job.key.pageSize, tileRect(job.key.pageSize, job.key.tile)); });
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            last = waiting_.empty();
        }
        // Handing back costs some milliseconds: after a long render, or once nothing waits.
        if (last || std::chrono::steady_clock::now() - start > kLongRender) releaseFreeMemory();
        // Handed back before the render counts as over, so an idle cache has nothing on its way.
        // The job moves on with its share of the document, which may be the last one: the
        // document ends on the main thread, where it lives.
        QtMainThread::postTo(
            *this, [this, job = std::move(job), image = std::move(image)]() mutable { landed(std::move(job), std::move(image)); });
        std::lock_guard lock(mutex_);
        rendering_.reset();
    }
}

void PageImages::landed(Job job, QImage image) {
    const auto epoch = epochs_.find(job.document.get());
    if (epoch == epochs_.end() || epoch->second != job.epoch) return;
    if (!find(job.key).isNull()) return;
    bytes_ += static_cast<std::size_t>(image.sizeInBytes());
    entries_.push_back({job.document.get(), job.key, std::move(image)});
    // Never the image just made: it is on its way to the screen.
    while (bytes_ > byteBudget_ && entries_.size() > 1) {
        bytes_ -= static_cast<std::size_t>(entries_.front().image.sizeInBytes());
        entries_.pop_front();
    }
    Q_EMIT rendered(job.document.get(), job.key.page);
}

}  // namespace inkwarden
