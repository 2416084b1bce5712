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
/// Points between the line signed on and what is put next to it, and between signature and stamp.
constexpr double kAnchorGap = 4;
constexpr double kBesideGap = 12;
constexpr double kStampGap = 8;
/// Nothing is put nearer the paper's edge than this, in points: most printers print nothing there.
constexpr double kPaperMargin = 12;
/// Points kept clear around everything that prints.
constexpr double kClearance = 2;
/// The smallest company text a signature is shrunk to, in points on the page.
constexpr double kLeastCaption = 6;
/// A signature without company text, and a stamp, shrink to this share of their usual size at most.
constexpr double kLeastShrink = 0.5;
/// A rule is a run of print at least this many points long and at most `kThickestRule` thick.
constexpr double kShortestRule = 30;
constexpr double kThickestRule = 3;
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
    // under it; none when that is too thick for a rule.
    const auto ruleAt = [&](int y, std::pair<int, int> run) -> std::optional<QRectF> {
        const auto under = [&](double left, double right) { return left <= run.first / k + 1 && right >= run.second / k - 1; };
        int top = y, bottom = y;
        while (top > 0 && longest(top - 1, under).second > 0) --top;
        while (bottom + 1 < inkHeight_ && longest(bottom + 1, under).second > 0) ++bottom;
        if ((bottom - top + 1) / k > kThickestRule) return std::nullopt;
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

namespace {

/// A signature, its caption and the stamp beside it at one size, in points of the page.
struct Shape {
    /// The signature image's width and its height above the ink's line.
    double width = 0, above = 0;
    /// How far the caption reaches below the ink's line; the image's blank margin; half the pen.
    double drop = 0, margin = 0, pen = 0;
    /// The stamp's size; 0 without one.
    double stampWidth = 0, stampHeight = 0;

    /// What prints when the image's left edge and the ink's line meet at `at` (y upwards): the
    /// ink and its caption.
    QRectF ink(QPointF at) const {
        const double low = std::max(drop, pen);
        return {at.x() + margin - pen, at.y() - low, width - 2 * (margin - pen), above - margin + pen + low};
    }
    /// The stamp beside the signature at `at`: on its right or its left, its foot on the ink's
    /// line or level with the caption's foot.
    QRectF stamp(QPointF at, bool right, bool footOnLine) const {
        const double x = right ? at.x() + width + kStampGap : at.x() - kStampGap - stampWidth;
        return {x, footOnLine ? at.y() : at.y() - drop, stampWidth, stampHeight};
    }
};

/// Where a search may put things: everything printed lies within `lane` (y upwards), and the
/// search looks for the ink's line at x in [x0, x1] and y in [y0, y1], nearest `preferred` first.
struct Reach {
    QRectF lane;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    QPointF preferred;
    /// The side the stamp goes on first.
    bool stampRight = true;
    /// Beside the line: from where the line ends (`corridor.left()` on the right, where the stamp
    /// goes, else its `right()`) to the signature, nothing is printed within `corridor`'s height,
    /// so it reads as the line's own; the stamp goes on the signature's far side only.
    std::optional<QRectF> corridor;
};

/// Where a search put the signature (the image's left edge and the ink's line) and the stamp.
struct Spot {
    QPointF at;
    QRectF stamp;
};

/// Values from `low` to `high` by `step`, nearest `wanted` first.
std::vector<double> nearestFirst(double low, double high, double wanted, double step) {
    std::vector<double> values;
    if (!(low <= high)) return values;
    const double from = std::clamp(wanted, low, high);
    values.push_back(from);
    for (double d = step;; d += step) {
        const bool down = from - d >= low, up = from + d <= high;
        if (!down && !up) break;
        if (down) values.push_back(from - d);
        if (up) values.push_back(from + d);
    }
    return values;
}

/// The free spot for `shape` within `reach` nearest its preferred point (the distance across
/// plus the distance up or down), looked for every `step` points; `blank` says where nothing is.
template <typename Blank>
std::optional<Spot> nearestSpot(const Shape& shape, const Reach& reach, double step, const Blank& blank) {
    const bool withStamp = shape.stampWidth > 0;
    const auto fits = [&](const QRectF& r) {
        return reach.lane.contains(r) && blank(r.adjusted(-kClearance, -kClearance, kClearance, kClearance));
    };
    const auto xs = nearestFirst(reach.x0, reach.x1, reach.preferred.x(), step);
    const auto ys = nearestFirst(reach.y0, reach.y1, reach.preferred.y(), step);
    std::optional<Spot> best;
    double bestCost = std::numeric_limits<double>::infinity();
    for (double y : ys) {
        const double dy = std::abs(y - reach.preferred.y());
        if (dy >= bestCost) break;
        for (double x : xs) {
            const double cost = dy + std::abs(x - reach.preferred.x());
            if (cost >= bestCost) break;
            const QPointF at(x, y);
            if (!fits(shape.ink(at))) continue;
            std::optional<QRectF> stamp;
            for (const bool right : {reach.stampRight, !reach.stampRight}) {
                // Beside the line the signature stands next to it, the stamp further off.
                if (right != reach.stampRight && reach.corridor) break;
                for (const bool footOnLine : {true, false}) {
                    if (withStamp && !stamp && fits(shape.stamp(at, right, footOnLine)))
                        stamp = shape.stamp(at, right, footOnLine);
                }
            }
            if (withStamp && !stamp) continue;
            if (reach.corridor) {
                QRectF between = *reach.corridor;
                if (reach.stampRight) between.setRight(shape.ink(at).left() - kClearance);
                else between.setLeft(shape.ink(at).right() + kClearance);
                if (between.width() > 0 && !blank(between)) continue;
            }
            best = Spot{at, stamp.value_or(QRectF())}, bestCost = cost;
            break;
        }
    }
    return best;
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
    // From the usual size down: the signature no smaller than `smallest`, the stamp no smaller
    // than its share kLeastShrink.
    constexpr int kSteps = 24;
    struct Size {
        double share;
        Shape shape;
    };
    std::vector<Size> sizes;
    for (int i = 0; i <= kSteps; ++i) {
        const double f = 1 - (1 - kLeastShrink) * i / kSteps;
        const double share = std::max(smallest, largest * f);
        // An unfitted signature is drawn at the pad's scale: the whole pad would be `share` of W.
        const double scale = share * W / kPadWidth;
        Shape shape{padWidth * scale, padAbove * scale, captionDrop * scale, SignatureInk::kMargin * scale,
                    SignatureInk::kLineWidth / 2 * scale};
        if (withStamp) {
            shape.stampWidth = kStampSize * W * f;
            shape.stampHeight = shape.stampWidth / *stampAspect;
        }
        sizes.push_back({share, shape});
    }

    const QRectF& a = anchorBounds_;
    const SigningLine& line = line_;
    const QRectF paper(kPaperMargin, kPaperMargin, W - 2 * kPaperMargin, H - 2 * kPaperMargin);
    // Two points, or a pixel of the picture where that is larger.
    const double step = std::max(2.0, 1 / inkScale_);
    const double besideRight = std::max(line.right, a.right()) + kBesideGap;
    const double besideLeft = std::min(line.left, a.left()) - kBesideGap;
    // The height of the line and the anchor text, beside them.
    const double low = std::min(a.top(), line.top - 1), high = std::max(a.bottom(), line.top);
    const QRectF rightOfLine(besideRight - kBesideGap + kClearance, low, W, high - low);
    const QRectF leftOfLine(0, low, besideLeft + kBesideGap - kClearance, high - low);
    // The places to look, in the order they are tried, for one size.
    const auto reaches = [&](const Shape& s) {
        const double bottom = line.top + kAnchorGap + s.drop;  // the ink's line with the lowest print over the line
        const double level = line.top;                        // the ink's line on the line's height
        return std::array<Reach, 4>{
            // Above the line, lined up with its left end, or as far over it as the anchor text is tall.
            Reach{paper, line.left, line.left, bottom, bottom + a.height(), {line.left, bottom}, true},
            // Beside it, anywhere across, the line's height within the signature's.
            Reach{QRectF(QPointF(besideRight, paper.top()), paper.bottomRight()), besideRight, paper.right(),
                  level - s.above, level + s.drop, {besideRight, level}, true, rightOfLine},
            Reach{QRectF(paper.topLeft(), QPointF(besideLeft, paper.bottom())), paper.left(), besideLeft - s.width,
                  level - s.above, level + s.drop, {besideLeft - s.width, level}, false, leftOfLine},
            // Below the anchor text, at most its own height further down.
            Reach{paper, paper.left(), paper.right(), a.top() - kAnchorGap - s.above - (s.above + s.drop),
                  a.top() - kAnchorGap - s.above, {line.left, a.top() - kAnchorGap - s.above}, true},
        };
    };
    // Nothing goes over another signer's line beside this one (or the date's), whatever its height.
    const auto blankHere = [this](const QRectF& r) {
        return blank(r) && std::none_of(othersLines_.begin(), othersLines_.end(),
                                        [&](const QRectF& column) { return column.intersects(r); });
    };
    for (std::size_t side = 0; side < 4; ++side) {
        // The largest size that fits on this side: the search is cut in half while a size fits
        // where the next larger one does not.
        std::vector<std::optional<std::optional<Spot>>> found(sizes.size());
        const auto spot = [&](std::size_t i) -> const std::optional<Spot>& {
            if (!found[i]) found[i] = nearestSpot(sizes[i].shape, reaches(sizes[i].shape)[side], step, blankHere);
            return *found[i];
        };
        std::size_t fit = sizes.size() - 1;
        if (!spot(fit)) continue;
        if (spot(0)) {
            fit = 0;
        } else {
            std::size_t misses = 0;
            while (fit - misses > 1) {
                const std::size_t middle = (misses + fit) / 2;
                (spot(middle) ? fit : misses) = middle;
            }
        }
        const Spot& at = *spot(fit);
        signature.place = {at.at.x() / W, 1 - at.at.y() / H, sizes[fit].share};
        anchored_ = signature;
        if (withStamp) {
            stamp = {now.page, {at.stamp.left() / W, 1 - at.stamp.top() / H, sizes[fit].shape.stampWidth / W}};
            stampAnchored_ = stamp;
        }
        noFreeSpace = false;
        return;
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
