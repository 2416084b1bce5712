#pragma once

#include <string>
#include <string_view>

class QImage;

namespace inkwarden {

/// What a document passed by an AI client is, before anything opens it: a PDF as it is, or an
/// image made into a one-page PDF; and the texts that tell the client why it cannot be shown.
struct DocumentBytes {
    static constexpr const char* kLockedText =
        "This PDF is password-protected, so Inkwarden can't show or sign it. Ask the user for a copy without the "
        "password.";
    static constexpr const char* kUnreadableText =
        "Inkwarden can only show PDFs and images. Convert the document to PDF, or leave out document_path.";
    static constexpr const char* kCutShortImageText =
        "Inkwarden can't open this image: the file is cut short. Ask the user for a complete copy.";

    /// For a PDF that cannot be opened (damaged, or cut short in a transfer); `name` or "this PDF".
    static std::string damagedText(const std::string& name = {});

    /// How every refusal that names the document `name` starts: "Inkwarden can't open NAME: ".
    static std::string cantOpen(const std::string& name);
    /// Whether `text`, a refusal of the document `name`, names it as `cantOpen` does.
    static bool namesDocument(std::string_view text, const std::string& name);

    /// The document in `data` as a PDF: a PDF as it is, an image made into a one-page PDF.
    /// Decoding an image is slow, so this runs on a worker. Throws ToolError with
    /// `kUnreadableText` for bytes that are neither, and with the image's size for an image over
    /// the pixel limit. Any thread.
    static std::string pdfOf(std::string data);
};

/// Whether `bytes` are meant as a PDF: readers accept the header anywhere in the first kilobyte.
bool looksLikePdf(std::string_view bytes);

/// The image in `file` as it should be seen: turned upright as the file says (a photo taken
/// sideways records that it was); null when `file` is no image Qt reads. An image whose file
/// declares more pixels than the limit is refused before it is decoded (throws ToolError telling
/// its size), and so is a JPEG cut short (`kCutShortImageText`). Any thread.
QImage uprightImage(std::string_view file);

/// A one-page PDF holding `image` at its physical size: pixels × 72 / the resolution that
/// `file` (the image's own bytes) records, 72 pixels per inch when it records none. Empty when
/// it cannot be written. Any thread.
std::string pdfOfImage(const QImage& image, std::string_view file);

}  // namespace inkwarden
