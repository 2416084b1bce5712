#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QImage;
class QLabel;

namespace inkwarden {

class DocumentPagesView;
class MainThread;
class SigningDocument;

/// Whether `bytes` are meant as a PDF: readers accept the header anywhere in the first kilobyte.
bool looksLikePdf(std::string_view bytes);

/// A document the user should see while signing: a PDF, or an image made into a one-page PDF,
/// opened on a page by the loader the document signing window uses. Opening a heavy document
/// takes seconds, so it is opened on a thread of its own while the window that shows it is
/// already up. Copies share one opening. Main thread only, but for `pdfOf`.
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

    /// Starts opening `pdf` (what `pdfOf` gave) as `SigningDocument::open` does, on a thread of its
    /// own, to show on `page` (counted from 1; none or below 2 is the first page, past the end the
    /// last); the opening settles on `mainThread`, which must outlive it. It fails with the
    /// ToolErrors of `SigningDocument::open`, `name` naming the document in them. The opening is
    /// given up once no copy of the preview is left.
    static DocumentPreview open(MainThread& mainThread, std::string pdf, std::optional<std::int64_t> page,
                                std::string name = {});

    /// True once the opening ended, opened or failed.
    bool isSettled() const;
    /// Why the document could not be opened; null while it opens and once it is open.
    std::exception_ptr failure() const;
    /// Runs `then` with the preview once the opening settles: at once when it has. `then` must
    /// not hold a copy of the preview, which would then hold itself.
    void whenSettled(std::function<void(const DocumentPreview&)> then) const;

    /// The opened document, shared with what draws it; it has at least one page and is never
    /// locked. Null until it is open.
    std::shared_ptr<SigningDocument> document() const;
    /// 0 until the document is open.
    int pageCount() const;
    /// Counted from 1, within 1...pageCount() once the document is open.
    int page() const;

    /// The line under the pages: which page it opened on, when there is more than one.
    QString caption() const;

private:
    struct State;
    explicit DocumentPreview(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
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
/// preview's page, and the caption below. While the document opens, the frame stays empty and
/// the caption says so; the pages come once it is open. Takes the size its parent gives it.
class DocumentPreviewView final : public QWidget {
    Q_OBJECT

public:
    explicit DocumentPreviewView(DocumentPreview preview, QWidget* parent = nullptr);
    ~DocumentPreviewView() override;

    const DocumentPreview& preview() const noexcept { return preview_; }
    /// The page the view shows at the top, counted from 0 (0 while the document opens).
    int currentPageIndex() const;

private:
    void showPages();

    DocumentPreview preview_;
    QWidget* frame_;
    QLabel* caption_;
    DocumentPagesView* pages_ = nullptr;
};

}  // namespace inkwarden
