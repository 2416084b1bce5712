/*
 * Turns sampled pen positions into a stroke list, a smoothed outline and a PNG. While drawing,
 * addPoint grows the list and trimLifted drops the empty strokes a lifted pen leaves. path smooths
 * the list into one QPainterPath, and png strokes that path, with an optional caption in
 * captionFont, onto a cropped image at kScale pixels per point. captionDrop measures the caption
 * with the same font and metrics png lays it out with, so its answer matches the image.
 */
#include "windows/signature_ink.hpp"

#include <QBuffer>
#include <QColorSpace>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <limits>

namespace inkwarden {

QPainterPath SignatureInk::path(const Strokes& strokes) {
    QPainterPath outline;
    for (const auto& stroke : strokes) {
        if (stroke.empty()) continue;
        outline.moveTo(stroke.front());
        if (stroke.size() == 1) {
            // The 0.01 step gives the round cap a segment to draw, so a lone tap shows as a dot.
            outline.lineTo(stroke.front() + QPointF(0.01, 0));
            continue;
        }
        // Samples act as control points and their midpoints as curve ends, so the curve passes
        // between samples. For (0,0),(10,0),(10,10) this gives a straight quad to (5,0), a quad
        // through control (10,0) to (10,5), and a final line to (10,10).
        for (std::size_t i = 0; i + 1 < stroke.size(); ++i)
            outline.quadTo(stroke[i], (stroke[i + 1] + stroke[i]) * 0.5);
        outline.lineTo(stroke.back());
    }
    return outline;
}

QFont SignatureInk::captionFont() {
    QFont font(QStringLiteral("Helvetica"));
    // The caption is measured and drawn in whole pixels: kCaptionSize 11 becomes an 11 px font.
    font.setPixelSize(static_cast<int>(kCaptionSize));
    // fontconfig substitutes a look-alike for the name; with none at all the system font serves.
    if (QFontInfo(font).family().isEmpty()) {
        font = QGuiApplication::font();
        font.setPixelSize(static_cast<int>(kCaptionSize));
    }
    return font;
}

namespace {

QSizeF captionSize(const QFont& font, const QString& caption) { return QFontMetricsF(font).size(0, caption); }

}  // namespace

double SignatureInk::captionDrop(const std::optional<QString>& caption) {
    // Without a caption, or with an empty one, png lays out no caption box.
    if (!caption || caption->isEmpty()) return 0;
    // With a caption 14 points high this gives 8 + 14 = 22 points below the lowest ink.
    return kCaptionGap + captionSize(captionFont(), *caption).height();
}

std::optional<SignaturePNG> SignatureInk::png(const Strokes& strokes, const std::optional<QString>& caption) {
    const auto outline = path(strokes);
    // Strokes that are all empty produce an outline with no elements, which is treated as no ink.
    if (strokes.empty() || outline.elementCount() == 0) return std::nullopt;
    // Tight bounds of the drawn curve, not of its control points, and without the pen width.
    const QRectF ink = outline.boundingRect();
    const QRectF padded = ink.adjusted(-kMargin, -kMargin, kMargin, kMargin);
    // The margin makes both sides at least 20 for real coordinates; the negated test also rejects
    // NaN sizes.
    if (!(padded.width() > 0) || !(padded.height() > 0)) return std::nullopt;

    const bool captioned = caption && !caption->isEmpty();
    const QFont font = captionFont();
    QRectF canvas = padded;
    QRectF captionBox;
    if (captioned) {
        const QSizeF size = captionSize(font, *caption);
        // The caption starts at the ink's left edge, kCaptionGap below its lowest point. Uniting
        // it with the canvas widens the image when the caption is wider than the ink.
        captionBox = QRectF(QPointF(ink.left(), ink.bottom() + kCaptionGap), size);
        canvas = canvas.united(captionBox.adjusted(-kMargin, -kMargin, kMargin, kMargin));
    }

    // A canvas of 120.4 by 60 points gives ceil(361.2) = 362 by 180 pixels. The range test keeps
    // the int casts valid and rejects NaN.
    const double width = std::ceil(canvas.width() * kScale);
    const double height = std::ceil(canvas.height() * kScale);
    constexpr double limit = std::numeric_limits<int>::max();
    if (!(width >= 1 && width < limit && height >= 1 && height < limit)) return std::nullopt;

    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.setColorSpace(QColorSpace::SRgb);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        // Scale first, then translate: pad point p lands at (p - canvas top-left) * 3 in the
        // image.
        painter.scale(kScale, kScale);
        painter.translate(-canvas.left(), -canvas.top());
        QPen pen(Qt::black, kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.strokePath(outline, pen);
        if (captioned) {
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(captionBox, Qt::AlignLeft | Qt::AlignTop, *caption);
        }
    }

    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    // With the ink's bottom 50 points below the canvas top on an 80-point canvas, the baseline is
    // 0.625.
    return SignaturePNG{bytes.toStdString(), image.size(), (ink.bottom() - canvas.top()) / canvas.height()};
}

void SignatureInk::addPoint(Strokes& strokes, QPointF point, bool continuing, const QRectF& area) {
    const bool inside = point.x() >= area.left() && point.x() <= area.right() && point.y() >= area.top() &&
                        point.y() <= area.bottom();
    // A new stroke reuses a trailing empty stroke, otherwise opens one. A start outside `area`
    // leaves that stroke empty for later inside points to fill.
    if (!continuing || strokes.empty()) {
        // A lifted pen already left an empty stroke to start in.
        if (strokes.empty() || !strokes.back().empty()) strokes.emplace_back();
        if (inside) strokes.back().push_back(point);
        return;
    }
    if (inside)
        strokes.back().push_back(point);
    else if (!strokes.back().empty())
        strokes.emplace_back();
}

// The pad calls this on mouse release, after a drag that ended outside the card.
void SignatureInk::trimLifted(Strokes& strokes) {
    while (!strokes.empty() && strokes.back().empty()) strokes.pop_back();
}

bool SignatureInk::hasInk(const Strokes& strokes) {
    return std::any_of(strokes.begin(), strokes.end(), [](const Stroke& stroke) { return !stroke.empty(); });
}

}  // namespace inkwarden
