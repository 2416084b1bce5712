#include "windows/signing_model.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QPdfDocument>

#include <algorithm>
#include <cmath>

namespace inkwarden {

namespace {

constexpr Placement kDefaultSignature{0.12, 0.8, 0.42};
constexpr double kStampSize = 0.22;
/// An empty pad stands for a signature of this width in pad points, this wide for its height.
constexpr double kTypicalInkWidth = 240;
constexpr double kTypicalInkAspect = 2.6;
/// Points between the anchor text and what is put next to it, and between signature and stamp.
constexpr double kAnchorGap = 4;
constexpr double kBesideGap = 12;
constexpr double kStampGap = 8;
/// A pixel darker than this is print.
constexpr int kPrinted = 200;

/// Page `index` as displayed, in grey on white: one pixel per point, fewer for a page larger than
/// `kMostInkPixels` on a side.
constexpr double kMostInkPixels = 1200;
QImage pageAsShown(const SigningDocument& document, int index) {
    const auto geometry = document.page(index);
    if (!geometry) return {};
    const auto shown = geometry->displayedSize();
    const double scale = std::min(1.0, kMostInkPixels / std::max(shown.width(), shown.height()));
    const QSize size = (shown * scale).toSize();
    if (size.isEmpty()) return {};
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    const QImage drawn = document.display().render(index, size, options);
    if (drawn.isNull()) return {};
    QImage page(size, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.drawImage(0, 0, drawn);
    painter.end();
    return page.convertToFormat(QImage::Format_Grayscale8);
}

}  // namespace

SigningJob SigningJob::from(SigningRequest request) {
    SigningJob job;
    job.name = request.name;
    job.document = SigningDocument::open(std::move(request.file), request.name);
    const auto count = job.document->pageCount();
    const std::int64_t wanted = request.page && *request.page >= 2 ? *request.page : 1;
    job.page = static_cast<int>(std::min<std::int64_t>(wanted, count));
    if (request.anchor && !request.anchor->empty()) {
        if (auto found = job.document->find(QString::fromStdString(*request.anchor), job.page - 1)) {
            job.page = found->first + 1;
            job.anchor = found->second;
            job.anchorPage = pageAsShown(*job.document, job.page - 1);
        }
    }
    job.signatureBox = request.signatureBox;
    job.stampBox = request.stampBox;
    return job;
}

DocumentState DocumentState::initial(const SigningJob& job) {
    DocumentState state;
    const int p = job.page - 1;
    state.pageSizes = job.document->pageSizes();
    double x = kDefaultSignature.x, bottom = kDefaultSignature.bottom;
    auto geometry = job.document->page(p);
    if (job.anchor && geometry) {
        const auto size = geometry->displayedSize();
        const auto r = geometry->toDisplayed().mapRect(*job.anchor);
        // The ink stands 4 points above the anchor text, lined up with its left edge.
        x = std::min(0.7, std::max(0.0, r.left() / size.width()));
        bottom = std::min(1.0, std::max(0.1, 1 - (r.bottom() + 4) / size.height()));
    }
    state.signature = {p, job.signatureBox.value_or(Placement{x, bottom, kDefaultSignature.size})};
    if (job.anchor && geometry && !job.signatureBox) {
        state.anchorLine = bottom;
        state.anchored_ = state.signature;
        state.anchorBounds_ = geometry->toDisplayed().mapRect(*job.anchor);
        const QImage& page = job.anchorPage;
        if (!page.isNull() && page.format() == QImage::Format_Grayscale8) {
            state.inkWidth_ = page.width(), state.inkHeight_ = page.height();
            state.inkScale_ = page.width() / geometry->displayedSize().width();
            const auto columns = static_cast<std::size_t>(page.width()) + 1;
            auto dark = std::make_shared<std::vector<std::uint32_t>>(columns * (page.height() + 1), 0);
            for (int y = 0; y < page.height(); ++y) {
                const uchar* line = page.constScanLine(y);
                std::uint32_t row = 0;
                for (int x = 0; x < page.width(); ++x) {
                    row += line[x] < kPrinted;
                    (*dark)[(y + 1) * columns + x + 1] = (*dark)[y * columns + x + 1] + row;
                }
            }
            state.darkBefore_ = std::move(dark);
        }
    }
    const auto& s = state.signature.place;
    state.stamp = {p, job.stampBox.value_or(Placement{std::min(0.72, s.x + 0.45), s.bottom, kStampSize})};
    state.movesStamp_ = !job.stampBox;
    state.stampAnchored_ = state.stamp;
    state.fitsBox = job.signatureBox.has_value();
    state.include = true;
    return state;
}

bool DocumentState::blank(const QRectF& r) const {
    if (!darkBefore_) return true;
    const double k = inkScale_;
    const int x0 = static_cast<int>(std::floor(r.left() * k)), x1 = static_cast<int>(std::ceil(r.right() * k));
    const int y0 = static_cast<int>(std::floor(inkHeight_ - r.bottom() * k));
    const int y1 = static_cast<int>(std::ceil(inkHeight_ - r.top() * k));
    if (x0 < 0 || y0 < 0 || x1 > inkWidth_ || y1 > inkHeight_ || x0 >= x1 || y0 >= y1) return false;
    const auto columns = static_cast<std::size_t>(inkWidth_) + 1;
    const auto& dark = *darkBefore_;
    auto at = [&](int x, int y) { return static_cast<std::int64_t>(dark[y * columns + x]); };
    return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0) == 0;
}

void DocumentState::clearAnchor(double captionDrop, std::optional<double> stampAspect,
                                const std::optional<RenderedSignature>& drawn) {
    if (!anchorLine) return;
    const auto& now = signature;
    if (now.page != anchored_.page || now.place.x != anchored_.place.x || now.place.bottom != anchored_.place.bottom) {
        anchorLine.reset();
        noFreeSpace = false;
        return;
    }
    const auto page = static_cast<std::size_t>(now.page);
    const QSizeF size = page < pageSizes.size() ? pageSizes[page] : QSizeF(595, 842);
    const double W = size.width(), H = size.height();
    const bool stampMoved = stamp.page != stampAnchored_.page || !(stamp.place == stampAnchored_.place);
    const bool withStamp = stampAspect && *stampAspect > 0 && movesStamp_ && !stampMoved;
    // A size the user chose is kept; the default one may shrink to fit.
    std::vector<double> sizes{now.place.size};
    if (now.place.size == anchored_.place.size)
        sizes = {kDefaultSignature.size, kDefaultSignature.size * 0.8, kDefaultSignature.size * 0.65,
                 kDefaultSignature.size * 0.5};
    // The ink's width and its height above its line, in pad points.
    double padWidth = kTypicalInkWidth, padAbove = kTypicalInkWidth / kTypicalInkAspect;
    if (drawn && drawn->width > 0 && drawn->height > 0) {
        padWidth = drawn->width / kSignatureScale;
        padAbove = drawn->baseline * drawn->height / kSignatureScale;
        captionDrop = std::max(captionDrop, (1 - drawn->baseline) * drawn->height / kSignatureScale);
    }
    const QRectF& a = anchorBounds_;  // y upwards: top() is its lower edge
    enum class Side { above, right, below, left };
    for (auto side : {Side::above, Side::right, Side::below, Side::left}) {
        for (double share : sizes) {
            const double inkWidth = share * W * padWidth / kPadWidth;
            const double inkHeight = share * W * padAbove / kPadWidth;
            // An unfitted signature is drawn at the pad's scale: the whole pad would be `share` of W.
            const double drop = captionDrop * share * W / kPadWidth;
            const double stampWidth = withStamp ? kStampSize * W * share / kDefaultSignature.size : 0;
            const double stampHeight = withStamp ? stampWidth / *stampAspect : 0;
            const double width = inkWidth + (withStamp ? kStampGap + stampWidth : 0);
            double x = a.left(), line = a.top();
            switch (side) {
            case Side::above: line = a.bottom() + kAnchorGap + drop; break;
            case Side::right: x = a.right() + kBesideGap; break;
            case Side::below: line = a.top() - kAnchorGap - std::max(inkHeight, stampHeight); break;
            case Side::left: x = a.left() - kBesideGap - width; break;
            }
            const QRectF ink(x, line - drop, inkWidth, inkHeight + drop);
            const QRectF stampRect(x + inkWidth + kStampGap, line, stampWidth, stampHeight);
            if (!blank(ink.adjusted(-2, -2, 2, 2)) || (withStamp && !blank(stampRect.adjusted(-2, -2, 2, 2)))) continue;
            signature.place = {x / W, 1 - line / H, share};
            anchored_ = signature;
            if (withStamp) {
                stamp = {now.page, {stampRect.left() / W, 1 - line / H, kStampSize * share / kDefaultSignature.size}};
                stampAnchored_ = stamp;
            }
            noFreeSpace = false;
            return;
        }
    }
    // Nowhere free: on the anchor as before, its caption ending above the anchor text.
    signature.place.bottom =
        std::min(1.0, std::max(0.1, *anchorLine - captionDrop * now.place.size * W / kPadWidth / H));
    anchored_ = signature;
    noFreeSpace = darkBefore_ != nullptr;
}

std::vector<PlacedItem> placedItems(DocumentState& state, const std::optional<RenderedSignature>& signature,
                                    const QImage& stamp, bool addStamp) {
    std::vector<PlacedItem> items;
    PlacedItem ink;
    ink.id = "signature";
    ink.label = QCoreApplication::translate("DocumentSigningView", "Signature");
    ink.placed = &state.signature;
    const double size = state.signature.place.size;
    if (signature) {
        ink.image.loadFromData(reinterpret_cast<const uchar*>(signature->png.data()),
                               static_cast<int>(signature->png.size()), "PNG");
        ink.aspect = static_cast<double>(signature->width) / std::max(1, signature->height);
        ink.width = state.fitsBox ? size : (signature->width / kSignatureScale) * size / kPadWidth;
        ink.baseline = signature->baseline;
    } else {
        // An empty pad stands for a signature of a typical shape.
        ink.aspect = 2.6;
        ink.width = state.fitsBox ? size : size * 240 / kPadWidth;
        ink.baseline = 1.0;
    }
    items.push_back(std::move(ink));
    if (!stamp.isNull() && addStamp) {
        PlacedItem box;
        box.id = "stamp";
        box.image = stamp;
        box.aspect = static_cast<double>(stamp.width()) / std::max(1, stamp.height());
        box.width = state.stamp.place.size;
        box.baseline = 1.0;
        box.placed = &state.stamp;
        items.push_back(std::move(box));
    }
    return items;
}

}  // namespace inkwarden
