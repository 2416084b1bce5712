#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>
#include <QRectF>

class QPDF;

namespace inkwarden {

/// The document the user had, with images drawn on its pages: pages, boxes, rotation, text,
/// links, notes, outline, labels, metadata and restrictions stay as they were; form fields and
/// the other annotations are drawn into the page content as they look.
class SignedPDF {
public:
    SignedPDF() = delete;

    struct Overlay {
        /// Counted from 0.
        int page = 0;
        /// Drawn with its own transparency.
        QImage image;
        /// Where the image is stretched to, in points of the page as displayed (its crop box,
        /// turned by its rotation), origin at its lower-left corner, y upwards.
        QRectF rect;
    };

    /// The signed PDF: every page of `source` in order, each with its overlays drawn over it in
    /// list order; overlays for no page are ignored. None when the source cannot be read or any
    /// one page cannot be drawn: a page is never left out, which would shift the pages after it.
    /// Throws WorkStopped when the work that writes it is given up.
    static std::optional<std::string> write(std::string_view source, const std::vector<Overlay>& overlays);

    /// Draws the form fields and annotations of `pdf`, read from `source`, into its pages as
    /// `write` does, so that a renderer that draws only page content and annotations shows what
    /// will be signed. Like `write`, lets go of each annotation nothing else refers to once it is
    /// drawn, so that a page of many annotations is never held whole.
    static void drawAnnotations(QPDF& pdf, std::string_view source);
};

}  // namespace inkwarden
