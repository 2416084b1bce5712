#include "windows/document_bytes.hpp"

#include "signature/image_checks.hpp"
#include "signature/tool_error.hpp"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <limits>

namespace inkwarden {

namespace {

/// Whether the file itself records a resolution: Qt gives a default one to images that do not.
bool recordsResolution(const QImage& image, std::string_view file) {
    const QImage fresh(1, 1, QImage::Format_ARGB32);
    if (image.dotsPerMeterX() != fresh.dotsPerMeterX() || image.dotsPerMeterY() != fresh.dotsPerMeterY())
        return image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0;
    // The same as the default: believe it only when the file has a resolution record.
    if (file.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        const auto data = file.find("IDAT");
        return file.substr(0, data).find("pHYs") != std::string_view::npos;
    }
    if (file.substr(0, 2) == std::string_view("\xff\xd8", 2)) {
        const auto jfif = file.substr(0, 64).find(std::string_view("JFIF\0", 5));
        // Density units 1 (per inch) or 2 (per centimetre); 0 gives only an aspect ratio.
        return jfif != std::string_view::npos && file.size() > jfif + 7 && (file[jfif + 7] == 1 || file[jfif + 7] == 2);
    }
    return false;
}

}  // namespace

QImage uprightImage(std::string_view file) {
    if (file.empty() || file.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
    QByteArray data = QByteArray::fromRawData(file.data(), static_cast<qsizetype>(file.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Qt would show the missing part grey and call it read.
    if (isCutShortJpeg(file)) throw ToolError(DocumentBytes::kCutShortImageText);
    // Judged by the size the file declares, before a pixel is decoded.
    const QSize declared = reader.size();
    if (declared.isValid() && !withinImagePixelLimit(declared.width(), declared.height()))
        throw ToolError(imageTooLargeText(declared.width(), declared.height(), "Ask the user for a smaller copy."));
    // Room for a photo at the limit, which Qt's default would refuse; a format that declares
    // no size is stopped by the decoder at the same bound.
    reader.setAllocationLimit(static_cast<int>(kMaxImagePixels * 4 / (1 << 20)) + 1);
    return reader.read();
}

bool looksLikePdf(std::string_view bytes) {
    return bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos;
}

std::string pdfOfImage(const QImage& image, std::string_view file) {
    constexpr double kMetresPerInch = 0.0254;
    double xDpi = 72, yDpi = 72;
    if (recordsResolution(image, file)) {
        xDpi = image.dotsPerMeterX() * kMetresPerInch;
        yDpi = image.dotsPerMeterY() * kMetresPerInch;
    }
    const QSizeF size(image.width() * 72.0 / xDpi, image.height() * 72.0 / yDpi);
    if (!(size.width() > 0) || !(size.height() > 0)) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch),
                                         QPageLayout::Portrait, QMarginsF()));
        QPainter painter;
        if (!painter.begin(&writer)) return {};
        painter.drawImage(QRectF(QPointF(0, 0), size), image);
    }
    return bytes.toStdString();
}

std::string DocumentBytes::damagedText(const std::string& name) {
    return cantOpen(name.empty() ? std::string("this PDF") : name) +
           "it is damaged or cut short. Ask the user for a complete copy.";
}

std::string DocumentBytes::cantOpen(const std::string& name) { return "Inkwarden can't open " + name + ": "; }

bool DocumentBytes::namesDocument(std::string_view text, const std::string& name) {
    return text.starts_with(cantOpen(name));
}

std::string DocumentBytes::pdfOf(std::string data) {
    if (looksLikePdf(data)) return data;
    // Not a PDF: maybe an image, which becomes a page of its own.
    const QImage image = uprightImage(data);
    if (image.isNull()) throw ToolError(kUnreadableText);
    auto pdf = pdfOfImage(image, data);
    if (pdf.empty()) throw ToolError(kUnreadableText);
    return pdf;
}

}  // namespace inkwarden
