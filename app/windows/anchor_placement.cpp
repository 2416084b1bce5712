#include "windows/anchor_placement.hpp"

#include "windows/signature_ink.hpp"
#include "windows/signing_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace inkwarden {

namespace {

/// Points between the line signed on and what is put next to it, and between signature and stamp.
constexpr double kAnchorGap = 4;
constexpr double kBesideGap = 12;
constexpr double kStampGap = 8;
/// Nothing is put nearer the paper's edge than this, in points: most printers print nothing there.
constexpr double kPaperMargin = 12;
/// Points kept clear around everything that prints.
constexpr double kClearance = 2;
/// Sizes tried from the largest down to the smallest.
constexpr int kSizeSteps = 24;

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

/// One size of the ladder: the signature's share of the page's width and what prints at it.
struct Rung {
    double share;
    Shape shape;
};

/// From the usual size down: the signature no smaller than `sizes.smallest`, the stamp no smaller
/// than its share kLeastShrink.
std::vector<Rung> sizeLadder(const SignatureSizes& sizes, double pageWidth) {
    std::vector<Rung> ladder;
    for (int i = 0; i <= kSizeSteps; ++i) {
        const double f = 1 - (1 - kLeastShrink) * i / kSizeSteps;
        const double share = std::max(sizes.smallest, sizes.largest * f);
        // An unfitted signature is drawn at the pad's scale: the whole pad would be `share` of W.
        const double scale = share * pageWidth / kPadWidth;
        Shape shape{sizes.padWidth * scale, sizes.padAbove * scale, sizes.captionDrop * scale,
                    SignatureInk::kMargin * scale, SignatureInk::kLineWidth / 2 * scale};
        if (sizes.stampWidth > 0) {
            shape.stampWidth = sizes.stampWidth * f;
            shape.stampHeight = shape.stampWidth / sizes.stampAspect;
        }
        ladder.push_back({share, shape});
    }
    return ladder;
}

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

/// The places to look for a signature of shape `s`, in the order they are tried: above the line,
/// on its right, on its left, below the anchor text.
constexpr std::size_t kSides = 4;
std::array<Reach, kSides> reaches(const Shape& s, const AnchorSurroundings& around) {
    const QRectF& a = around.anchor;
    const SigningLine& line = around.line;
    const double W = around.page.width(), H = around.page.height();
    const QRectF paper(kPaperMargin, kPaperMargin, W - 2 * kPaperMargin, H - 2 * kPaperMargin);
    const double besideRight = std::max(line.right, a.right()) + kBesideGap;
    const double besideLeft = std::min(line.left, a.left()) - kBesideGap;
    // The height of the line and the anchor text, beside them.
    const double low = std::min(a.top(), line.top - 1), high = std::max(a.bottom(), line.top);
    const QRectF rightOfLine(besideRight - kBesideGap + kClearance, low, W, high - low);
    const QRectF leftOfLine(0, low, besideLeft + kBesideGap - kClearance, high - low);
    const double bottom = line.top + kAnchorGap + s.drop;  // the ink's line with the lowest print over the line
    const double level = line.top;                        // the ink's line on the line's height
    return {
        // Above the line, lined up with its left end, or as far over it as the anchor text is tall.
        Reach{paper, line.left, line.left, bottom, bottom + a.height(), {line.left, bottom}, true, std::nullopt},
        // Beside it, anywhere across, the line's height within the signature's.
        Reach{QRectF(QPointF(besideRight, paper.top()), paper.bottomRight()), besideRight, paper.right(),
              level - s.above, level + s.drop, {besideRight, level}, true, rightOfLine},
        Reach{QRectF(paper.topLeft(), QPointF(besideLeft, paper.bottom())), paper.left(), besideLeft - s.width,
              level - s.above, level + s.drop, {besideLeft - s.width, level}, false, leftOfLine},
        // Below the anchor text, at most its own height further down.
        Reach{paper, paper.left(), paper.right(), a.top() - kAnchorGap - s.above - (s.above + s.drop),
              a.top() - kAnchorGap - s.above, {line.left, a.top() - kAnchorGap - s.above}, true, std::nullopt},
    };
}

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

using Blank = std::function<bool(const QRectF&)>;

/// The search for one shape in one reach: where a spot is free.
class SpotSearch {
public:
    SpotSearch(const Shape& shape, const Reach& reach, const Blank& blank) : shape_(shape), reach_(reach), blank_(blank) {}

