#pragma once

// Files an AI client may pass as a document that no signing tool can show, each with the text it
// is refused with, and one whose fault shows only once its pages are read.

#include "support/pdf_objects.hpp"
#include "support/signing_fixtures.hpp"

#include <QColor>
#include <QImage>
#include <QRandomGenerator>

#include <string>
#include <vector>

namespace testing_support {

struct RefusedDocument {
    /// The file's name in the inbox.
    std::string name;
    std::string bytes;
    /// The refusal when it is a call's only document.
    std::string text;
    /// The refusal when it is one of several.
    std::string textInSeveral;
};

/// A PNG of noise, so that its pixels take most of the file.
inline std::string noisyPng(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, random.generate());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

/// A page tree whose second kid is a node holding the root again.
inline std::string loopingPdf() {
    return inkwarden::testing::pdfOfObjects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
         "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"});
}

/// Every kind of file that cannot be shown: of another kind, damaged, cut short, locked.
inline std::vector<RefusedDocument> refusedDocuments() {
    const std::string neither =
        "Inkwarden can only show PDFs and images. Convert the document to PDF, or leave out document_path.";
    const auto damaged = [](const std::string& name) {
        return "Inkwarden can't open " + name + ": it is damaged or cut short. Ask the user for a complete copy.";
    };
    const std::string cutImage =
        "Inkwarden can't open this image: the file is cut short. Ask the user for a complete copy.";
    const auto png = noisyPng(200, 150);
    const auto jpeg = imageBytes(200, 150, Qt::darkCyan, "JPEG");
    const auto pdf = pdfOfPages(3);
    const std::string locked =
        "This PDF is password-protected, so Inkwarden can't show or sign it. Ask the user for a copy without the "
        "password.";
    return {
        {"lease.pdf", "This lease is plain text under a PDF's name.\n", neither, "lease.pdf: " + neither},
        // What a word processor writes is a zip archive.
        {"lease.docx", std::string("PK\x03\x04\x14\x00\x06\x00", 8) + std::string(400, 'x'), neither,
         "lease.docx: " + neither},
        {"scan.png", png.substr(0, png.size() / 2), neither, "scan.png: " + neither},
        {"photo.jpg", jpeg.substr(0, jpeg.size() / 2), cutImage, "photo.jpg: " + cutImage},
        {"damaged.pdf", "%PDF-1.7\nbroken beyond repair", damaged("damaged.pdf"), damaged("damaged.pdf")},
        {"cut.pdf", pdf.substr(0, pdf.size() / 2), damaged("cut.pdf"), damaged("cut.pdf")},
        {"locked.pdf", encryptedPdf(pdf, "secret"), locked, "locked.pdf: " + locked},
    };
}

}  // namespace testing_support
