#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QImage;
class QPdfDocument;

namespace inkwarden {

class DocumentPagesView;

/// Whether `bytes` are meant as a PDF: readers accept the header anywhere in the first kilobyte.
bool looksLikePdf(std::string_view bytes);

/// A document the user should see while signing: a PDF, or an image made into a one-page PDF,
/// opened on a page. Copies share the opened document. Main thread only, but for `pdfOf`.
class DocumentPreview {
public:
    static constexpr const char* kLockedText =
        "This PDF is password-protected, so Inkwarden can't show or sign it. Ask the user for a copy without the "
        "password.";
    static constexpr const char* kUnreadableText =
        "Inkwarden can only show PDFs and images. Convert the document to PDF, or leave out document_path.";

    /// For a PDF that cannot be opened (damaged, or cut short in a transfer); `name` or "this PDF".
    static std::string damagedText(const std::string& name = {});
    static constexpr const char* kCutShortImageText =
        "Inkwarden can't open this image: the file is cut short. Ask the user for a complete copy.";

    /// The document in `data` as the PDF the preview opens: a PDF as it is, an image made into a
    /// one-page PDF. Decoding an image is slow, so this runs on a worker. Throws ToolError with
    /// `kUnreadableText` for bytes that are neither, and with the image's size for an image over
    /// the pixel limit. Any thread.
    static std::string pdfOf(std::string data);

    /// Opens `pdf` (what `pdfOf` gave) on `page` (counted from 1; none or below 2 is the first
    /// page, past the end the last). Throws ToolError with `kLockedText` for a PDF that needs a
    /// password to open, and with `damagedText` for one without pages (`kUnreadableText` for
    /// bytes that are no PDF at all).
    DocumentPreview(std::string pdf, std::optional<std::int64_t> page);

    /// The opened document, shared with what draws it; it has at least one page and is never
    /// locked. It keeps the bytes it reads alive.
    std::shared_ptr<QPdfDocument> document() const;
    /// The document's PDF bytes.
    const std::string& pdf() const;
    int pageCount() const;
    /// Counted from 1, within 1...pageCount().
    int page() const noexcept { return page_; }

    /// The line under the pages: which page it opened on, when there is more than one.
    QString caption() const;

private:
    struct Opened;
    std::shared_ptr<Opened> opened_;
    int page_ = 1;
};

/// The image in `file` as it should be seen: turned upright as the file says (a photo taken
/// sideways records that it was); null when `file` is no image Qt reads. An image whose file
/// declares more pixels than the limit is refused before it is decoded (throws ToolError telling
/// its size), and so is a JPEG cut short (`kCutShortImageText`). Any thread.
QImage uprightImage(std::string_view file);

/// A one-page PDF holding `image` at its physical size: pixels × 72 / the resolution that
/// `file` (the image's own bytes) records, 72 pixels per inch when it records none. Empty when
/// it cannot be written. Any thread.
std::string pdfOfImage(const QImage& image, std::string_view file);

/// The preview beside the signature pad: the pages in a scrolling read-only view, opened on the
/// preview's page, and the caption below. Takes the size its parent gives it.
class DocumentPreviewView final : public QWidget {
    Q_OBJECT

public:
    explicit DocumentPreviewView(DocumentPreview preview, QWidget* parent = nullptr);
    ~DocumentPreviewView() override;

    const DocumentPreview& preview() const noexcept { return preview_; }
    /// The page the view shows at the top, counted from 0.
    int currentPageIndex() const;

private:
    DocumentPreview preview_;
    DocumentPagesView* pages_;
};

}  // namespace inkwarden
