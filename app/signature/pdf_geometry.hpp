#pragma once

#include <optional>

#include <QRectF>
#include <QSizeF>
#include <QTransform>

class QPDFPageObjectHelper;

namespace inkwarden {

/// Where a PDF page stands: its media box and the part of it that is shown (the crop box within
/// the media box, as viewers show it), both in the page's own space, its rotation (clockwise,
/// normalised to 0, 90, 180 or 270) and its user unit.
struct PageGeometry {
    QRectF mediaBox;
    QRectF shownBox;
    int rotation = 0;
    double userUnit = 1;

    /// W × H of the page as displayed: the shown box, its sides swapped for 90 and 270 degrees.
    QSizeF displayedSize() const;

    /// Maps the page's own space onto the page as displayed: origin at the lower-left corner of
    /// the shown box as displayed,
    /// y growing upwards, the rotation applied.
    QTransform toDisplayed() const;

    /// The geometry of `page` with inherited attributes; none when its media box is no rectangle
    /// of positive size. A crop box that is missing, damaged or outside the media box shows the
    /// whole media box.
    static std::optional<PageGeometry> of(QPDFPageObjectHelper& page);
};

}  // namespace inkwarden
