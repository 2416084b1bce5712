#include "windows/signing_model.hpp"

#include "windows/signature_ink.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QPdfDocument>

#include <algorithm>
#include <cmath>
#include <functional>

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
/// The smallest company text a signature is shrunk to, in points on the page.
constexpr double kLeastCaption = 6;
/// A signature without company text shrinks to this share of its usual size at most.
constexpr double kLeastShrink = 0.5;
/// Steps, each a twelfth of the anchor text's height, by which a signature may stand further off
/// its anchor text than the usual gap.
constexpr int kSlideSteps = 12;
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

namespace {

/// The sides of the anchor text a signature may stand on, in the order they are tried.
enum class Side { above, right, left, below };

/// Shares of the page's width to try for a signature, largest first: every step between the
/// two, so that it shrinks only as far as the space needs.
std::vector<double> sharesFrom(double largest, double smallest) {
    constexpr int kSteps = 24;
    std::vector<double> shares{largest};
    if (smallest >= largest) return shares;
    const double step = (largest - smallest) / kSteps;
    for (int i = 1; i < kSteps; ++i) shares.push_back(largest - i * step);
    shares.push_back(smallest);
    return shares;
}

/// A signature, its caption and the stamp beside it at one size, in points of the page.
struct Shape {
    /// The signature image's width and its height above the ink's line.
    double width = 0, above = 0;
    /// How far the caption reaches below the ink's line; the image's blank margin.
    double drop = 0, margin = 0;
    /// The stamp's size; 0 without one.
    double stampWidth = 0, stampHeight = 0;

    /// What prints when the ink's line starts at `at` (y upwards): the ink and its caption.
    QRectF ink(QPointF at) const { return {at.x() + margin, at.y() - drop, width - 2 * margin, above - margin + drop}; }
    QRectF stamp(QPointF at) const { return {at.x() + width + kStampGap, at.y(), stampWidth, stampHeight}; }
};

/// The first spot on `side` of the anchor text `a` where `blank` holds for everything `shape`
/// prints, 2 points around it included: next to the text, or up to `kSlideSteps` steps of `step`
/// further off it (over a rule drawn there).
std::optional<QPointF> freeSpot(Side side, const QRectF& a, const Shape& shape, double step,
                                const std::function<bool(const QRectF&)>& blank) {
    const bool withStamp = shape.stampWidth > 0;
    const double width = shape.width + (withStamp ? kStampGap + shape.stampWidth : 0);
    // y upwards: a.top() is the text's lower edge. Above it, the lowest print stands 4 points
    // over the text, as a plain signature's ink does; what hangs below the ink lifts it.
    QPointF at(a.left(), a.top()), away;
    switch (side) {
    case Side::above: at.ry() = a.bottom() + kAnchorGap + shape.drop, away = {0, step}; break;
    case Side::right: at.rx() = a.right() + kBesideGap, away = {step, 0}; break;
    case Side::left: at.rx() = a.left() - kBesideGap - width, away = {-step, 0}; break;
    case Side::below:
        at.ry() = a.top() - kAnchorGap - std::max(shape.above - shape.margin, shape.stampHeight), away = {0, -step};
        break;
    }
    constexpr double kClearance = 2;
    const auto clear = [&](const QRectF& r) { return blank(r.adjusted(-kClearance, -kClearance, kClearance, kClearance)); };
    for (int slide = 0; slide <= kSlideSteps; ++slide, at += away) {
        if (clear(shape.ink(at)) && (!withStamp || clear(shape.stamp(at)))) return at;
    }
    return std::nullopt;
}

}  // namespace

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
    // A size the user chose is kept. Otherwise the signature starts at its usual size and may
    // shrink, a captioned one never so far that its company text prints under kLeastCaption.
    const double readable = captionDrop > 0 ? kLeastCaption * kPadWidth / (SignatureInk::kCaptionSize * W) : 0;
    const bool chosen = now.place.size != anchored_.place.size;
    const double largest = chosen ? now.place.size : std::max(kDefaultSignature.size, readable);
    const double smallest = chosen ? largest : std::max(kDefaultSignature.size * kLeastShrink, readable);
    // The image's width and its height above the ink's line, in pad points. Its margins print
    // nothing; below the line only the company text does.
    double padWidth = kTypicalInkWidth, padAbove = kTypicalInkWidth / kTypicalInkAspect;
    if (drawn && drawn->width > 0 && drawn->height > 0) {
        padWidth = drawn->width / kSignatureScale;
        padAbove = drawn->baseline * drawn->height / kSignatureScale;
    }
    const QRectF& a = anchorBounds_;
    const double step = std::max(0.5, a.height() / kSlideSteps);
    const auto blankHere = [this](const QRectF& r) { return blank(r); };
    for (auto side : {Side::above, Side::right, Side::left, Side::below}) {
        for (double share : sharesFrom(largest, smallest)) {
            // An unfitted signature is drawn at the pad's scale: the whole pad would be `share` of W.
            const double scale = share * W / kPadWidth;
            Shape shape{padWidth * scale, padAbove * scale, captionDrop * scale, SignatureInk::kMargin * scale};
            if (withStamp) {
                shape.stampWidth = kStampSize * W * share / kDefaultSignature.size;
                shape.stampHeight = shape.stampWidth / *stampAspect;
            }
            const auto at = freeSpot(side, a, shape, step, blankHere);
            if (!at) continue;
            signature.place = {at->x() / W, 1 - at->y() / H, share};
            anchored_ = signature;
            if (withStamp) {
                stamp = {now.page, {shape.stamp(*at).left() / W, 1 - at->y() / H, shape.stampWidth / W}};
                stampAnchored_ = stamp;
            }
            noFreeSpace = false;
            return;
        }
    }
    // Nowhere free: on the anchor as before, at its usual size, its caption ending above the
    // anchor text.
    signature.place.size = largest;
    signature.place.bottom = std::min(1.0, std::max(0.1, *anchorLine - captionDrop * largest * W / kPadWidth / H));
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
