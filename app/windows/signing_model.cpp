#include "windows/signing_model.hpp"

#include "windows/signature_ink.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QPdfDocument>

#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <functional>

namespace inkwarden {

namespace {

constexpr Placement kDefaultSignature{0.12, 0.8, 0.42};
constexpr double kStampSize = 0.22;
/// An empty pad stands for a signature of this width in pad points, this wide for its height.
constexpr double kTypicalInkWidth = 240;
constexpr double kTypicalInkAspect = 2.6;
/// The smallest company text a signature is shrunk to, in points on the page.
constexpr double kLeastCaption = 6;
/// A rule is a run of print at least this many points long and at most `kThickestRule` thick.
constexpr double kShortestRule = 30;
constexpr double kThickestRule = 3;
/// A pixel darker than this is print.
constexpr int kPrinted = 200;
/// A lighter pixel, though no lighter than 255 - kFaintest, prints too where it is part of a thin
/// line: a band of at most kLineRows rows (a rule kThickestRule points thick, one more where it
/// falls across a pixel boundary) darker than the field it lies on, the darker of the rows just
/// above and below it, by at least kLineContrast over the band. That finds grey rules to about
/// 92 % grey on white and #CCC on a 7 % grey field, while an even tint, the edge of a shaded block
/// or the inside of a glyph does not qualify.
constexpr int kLineRows = 4;
constexpr int kLineContrast = 20;
constexpr int kFaintest = 10;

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

/// Pixel (x, y) of `page`, in grey, prints: it is dark, or part of a thin line.
bool prints(const QImage& page, int x, int y) {
    const auto darkness = [&](int row) { return row < 0 || row >= page.height() ? 0 : 255 - page.constScanLine(row)[x]; };
    const int dark = darkness(y);
    if (255 - dark < kPrinted) return true;
    if (dark < kFaintest) return false;
    // Each band of rows [first, last] holding row y, every row of it darker than the field on
    // either side of it.
    for (int first = y - kLineRows + 1; first <= y; ++first) {
        int band = 0, lightest = 255;
        for (int last = first; last < first + kLineRows; ++last) {
            band += darkness(last);
            lightest = std::min(lightest, darkness(last));
            if (lightest <= darkness(first - 1)) break;
            const int field = std::max(darkness(first - 1), darkness(last + 1));
            if (last >= y && lightest > field && band - (last - first + 1) * field >= kLineContrast) return true;
        }
    }
    return false;
}

/// The pixels that print in `page` (in grey), counted from its top-left corner: a summed-area
/// table one row and column larger than the picture.
std::shared_ptr<const std::vector<std::uint32_t>> printedBefore(const QImage& page) {
    const auto columns = static_cast<std::size_t>(page.width()) + 1;
    auto dark = std::make_shared<std::vector<std::uint32_t>>(columns * (page.height() + 1), 0);
    for (int y = 0; y < page.height(); ++y) {
        std::uint32_t row = 0;
        for (int x = 0; x < page.width(); ++x) {
            row += prints(page, x, y);
            (*dark)[(y + 1) * columns + x + 1] = (*dark)[y * columns + x + 1] + row;
        }
    }
    return dark;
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
            state.darkBefore_ = printedBefore(page);
        }
        const QRectF& a = state.anchorBounds_;
        state.line_ = {a.left(), a.right(), a.bottom()};
        if (const auto rule = state.ruleBy(a)) {
            state.line_ = {rule->left(), rule->right(), rule->bottom()};
            state.othersLines_ = state.otherLines(*rule);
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

std::int64_t DocumentState::darkIn(int x0, int y0, int x1, int y1) const {
    const auto columns = static_cast<std::size_t>(inkWidth_) + 1;
    const auto& dark = *darkBefore_;
    auto at = [&](int x, int y) { return static_cast<std::int64_t>(dark[y * columns + x]); };
    return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
}

bool DocumentState::blank(const QRectF& r) const {
    if (!darkBefore_) return true;
    const double k = inkScale_;
    const int x0 = static_cast<int>(std::floor(r.left() * k)), x1 = static_cast<int>(std::ceil(r.right() * k));
    const int y0 = static_cast<int>(std::floor(inkHeight_ - r.bottom() * k));
    const int y1 = static_cast<int>(std::ceil(inkHeight_ - r.top() * k));
    if (x0 < 0 || y0 < 0 || x1 > inkWidth_ || y1 > inkHeight_ || x0 >= x1 || y0 >= y1) return false;
    return darkIn(x0, y0, x1, y1) == 0;
}

bool DocumentState::printed(int x, int y) const {
    if (!darkBefore_ || x < 0 || y < 0 || x >= inkWidth_ || y >= inkHeight_) return false;
    return darkIn(x, y, x + 1, y + 1) != 0;
}

std::vector<std::pair<int, int>> DocumentState::runsIn(int y) const {
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < inkWidth_;) {
        if (!printed(x, y)) {
            ++x;
            continue;
        }
        // A pixel's gap, where glyphs of a typed line meet, does not end it.
        int end = x + 1;
        while (end < inkWidth_ && (printed(end, y) || printed(end + 1, y))) ++end;
        if ((end - x) / inkScale_ >= kShortestRule) runs.emplace_back(x, end);
        x = end;
    }
    return runs;
}

std::optional<QRectF> DocumentState::ruleBy(const QRectF& a) const {
    if (!darkBefore_) return std::nullopt;
    const double k = inkScale_, h = a.height();
    const auto row = [&](double y) { return static_cast<int>(std::floor(inkHeight_ - y * k)); };
    // The longest run in row `y` whose ends (in points) `wanted` accepts; empty when none.
    const auto longest = [&](int y, const std::function<bool(double, double)>& wanted) {
        std::pair<int, int> best{0, 0};
        for (const auto& run : runsIn(y)) {
            if (wanted(run.first / k, run.second / k) && run.second - run.first > best.second - best.first) best = run;
        }
        return best;
    };
    // The rule that the run found in row `y` belongs to: the rows next to it with a run as long
    // under it; none when that is too thick for a rule (one row more than its thickness where it
    // falls across a pixel boundary).
    const auto ruleAt = [&](int y, std::pair<int, int> run) -> std::optional<QRectF> {
        const auto under = [&](double left, double right) { return left <= run.first / k + 1 && right >= run.second / k - 1; };
        int top = y, bottom = y;
        while (top > 0 && longest(top - 1, under).second > 0) --top;
        while (bottom + 1 < inkHeight_ && longest(bottom + 1, under).second > 0) ++bottom;
        if (bottom - top > kThickestRule * k) return std::nullopt;
        return QRectF(run.first / k, (inkHeight_ - bottom - 1) / k, (run.second - run.first) / k, (bottom - top + 1) / k);
    };
    // Drawn over the text the signature is for ("Signature of the tenant" under its line): the
    // nearest such rule within twice the text's height.
    for (int y = std::max(0, row(a.bottom()) - 1); y >= std::max(0, row(a.bottom() + 2 * h)); --y) {
        const auto run = longest(y, [&](double left, double right) { return left < a.right() && right > a.left(); });
        if (run.second > 0) return ruleAt(y, run);
    }
    // Running on from it, about its baseline ("Signature: ______").
    for (int y = std::max(0, row(a.top() + h / 2)); y <= std::min(inkHeight_ - 1, row(a.top() - h / 3)); ++y) {
        const auto run = longest(y, [&](double left, double) { return left > a.right() - 2 && left < a.right() + 2 * h; });
        if (run.second > 0) return ruleAt(y, run);
    }
    return std::nullopt;
}

std::vector<QRectF> DocumentState::otherLines(const QRectF& rule) const {
    std::vector<QRectF> columns;
    const double k = inkScale_;
    const int first = static_cast<int>(std::floor(inkHeight_ - rule.bottom() * k));
    const int last = static_cast<int>(std::ceil(inkHeight_ - rule.top() * k)) - 1;
    for (int y = std::max(0, first); y <= std::min(inkHeight_ - 1, last); ++y) {
        for (const auto& [left, right] : runsIn(y)) {
            const QRectF column(left / k, 0, (right - left) / k, inkHeight_ / k);
            if (right / k < rule.left() - 1 || left / k > rule.right() + 1) columns.push_back(column);
        }
    }
    return columns;
}

bool DocumentState::signatureMoved() const {
    const auto& now = signature;
    return now.page != anchored_.page || now.place.x != anchored_.place.x || now.place.bottom != anchored_.place.bottom;
}

SignatureSizes DocumentState::sizesToTry(double captionDrop, std::optional<double> stampAspect,
                                         const std::optional<RenderedSignature>& drawn, double W) const {
    SignatureSizes sizes;
    // A size the user chose is kept. Otherwise the signature starts at its usual size and may
    // shrink, a captioned one never so far that its company text prints under kLeastCaption.
    const double readable = captionDrop > 0 ? kLeastCaption * kPadWidth / (SignatureInk::kCaptionSize * W) : 0;
    const bool chosen = signature.place.size != anchored_.place.size;
    sizes.largest = chosen ? signature.place.size : std::max(kDefaultSignature.size, readable);
    sizes.smallest = chosen ? sizes.largest : std::max(kDefaultSignature.size * kLeastShrink, readable);
    // The image's width and its height above the ink's line, in pad points. Its margins print
    // nothing; below the line only the company text does.
    sizes.padWidth = kTypicalInkWidth, sizes.padAbove = kTypicalInkWidth / kTypicalInkAspect;
    if (drawn && drawn->width > 0 && drawn->height > 0) {
        sizes.padWidth = drawn->width / kSignatureScale;
        sizes.padAbove = drawn->baseline * drawn->height / kSignatureScale;
    }
    sizes.captionDrop = captionDrop;
    // The stamp goes with the signature until the user moves it.
    const bool stampMoved = stamp.page != stampAnchored_.page || !(stamp.place == stampAnchored_.place);
    if (stampAspect && *stampAspect > 0 && movesStamp_ && !stampMoved) {
        sizes.stampWidth = kStampSize * W;
        sizes.stampAspect = *stampAspect;
    }
    return sizes;
}

void DocumentState::placeBySigningLine(double captionDrop, std::optional<double> stampAspect,
                                       const std::optional<RenderedSignature>& drawn) {
    if (!anchorLine) return;
    if (signatureMoved()) {
        anchorLine.reset();
        noFreeSpace = false;
        return;
    }
    const auto page = static_cast<std::size_t>(signature.page);
    const QSizeF size = page < pageSizes.size() ? pageSizes[page] : QSizeF(595, 842);
    const double W = size.width(), H = size.height();
    const SignatureSizes sizes = sizesToTry(captionDrop, stampAspect, drawn, W);
    // Nothing goes over another signer's line beside this one (or the date's), whatever its height.
    const auto blankHere = [this](const QRectF& r) {
        return blank(r) && std::none_of(othersLines_.begin(), othersLines_.end(),
                                        [&](const QRectF& column) { return column.intersects(r); });
    };
    // Two points, or a pixel of the picture where that is larger.
    const AnchorSurroundings around{size, anchorBounds_, line_, std::max(2.0, 1 / inkScale_), blankHere};
    if (const auto placed = placeBesideLine(sizes, around)) {
        signature.place = {placed->at.x() / W, 1 - placed->at.y() / H, placed->share};
        anchored_ = signature;
        if (sizes.stampWidth > 0) {
            stamp = {signature.page, {placed->stamp.left() / W, 1 - placed->stamp.top() / H, placed->stamp.width() / W}};
            stampAnchored_ = stamp;
        }
        noFreeSpace = false;
        return;
    }
    standOnAnchorText(sizes.largest, captionDrop, W, H);
}

void DocumentState::standOnAnchorText(double size, double captionDrop, double W, double H) {
    // On the anchor as before, at its usual size, its caption ending above the anchor text.
    signature.place.size = size;
    signature.place.bottom = std::min(1.0, std::max(0.1, *anchorLine - captionDrop * size * W / kPadWidth / H));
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
