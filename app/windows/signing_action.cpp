/*
 * Turns the pad's rendered signature and the optional stamp into overlays on pages of each
 * document, has SignedPDF write the signed file, and draws a PNG of the signed page for the
 * answer. signatureRect and stampRect give page-point rects, y upwards, from fractional
 * placements, and sign passes them both to the writer and to pagePicture. After each write and
 * each picture, memory left free is given back before the next document.
 */
#include "windows/signing_action.hpp"

#include "platform/memory_release.hpp"
#include "windows/thread_of_its_own.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QPainter>
#include <QPdfDocument>

#include <algorithm>
#include <cmath>

namespace inkwarden {

QRectF SigningAction::signatureRect(QSizeF page, const Placement& place, bool fitsBox,
                                    const RenderedSignature& signature) {
    // Worked example: page 600×800, place x 0.1, bottom 0.8, size 0.3, fitsBox true, ink 300×100
    // px with baseline 0.75. Then w = 180, h = 60 and hang = 0.25, so y = 0.2×800 − 15 = 145 and
    // the rect is (60, 145, 180, 60).
    const double fraction = fitsBox ? place.size : place.size * (signature.width / kSignatureScale) / kPadWidth;
    // The max(1, …) keeps an empty height from dividing by zero.
    const double aspect = static_cast<double>(signature.width) / std::max(1, signature.height);
    const double w = fraction * page.width();
    const double h = w / aspect;
    const double hang = 1 - signature.baseline;
    // The y of the bottom edge is lowered by the hanging part, so the baseline sits on the
    // placement's line.
    return QRectF(place.x * page.width(), (1 - place.bottom) * page.height() - h * hang, w, h);
}

QRectF SigningAction::stampRect(QSizeF page, const Placement& place, QSizeF stampSize) {
    const double w = place.size * page.width();
    // The stamp keeps its shape; an empty height counts as 1.
    const double h = w / (stampSize.width() / std::max(1.0, stampSize.height()));
    return QRectF(place.x * page.width(), (1 - place.bottom) * page.height(), w, h);
}

SigningOutcome SigningAction::sign(const std::vector<SigningJob>& jobs, const std::vector<DocumentState>& documents,
                                   const SigningChoices& choices) {
    // Neither answers nor a problem: there is nothing to put on a page.
    if (!choices.signature) return {};
    const auto& signature = *choices.signature;
    QImage ink;
    ink.loadFromData(reinterpret_cast<const uchar*>(signature.png.data()), static_cast<int>(signature.png.size()),
                     "PNG");
    if (ink.isNull()) return {};
    const bool withStamp = !choices.stamp.isNull();
    // Pictures are smaller when several documents are signed at once.
    const int pictureWidth = jobs.size() > 1 ? kPictureWidthSeveral : kPictureWidthOne;

    SigningAnswers answers;
    // Stops at the shorter list.
    for (std::size_t k = 0; k < jobs.size() && k < documents.size(); ++k) {
        // Between documents, a caller that gave up ends the work here.
        stopIfGivenUp();
        const auto& job = jobs[k];
        const auto& state = documents[k];
        const int i = state.signature.page;
        // An empty entry keeps each answer at the same position as its job.
        if (!state.include || i < 0 || i >= job.document->pageCount()) {
            answers.emplace_back();
            continue;
        }
        std::vector<SignedPDF::Overlay> overlays;
        // A page whose size cannot be read cannot be written either; the writer tells that.
        if (auto page = job.document->page(i))
            overlays.push_back({i, ink, signatureRect(page->displayedSize(), state.signature.place, state.fitsBox,
                                                      signature)});
        if (withStamp) {
            const int j = state.stamp.page;
            // page() gives none for an index out of range, so a stamp on a page that does not
            // exist is dropped.
            if (auto page = job.document->page(j))
                overlays.push_back({j, choices.stamp,
                                    stampRect(page->displayedSize(), state.stamp.place, QSizeF(choices.stamp.size()))});
        }
        auto pdf = onThreadOfItsOwn([&] { return SignedPDF::write(job.document->pdf(), overlays); });
        releaseFreeMemory();
        // One failed write discards the answers already made, and the window shows the problem.
        if (!pdf) return {std::nullopt, QCoreApplication::translate("DocumentSigningView", "The signed PDF couldn't be written.")};
        SignedDocument signed_;
        // A picture that cannot be made leaves pagePNG empty; the signed PDF is still returned.
        signed_.pagePNG = onThreadOfItsOwn([&] { return pagePicture(*job.document, i, pictureWidth, overlays); });
        releaseFreeMemory();
        signed_.pdf = std::move(*pdf);
        // Counted from 1 for the answer, from 0 everywhere else.
        signed_.page = i + 1;
        signed_.includedCompanyText = choices.includedCompanyText;
        signed_.includedStamp = withStamp;
        answers.push_back(std::move(signed_));
    }
    return {std::move(answers), std::nullopt};
}

std::optional<std::string> SigningAction::pagePicture(const SigningDocument& document, int index, int width,
                                                     const std::vector<SignedPDF::Overlay>& overlays) {
    // The window's copy draws the page as the signed file does (its fields and annotations drawn
    // in, cropped to the box shown) and is open already: opening the signed file to draw it
    // again would hold a second parse of a page of many parts beside the first.
    auto& display = document.display();
    if (index < 0 || index >= display.pageCount()) return std::nullopt;
    const auto size = display.pagePointSize(index);
    if (!(size.width() > 0 && size.height() > 0)) return std::nullopt;
    const double scale = width / size.width();
    // Example: width 800 on a 612×792-point page gives a scale of about 1.307 and a height of
    // 1035; the floor of 1 guards a very flat page.
    const int height = std::max(1, static_cast<int>(std::lround(size.height() * scale)));
    // Pages are paper: what they leave transparent shows white.
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    auto rendered = display.render(index, picture.size(), options);
    if (rendered.isNull()) return std::nullopt;
    {
        QPainter painter(&picture);
        painter.drawImage(0, 0, rendered);
        // The rendered copy is dropped once drawn in, so two full-page images are not held while
        // the overlays are painted.
        rendered = QImage();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (const auto& overlay : overlays) {
            if (overlay.page != index) continue;
            // Points of the page as displayed, y upwards, to pixels of the picture, y downwards.
            const auto& r = overlay.rect;
            // Example: rect (60, 145, 180, 60) on an 800-point-high page has its top at 800 − 145
            // − 60 = 595 points, times scale.
            painter.drawImage(QRectF(r.x() * scale, (size.height() - r.y() - r.height()) * scale, r.width() * scale,
                                     r.height() * scale),
                              overlay.image);
        }
    }
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!picture.save(&out, "PNG")) return std::nullopt;
    return png.toStdString();
}

}  // namespace inkwarden
