#pragma once

#include <functional>
#include <optional>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace inkwarden {

/// The line signed on, in points of the page as displayed, y upwards: a rule's or the anchor
/// text's left and right ends, and its top, which the signature stands above.
struct SigningLine {
    double left = 0, right = 0, top = 0;
};

/// A signature without company text, and a stamp, shrink to this share of their usual size at most.
inline constexpr double kLeastShrink = 0.5;

/// The sizes a signature placed by its line may take, and what it is made of.
struct SignatureSizes {
    /// The signature's size as a share of the page's width: tried from `largest` down to `smallest`.
    double largest = 0, smallest = 0;
    /// The image's width and its height above the ink's line, and how far the caption reaches
    /// below that line, 0 without one; in pad points.
    double padWidth = 0, padAbove = 0, captionDrop = 0;
    /// The stamp's usual width in points, 0 without a stamp, and its width / height.
    double stampWidth = 0, stampAspect = 1;
};

/// What lies around the anchor text on its page, in points of the page as displayed, y upwards.
struct AnchorSurroundings {
    QSizeF page;
    QRectF anchor;
    SigningLine line;
    /// Points between the spots tried.
    double step = 2;
    /// Nothing is printed in the rectangle, which lies on the page, and no other party's line
    /// crosses it.
    std::function<bool(const QRectF&)> blank;
};

/// Where a signature placed by its line goes.
struct LinePlacement {
    /// The signature's size as a share of the page's width.
    double share = 0;
    /// The image's left edge and the ink's line, in points y upwards.
    QPointF at;
    /// The stamp, in points y upwards; empty without one.
    QRectF stamp;
};

/// Puts the signature, its caption and the stamp into free space by `around.line`, nothing within
/// 12 points of the paper's edge: above the line; else beside it at its height (right, then left)
/// with nothing printed between; else just below the anchor text. On each side in turn it takes
/// the largest size that fits there, the stamp shrinking with the signature. Nothing when no side
/// has room even at the smallest size.
std::optional<LinePlacement> placeBesideLine(const SignatureSizes& sizes, const AnchorSurroundings& around);

}  // namespace inkwarden