    /// The spot at `at`, when the signature, its stamp and the corridor to the line are free there.
    std::optional<Spot> at(QPointF at) const {
        if (!fits(shape_.ink(at))) return std::nullopt;
        std::optional<QRectF> stamp;
        if (shape_.stampWidth > 0) {
            stamp = stampBeside(at);
            if (!stamp) return std::nullopt;
        }
        if (!corridorClear(at)) return std::nullopt;
        return Spot{at, stamp.value_or(QRectF())};
    }

private:
    const Shape& shape_;
    const Reach& reach_;
    const Blank& blank_;

    bool fits(const QRectF& r) const {
        return reach_.lane.contains(r) && blank_(r.adjusted(-kClearance, -kClearance, kClearance, kClearance));
    }
    /// The first free place for the stamp: on its side first, its foot on the ink's line first.
    std::optional<QRectF> stampBeside(QPointF at) const {
        for (const bool right : {reach_.stampRight, !reach_.stampRight}) {
            // Beside the line the signature stands next to it, the stamp further off.
            if (right != reach_.stampRight && reach_.corridor) break;
            for (const bool footOnLine : {true, false}) {
                const QRectF stamp = shape_.stamp(at, right, footOnLine);
                if (fits(stamp)) return stamp;
            }
        }
        return std::nullopt;
    }
    /// Nothing is printed between the line's end and the signature beside it.
    bool corridorClear(QPointF at) const {
        if (!reach_.corridor) return true;
        QRectF between = *reach_.corridor;
        if (reach_.stampRight) between.setRight(shape_.ink(at).left() - kClearance);
        else between.setLeft(shape_.ink(at).right() + kClearance);
        return between.width() <= 0 || blank_(between);
    }
};

/// The free spot for `shape` within `reach` nearest its preferred point (the distance across
/// plus the distance up or down), looked for every `step` points; `blank` says where nothing is.
std::optional<Spot> nearestSpot(const Shape& shape, const Reach& reach, double step, const Blank& blank) {
    const SpotSearch search(shape, reach, blank);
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
            if (auto spot = search.at(QPointF(x, y))) {
                best = spot, bestCost = cost;
                break;
            }
        }
    }
    return best;
}

/// The largest size of `ladder` that fits on `side`, and where. The search is cut in half while a
/// size fits where the next larger one does not.
std::optional<std::pair<std::size_t, Spot>> largestFitting(const std::vector<Rung>& ladder, std::size_t side,
                                                           const AnchorSurroundings& around) {
    std::vector<std::optional<std::optional<Spot>>> found(ladder.size());
    const auto spot = [&](std::size_t i) -> const std::optional<Spot>& {
        if (!found[i]) found[i] = nearestSpot(ladder[i].shape, reaches(ladder[i].shape, around)[side], around.step, around.blank);
        return *found[i];
    };
    std::size_t fit = ladder.size() - 1;
    if (!spot(fit)) return std::nullopt;
    if (spot(0)) return std::pair{std::size_t{0}, *spot(0)};
    std::size_t misses = 0;
    while (fit - misses > 1) {
        const std::size_t middle = (misses + fit) / 2;
        (spot(middle) ? fit : misses) = middle;
    }
    return std::pair{fit, *spot(fit)};
}

}  // namespace

std::optional<LinePlacement> placeBesideLine(const SignatureSizes& sizes, const AnchorSurroundings& around) {
    const auto ladder = sizeLadder(sizes, around.page.width());
    for (std::size_t side = 0; side < kSides; ++side) {
        if (const auto fit = largestFitting(ladder, side, around))
            return LinePlacement{ladder[fit->first].share, fit->second.at, fit->second.stamp};
    }
    return std::nullopt;
}

}  // namespace inkwarden
