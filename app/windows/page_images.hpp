#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

class QPdfDocument;

namespace inkwarden {

/// Rendered pieces of pages, rendered on a worker thread and kept up to a number of bytes, the
/// oldest dropped first. A page is cut into square tiles of at most `tileSize` pixels, so no
/// image ever grows with the page or the zoom. An image is kept per page, detail level, pixel
/// size of the whole page and tile: a tile cut from a page drawn at another size covers another
/// part of it, so it answers only for its own size.
/// Used from the main thread; only the rendering runs on the worker, which takes one tile at a
/// time (QtPdf serialises its own library calls). A render shares its document, so the document
/// outlives it however soon its view goes; the last share comes back to the main thread with the
/// render, and the document ends there.
class PageImages final : public QObject {
    Q_OBJECT
public:
    static constexpr int tileSize = 512;
    static constexpr std::size_t defaultByteBudget = std::size_t{256} << 20;

    /// Renders `tile` (pixels) of the page drawn at `pageSize` pixels. Runs on the worker thread.
    using Render = std::function<QImage(QPdfDocument& document, int page, QSize pageSize, QRect tile)>;

    /// Renders with QtPdf unless told otherwise.
    explicit PageImages(Render render = {}, std::size_t byteBudget = defaultByteBudget);
    ~PageImages() override;

    /// The one cache the pages views share.
    static PageImages& shared();

    struct Key {
        const QPdfDocument* document;
        int page;
        double detail;
        /// The tile's column and row.
        QPoint tile;
        /// The whole page's size in pixels, which the tile is cut from.
        QSize pageSize;
        bool operator==(const Key&) const = default;
    };

    /// The pixel rectangle of tile `index` of a page drawn at `pageSize` pixels.
    static QRect tileRect(QSize pageSize, QPoint index);

    /// The kept image for `key`, or a null image.
    QImage find(const Key& key) const;

    /// Asks for the tiles in `keys` of pages of `document`, the first ones first. They replace
    /// whatever of this document is still waiting, so a page scrolled past is not rendered.
    /// `rendered` is emitted as each lands.
    void request(const std::shared_ptr<QPdfDocument>& document, const std::vector<Key>& keys);

    /// Forgets the waiting requests for `document`. Never waits: a render of it under way ends on
    /// its own and what it makes is dropped. Its kept images stay until they are dropped.
    void forget(const QPdfDocument& document);

    /// Forgets every image and every waiting request, so that nothing of an earlier document is
    /// shown again and the memory goes back.
    void clear();

    /// Nothing waits and nothing renders: every render asked for has been handed back.
    bool idle();

    std::size_t byteBudget() const { return byteBudget_; }
    std::size_t bytes() const { return bytes_; }

    struct Entry {
        // Guarded, so an image of a closed document never answers for a new one at its address.
        QPointer<QPdfDocument> document;
        Key key;
        QImage image;
    };
    /// Oldest first.
    const std::deque<Entry>& entries() const { return entries_; }

Q_SIGNALS:
    /// A tile of `page` of `document` was rendered and is kept.
    void rendered(const QPdfDocument* document, int page);

private:
    struct Job {
        std::shared_ptr<QPdfDocument> document;
        Key key{};
        // The document's epoch when asked: a render of a forgotten document is dropped.
        unsigned epoch = 0;
    };

    /// Ends the worker after the render under way and drops what waits or was handed back.
    void stop();
    void work();
    void landed(Job job, QImage image);

    Render render_;
    std::size_t byteBudget_;
    std::deque<Entry> entries_;
    std::size_t bytes_ = 0;
    std::unordered_map<const QPdfDocument*, unsigned> epochs_;
    unsigned nextEpoch_ = 0;

    // Shared with the worker.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> waiting_;
    std::optional<Key> rendering_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace inkwarden
