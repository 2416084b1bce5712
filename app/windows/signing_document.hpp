#pragma once

#include "signature/pdf_geometry.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QBuffer;
class QPdfDocument;

namespace inkwarden {

/// A document opened for signing: the PDF the signed copy is written from, the geometry of its
/// pages, and a copy for drawing and text search whose pages are cropped to the boxes they show
/// (the pages are measured by those boxes everywhere) and whose fields and annotations are drawn as the signed copy draws them.
///
/// `open` may run on any thread (it is slow for big documents, so the tools run it on a worker);
/// the opened document is then used on the main thread only.
class SigningDocument {
public:
    /// The page size used for a page whose geometry cannot be read.
    static constexpr QSizeF kFallbackPageSize{595, 842};
    /// The most pages a document may have.
    static constexpr int kMaxPages = 5000;
    /// The most bytes any one part of a document may unpack to.
    static constexpr std::uint64_t kMaxUnpackedBytes = 256ull << 20;

    /// Opens a PDF, or an image as a one-page PDF of the image's physical size, and throws
    /// ToolErrors the AI client can act on: a password-protected PDF, a PDF damaged or cut short,
    /// anything that is neither a PDF nor an image, and, checked before the renderer sees it, a PDF whose page
    /// tree loops, with more than `kMaxPages` pages or with a part that unpacks to more than
    /// `kMaxUnpackedBytes`. `name` is the document's name in those texts. Holds about twice the
    /// document's size: the bytes themselves and the copy to draw.
    static std::shared_ptr<SigningDocument> open(std::string bytes, const std::string& name = {});

    /// The document in `bytes` as `open` takes it (a PDF as it is, an image made into a one-page
    /// PDF), once the checks that cost little beside opening it passed: what kind of file it is,
    /// and whether it can be read at all (a password, damaged or cut short), judged from its
    /// cross-reference table and its trailer. Throws the ToolErrors of `open` for these. What
    /// needs the document's objects read (its pages, how many, a loop among them, a part that
    /// unpacks to too much) is found by `open` alone: a page of many annotations takes long to
    /// read. Any thread; an image is decoded here.
    static std::string screened(std::string bytes, const std::string& name = {});

    ~SigningDocument();
    SigningDocument(const SigningDocument&) = delete;
    SigningDocument& operator=(const SigningDocument&) = delete;

    /// The PDF bytes (an image already made into a PDF).
    const std::string& pdf() const noexcept { return pdf_; }

    int pageCount() const noexcept { return static_cast<int>(pages_.size()); }

    /// None for an index outside the document or a page whose geometry cannot be read.
    std::optional<PageGeometry> page(int index) const;

    /// W × H of every page as displayed, in page order (595 × 842 for an unreadable page).
    std::vector<QSizeF> pageSizes() const;

    /// The copy to draw and search, owned by the document.
    QPdfDocument& display() const noexcept { return *display_; }

    /// The first match of `text`, case-insensitive, on the page `preferred` (counted from 0)
    /// when it has one, else on the earliest page: the page and the match's bounds in that
    /// page's own PDF space.
    std::optional<std::pair<int, QRectF>> find(const QString& text, int preferred) const;

private:
    SigningDocument() = default;

    std::string pdf_;
    std::vector<std::optional<PageGeometry>> pages_;
    // QtPdf reads from the buffer for as long as the copy lives, so it goes first.
    QByteArray displayData_;
    std::unique_ptr<QBuffer> displayBytes_;
    std::unique_ptr<QPdfDocument> display_;
};

}  // namespace inkwarden
