/*
 * Reads a PDF page's geometry in `of`: the shown box (crop box clipped to the media box, else the
 * media box), its rotation in quarter turns and its user unit. `displayedSize` and `toDisplayed`
 * turn that box and rotation into the upright space a viewer shows.
 */
#include "signature/pdf_geometry.hpp"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>

namespace inkwarden {

QSizeF PageGeometry::displayedSize() const {
    const auto size = shownBox.size();
    return rotation % 180 == 0 ? size : size.transposed();
}

QTransform PageGeometry::toDisplayed() const {
    const double left = shownBox.left(), bottom = shownBox.top();  // top() is the smaller y
    const double w = shownBox.width(), h = shownBox.height();
    switch (rotation) {
    // Each case maps the shown box onto the rectangle of displayedSize; for a 600×800 box at the
    // origin turned 90, (600,0) goes to (0,0) and (0,800) to (800,600).
    case 90: return QTransform(0, -1, 1, 0, -bottom, left + w);
    case 180: return QTransform(-1, 0, 0, -1, left + w, bottom + h);
    case 270: return QTransform(0, 1, -1, 0, bottom + h, -left);
    default: return QTransform(1, 0, 0, 1, -left, -bottom);
    }
}

namespace {

/// A box of positive, finite size; corners may come in any order.
std::optional<QRectF> boxOf(QPDFObjectHandle box) {
    if (!box.isRectangle()) return std::nullopt;
    auto r = box.getArrayAsRectangle();
    const QRectF rect(QPointF(std::min(r.llx, r.urx), std::min(r.lly, r.ury)),
                      QPointF(std::max(r.llx, r.urx), std::max(r.lly, r.ury)));
    // The negated test also refuses a NaN width or height.
    if (!(rect.width() > 0 && rect.height() > 0) || !std::isfinite(rect.width()) || !std::isfinite(rect.height()))
        return std::nullopt;
    return rect;
}

}  // namespace

std::optional<PageGeometry> PageGeometry::of(QPDFPageObjectHelper& page) {
    auto media = boxOf(page.getMediaBox());
    if (!media) return std::nullopt;
    PageGeometry geometry;
    geometry.mediaBox = *media;
    geometry.shownBox = *media;
    if (auto crop = boxOf(page.getAttribute("/CropBox", false))) {
        const auto shown = crop->intersected(*media);
        // A crop box wholly outside the media box leaves an empty intersection, so the media box
        // stays shown.
        if (shown.width() > 0 && shown.height() > 0) geometry.shownBox = shown;
    }

    auto rotate = page.getAttribute("/Rotate", false);
    if (rotate.isNumber()) {
        const double degrees = rotate.getNumericValue();
        // As viewers read it: whole quarter turns, negative ones counted backwards.
        if (std::isfinite(degrees) && std::abs(degrees) < 1e9) {
            // Truncates toward zero, then folds into 0..270: -90 gives 270, 450 gives 90, 100
            // gives 90.
            const long quarters = static_cast<long>(degrees) / 90;
            geometry.rotation = static_cast<int>(((quarters % 4) + 4) % 4) * 90;
        }
    }
    auto unit = page.getObjectHandle().getKey("/UserUnit");
    if (unit.isNumber()) {
        const double value = unit.getNumericValue();
        // A zero, negative or non-finite /UserUnit keeps the default.
        if (std::isfinite(value) && value > 0) geometry.userUnit = value;
    }
    return geometry;
}

}  // namespace inkwarden
