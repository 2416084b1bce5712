/*
 * Checks how SigningAction turns a Placement into page rectangles and writes signed PDFs. Each
 * test builds SigningJobs from fixture PDFs and a DocumentState per job with
 * DocumentState::initial, then edits the placements and calls SigningAction::sign with
 * SigningChoices. It judges the outcome by its answers or its problem, rendering the written PDFs
 * and sampling pixels. Other tests cover a stop flag that is set before off-thread work starts, a
 * cropped page with form fields shown through PageImages, and a preview PNG that must match what a
 * PDF renderer draws.
 */
#include "windows/signing_action.hpp"

#include "support/pdf_fixtures.hpp"
#include "support/qt_application.hpp"

#include "platform/worker_thread.hpp"
#include "windows/page_images.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>
#include <QPdfDocument>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>


namespace inkwarden {
namespace {

using testing::FixturePage;
using testing::pngBytes;
using testing::isWhite;
using testing::isRed;
using testing::isBlue;
using testing::isBlack;
using testing::makePdf;
using testing::pixelAt;
using testing::RenderedPdf;
using testing::solidImage;


/// A red signature image of 690 × 240 pixels whose ink stands at three quarters of its height.
RenderedSignature redSignature() {
    return {pngBytes(solidImage(690, 240, Qt::red)), 690, 240, 0.75};
}

// Each coordinate may differ by 0.01 point, enough for expected values written to two decimals.
void expectRect(const QRectF& actual, const QRectF& expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 0.01);
    EXPECT_NEAR(actual.y(), expected.y(), 0.01);
    EXPECT_NEAR(actual.width(), expected.width(), 0.01);
    EXPECT_NEAR(actual.height(), expected.height(), 0.01);
}

// job() wraps fixture pages in a PDF named as given. The app member makes the QApplication exist
// before any Qt drawing.
struct SigningActionTest : ::testing::Test {
    SigningJob job(std::vector<FixturePage> pages, std::string name = "lease.pdf") {
        SigningRequest request;
        request.name = std::move(name);
        request.file = makePdf(pages);
        return SigningJob::from(request);
    }

    QApplication& app = testing_support::qtApplication();
};

TEST_F(SigningActionTest, RectsPutTheInkOnItsLineAndTheStampOnItsEdge) {
    const QSizeF a4(595, 842);
    const Placement place{0.12, 0.8, 0.42};
    // A4 is 595 x 842. x = 0.12 * 595 = 71.4. Without fitting the box the ink is half the box
    // width, 124.95 of 249.9, and 124.95 * 240 / 690 = 43.46 high. The line sits at (1 - 0.8) *
    // 842 = 168.4, with a quarter of the ink below it: 168.4 - 10.865 = 157.54.
    expectRect(SigningAction::signatureRect(a4, place, false, redSignature()), {71.4, 157.54, 124.95, 43.46});
    expectRect(SigningAction::signatureRect(a4, place, true, redSignature()),
               {71.4, 168.4 - 249.9 / 2.875 * 0.25, 249.9, 249.9 / 2.875});
    // The stamp's bottom sits on the line at 168.4. Its width is 0.22 * 595 = 130.9 and its 300 x
    // 150 aspect gives a height of 65.45.
    expectRect(SigningAction::stampRect(a4, {0.57, 0.8, 0.22}, QSizeF(300, 150)), {339.15, 168.4, 130.9, 65.45});
    // A landscape page as displayed measures the other way round.
    expectRect(SigningAction::signatureRect(a4.transposed(), place, true, redSignature()),
               {0.12 * 842, 0.2 * 595 - 0.42 * 842 / 2.875 * 0.25, 0.42 * 842, 0.42 * 842 / 2.875});
}

// Three documents: the first is signed on its second page and stamped on its first, the second is
// unticked, and the third is a page turned 90 degrees.
TEST_F(SigningActionTest, SignsTheTickedDocumentsAndPutsTheInkWhereItWasPlaced) {
    FixturePage portrait;
    portrait.text = "Lease";
    FixturePage turned;
    turned.width = 842, turned.height = 595, turned.rotate = 90;
    std::vector<SigningJob> jobs{job({portrait, portrait}), job({portrait}, "skip.pdf"), job({turned})};
    std::vector<DocumentState> documents;
    for (const auto& j : jobs) documents.push_back(DocumentState::initial(j));
    // Page indices start at 0, so index 1 is reported as page 2 below.
    documents[0].signature = {1, {0.12, 0.8, 0.42}};
    documents[0].stamp = {0, {0.5, 0.5, 0.2}};
    documents[1].include = false;

    // The signature, company text switched on, and a blue 300 x 150 stamp.
    SigningChoices choices{redSignature(), true, solidImage(300, 150, Qt::blue)};
    auto outcome = SigningAction::sign(jobs, documents, choices);
    ASSERT_FALSE(outcome.problem);
    ASSERT_TRUE(outcome.answers);
    ASSERT_EQ(outcome.answers->size(), 3u);
    EXPECT_FALSE((*outcome.answers)[1]) << "an unticked document is left out";

    const auto& first = *(*outcome.answers)[0];
    EXPECT_EQ(first.page, 2);
    EXPECT_TRUE(first.includedCompanyText);
    EXPECT_TRUE(first.includedStamp);
    RenderedPdf pdf(first.pdf);
    ASSERT_EQ(pdf.pageCount(), 2);
    auto signedPage = pdf.render(1);
    // The rect is (71.4, 157.54, 124.95, 43.46).
    EXPECT_TRUE(isRed(pixelAt(signedPage, 130, 180)));
    // Each probe lies just outside one edge of the rect: y 154 is under 157.54, x 68 is left of
    // 71.4, x 200 is right of 196.35 and y 204 is over 201.
    EXPECT_TRUE(isWhite(pixelAt(signedPage, 130, 154)));
    EXPECT_TRUE(isWhite(pixelAt(signedPage, 68, 180)));
    EXPECT_TRUE(isWhite(pixelAt(signedPage, 200, 180)));
    EXPECT_TRUE(isWhite(pixelAt(signedPage, 130, 204)));
    // The stamp's place {0.5, 0.5, 0.2} covers x 297.5 to 416.5 and y 421 to 480.5, so (350, 460)
    // falls on it only on page 1.
    EXPECT_TRUE(isWhite(pixelAt(signedPage, 350, 460))) << "the stamp belongs to the other page";
    auto stampPage = pdf.render(0);
    EXPECT_TRUE(isBlue(pixelAt(stampPage, 350, 460)));
    EXPECT_TRUE(isWhite(pixelAt(stampPage, 130, 180)));

    ASSERT_TRUE(first.pagePNG);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(QByteArray::fromStdString(*first.pagePNG), "PNG"));
    EXPECT_EQ(picture.width(), 500) << "several documents get smaller pictures";
    EXPECT_NEAR(picture.height(), 500 * 842 / 595.0, 1);
    // A page point becomes a picture pixel at 500 / 595 pixels per point, with y flipped because
    // image rows run downward.
    EXPECT_TRUE(isRed(picture.pixelColor(static_cast<int>(130 * 500 / 595.0), picture.height() - static_cast<int>(180 * 500 / 595.0))))
        << "the picture shows the signed page";

    // The third document keeps its initial placements: signature {0.12, 0.8, 0.42} and stamp
    // {0.57, 0.8, 0.22}.
    const auto& third = *(*outcome.answers)[2];
    RenderedPdf upright(third.pdf);
    // The turned 842 x 595 page is written upright as 595 x 842.
    ASSERT_EQ(upright.pageSize(0), QSizeF(595, 842));
    auto page = upright.render(0);
    EXPECT_TRUE(isRed(pixelAt(page, 130, 180))) << "rects refer to the page as displayed";
    // The probe sits 60 points into the stamp's 130.9 width and 30 points above the line, inside
    // its 65.45 height.
    EXPECT_TRUE(isBlue(pixelAt(page, 0.57 * 595 + 60, 0.2 * 842 + 30)));
}

TEST_F(SigningActionTest, OneDocumentGetsAWidePicture) {
    FixturePage page;
    std::vector<SigningJob> jobs{job({page})};
    std::vector<DocumentState> documents{DocumentState::initial(jobs[0])};
    // No company text and a null stamp image, so both included flags must come back false.
    auto outcome = SigningAction::sign(jobs, documents, {redSignature(), false, QImage()});
    ASSERT_TRUE(outcome.answers);
    const auto& signedDocument = *outcome.answers->at(0);
    EXPECT_EQ(signedDocument.page, 1);
    EXPECT_FALSE(signedDocument.includedCompanyText);
    EXPECT_FALSE(signedDocument.includedStamp);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(QByteArray::fromStdString(signedDocument.pagePNG.value()), "PNG"));
    EXPECT_EQ(picture.width(), 800);
}

TEST_F(SigningActionTest, MissingPagesInkOrAFailedWriteAnswerAsTheyShould) {
    FixturePage good;
    FixturePage damaged;
    damaged.damaged = true;

    // A signature on a page the document lacks leaves that document out.
    std::vector<SigningJob> jobs{job({good})};
    std::vector<DocumentState> documents{DocumentState::initial(jobs[0])};
    // Index 3 does not exist on this one-page document.
    documents[0].signature.page = 3;
    auto outcome = SigningAction::sign(jobs, documents, {redSignature(), false, QImage()});
    ASSERT_TRUE(outcome.answers);
    EXPECT_EQ(outcome.answers->size(), 1u);
    EXPECT_FALSE(outcome.answers->at(0));

    // No ink: nothing happens at all.
    documents[0].signature.page = 0;
    // Without a signature image sign() returns neither answers nor a problem.
    auto nothing = SigningAction::sign(jobs, documents, {std::nullopt, false, QImage()});
    EXPECT_FALSE(nothing.answers);
    EXPECT_FALSE(nothing.problem);
    // Bytes that are not a PNG count as no ink, not as a failure.
    auto unreadable = SigningAction::sign(jobs, documents, {RenderedSignature{"no png", 690, 240, 0.75}, false, QImage()});
    EXPECT_FALSE(unreadable.answers);
    EXPECT_FALSE(unreadable.problem);

    // A page that cannot be drawn: no answer at all, the problem shown, even for documents
    // already written.
    jobs.push_back(job({good, damaged}));
    documents.push_back(DocumentState::initial(jobs[1]));
    auto failed = SigningAction::sign(jobs, documents, {redSignature(), false, QImage()});
    EXPECT_FALSE(failed.answers);
    EXPECT_EQ(failed.problem, "The signed PDF couldn't be written.");
}

TEST_F(SigningActionTest, SigningGivenUpStopsBeforeAnyPdfIsWritten) {
    FixturePage page;
    page.text = "Lease";
    std::vector<SigningJob> jobs{job({page, page}), job({page})};
    std::vector<DocumentState> documents;
    for (const auto& j : jobs) documents.push_back(DocumentState::initial(j));
    SigningChoices choices{redSignature(), false, QImage()};
    // The window that waited is gone before the work starts.
    auto stop = std::make_shared<std::atomic<bool>>(true);
    // The promise carries the Outcome from the completion callback back to the test thread.
    std::promise<platform::detail::Outcome<SigningOutcome>> ended;
    auto outcome = ended.get_future();
    startOffThread([&] { return SigningAction::sign(jobs, documents, choices); }, stop,
                   [&](platform::detail::Outcome<SigningOutcome> o, auto&&) { ended.set_value(std::move(o)); });
    // The wait is bounded, so a hang fails the test instead of blocking the suite.
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // take() rethrows the WorkStopped that ended the work.
    EXPECT_THROW(outcome.get().take(), WorkStopped);
}

TEST_F(SigningActionTest, ACroppedFilledInPageIsShownAndSignedAsViewersShowIt) {
    FixturePage page;
    page.cropBox = {{50, 100, 550, 700}};
    page.field = {{300, 300, 100, 40}};
    page.valueWithoutAppearance = {{100, 500, 250, 30}};
    page.marker = {{50, 100, 60, 40}};
    auto signing = job({page});
    // The crop box {50, 100, 550, 700} leaves a page of 500 x 600 points.
    EXPECT_EQ(signing.document->pageSizes(), std::vector<QSizeF>{QSizeF(500, 600)});
    // What the window draws.
    PageImages images;
    auto& display = signing.document->display();
    const QSize size(500, 600);
    // Key fields: the display, page 0, scale 1.0, the tile at (0, 0) and the page size in pixels.
    const PageImages::Key key{&display, 0, 1.0, QPoint(0, 0), size};
    const QSize tile = PageImages::tileRect(size, key.tile).size();
    images.request({signing.document, &display}, {key});
    // Tiles are drawn asynchronously, so the test polls for up to 30 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !images.find(key).isNull(); }, 30000));
    const QImage shown = images.find(key);
    ASSERT_EQ(shown.size(), tile);
    // Pixels of the window's tile, y down from the crop box's top.
    auto at = [&](double x, double y) { return shown.pixelColor(static_cast<int>(x - 50), static_cast<int>(700 - y)); };
    // The marker {50, 100, 60, 40} starts at the crop box's lower left corner, so (70, 120) lands
    // inside it.
    EXPECT_TRUE(isBlack(at(70, 120))) << "the crop box's corner must be the page's corner";
    EXPECT_TRUE(testing::isGreen(at(350, 320))) << "the field must show in the window";
    int value = 0;  // dark pixels of the value that had no appearance
    // The scan covers the value's band {100, 500, 250, 30} and counts black pixels. More than 20
    // shows that text was drawn there.
    for (int x = 100; x < 350; ++x)
        for (int y = 501; y < 530; ++y) value += isBlack(at(x, y));
    EXPECT_GT(value, 20) << "the field's value must show in the window";

    std::vector<SigningJob> jobs;
    jobs.push_back(std::move(signing));
    std::vector<DocumentState> documents{DocumentState::initial(jobs[0])};
    // Placement {0.5, 0.5, 0.3} on page index 0 puts the ink's line half way up the 600-point
    // crop.
    documents[0].signature = {0, {0.5, 0.5, 0.3}};
    auto outcome = SigningAction::sign(jobs, documents, {redSignature(), false, QImage()});
    ASSERT_TRUE(outcome.answers);
    const auto& signed_ = *(*outcome.answers)[0];
    EXPECT_TRUE(testing::qpdfCheckClean(signed_.pdf));
    RenderedPdf rendered(signed_.pdf);
    EXPECT_EQ(rendered.pageSize(0), QSizeF(500, 600));
    EXPECT_TRUE(rendered.text(0).contains("Lyon-Villeurbanne"));
    auto image = rendered.render(0);
    // The rect is measured in crop-box points, 500 x 600.
    const auto ink = SigningAction::signatureRect({500, 600}, documents[0].signature.place, false, redSignature());
    EXPECT_TRUE(isRed(pixelAt(image, ink.center().x(), ink.center().y())));
    // The box starts at x 250, so x 252 lies just inside it. y 299 is one point under the line at
    // 300, where a quarter of the ink hangs.
    EXPECT_TRUE(isRed(pixelAt(image, 252, 300 - 1))) << "the ink's line is half way down the page as shown";
}

/// A signature of red strokes on a clear ground, as the pad draws one.
RenderedSignature strokedSignature() {
    QImage ink(690, 240, QImage::Format_ARGB32);
    // A transparent ground means only the strokes can cover the page.
    ink.fill(Qt::transparent);
    QPainter painter(&ink);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 14-pixel round-capped pen, antialiased, so stroke edges blend and may differ slightly
    // between renderers.
    painter.setPen(QPen(Qt::red, 14, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(20, 160, 300, 40);
    painter.drawLine(300, 40, 420, 180);
    painter.drawEllipse(QRect(430, 60, 220, 120));
    painter.end();
    return {pngBytes(ink), 690, 240, 0.75};
}

/// The share of pixels of `a` and `b` (of one size) that differ by more than a little in a channel.
double differingShare(const QImage& a, const QImage& b) {
    // Both images are converted to RGB32 so each scan line can be read as QRgb values.
    const auto x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    std::size_t differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            // A pixel's difference is its largest channel difference, and it counts only when that
            // exceeds 48 of 255.
            const int most = std::max({std::abs(qRed(p[column]) - qRed(q[column])),
                                       std::abs(qGreen(p[column]) - qGreen(q[column])),
                                       std::abs(qBlue(p[column]) - qBlue(q[column]))});
            differing += most > 48;
        }
    }
    // The count is divided by the pixel total, so 0.005 allows one differing pixel in 200.
    return static_cast<double>(differing) / (static_cast<double>(x.width()) * x.height());
}

TEST_F(SigningActionTest, ThePictureIsTheSignedPageAsAViewerDrawsIt) {
    FixturePage cropped;
    cropped.cropBox = {{50, 100, 550, 700}};
    cropped.text = "Lease";
    cropped.textAt = {120, 640};
    cropped.marker = {{60, 110, 80, 40}};
    cropped.field = {{300, 300, 100, 40}};
    cropped.annotation = {{380, 560, 60, 60}};
    cropped.valueWithoutAppearance = {{100, 450, 250, 30}};
    cropped.note = {{480, 640, 20, 20}};
    FixturePage turned;
    turned.width = 842, turned.height = 595, turned.rotate = 90;
    turned.marker = {{40, 40, 120, 60}};
    turned.annotation = {{600, 300, 80, 80}};
    struct Case {
        const char* name;
        FixturePage page;
        bool stamp;
    };
    // One case is cropped, filled in and stamped. The other is the turned page with no stamp.
    for (const auto& c : {Case{"cropped, filled in, stamped", cropped, true}, Case{"turned", turned, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<SigningJob> jobs{job({c.page})};
        std::vector<DocumentState> documents{DocumentState::initial(jobs[0])};
        documents[0].signature = {0, {0.15, 0.55, 0.5}};
        documents[0].stamp = {0, {0.55, 0.85, 0.3}};
        QImage stamp(300, 150, QImage::Format_ARGB32);
        // An alpha of 160 makes the stamp's blending with the page part of the comparison.
        stamp.fill(QColor(0, 0, 255, 160));
        auto outcome = SigningAction::sign(jobs, documents, {strokedSignature(), false, c.stamp ? stamp : QImage()});
        ASSERT_TRUE(outcome.answers);
        const auto& signed_ = *(*outcome.answers)[0];
        QImage picture;
        ASSERT_TRUE(picture.loadFromData(QByteArray::fromStdString(signed_.pagePNG.value()), "PNG"));

        // The signed file as a viewer draws it, annotations too, at the picture's size.
        QBuffer bytes;
        bytes.setData(QByteArray::fromStdString(signed_.pdf));
        bytes.open(QIODevice::ReadOnly);
        QPdfDocument file;
        file.load(&bytes);
        ASSERT_EQ(file.status(), QPdfDocument::Status::Ready);
        const auto points = file.pagePointSize(0);
        // A single document's picture is 800 pixels wide, and its height is rounded from the
        // page's aspect.
        ASSERT_EQ(picture.size(), QSize(800, static_cast<int>(std::lround(800 * points.height() / points.width()))));
        QPdfDocumentRenderOptions options;
        // The Annotations flag makes the field, annotation and note appear as viewers draw them.
        options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
        QImage viewed(picture.size(), QImage::Format_ARGB32_Premultiplied);
        // Rendering onto white makes pixels the render leaves clear compare as white paper.
        viewed.fill(Qt::white);
        {
            QPainter painter(&viewed);
            painter.drawImage(0, 0, file.render(0, picture.size(), options));
        }
        // Only the edges of strokes and shapes, smoothed a little otherwise, may differ.
        EXPECT_LT(differingShare(picture, viewed), 0.005);
        // Where the strokes meet, at (300, 40) of the 690 x 240 ink, y down.
        const auto r = SigningAction::signatureRect(points, documents[0].signature.place, false, strokedSignature());
        // Pixels per point in the 800-wide picture.
        const double scale = 800 / points.width();
        // The rect runs upward, so ink row 40 of 240 lies at r.y() + r.height() * 200 / 240.
        // Subtracting that from the page height gives an image row counted downward.
        EXPECT_TRUE(isRed(picture.pixelColor(static_cast<int>((r.x() + r.width() * 300 / 690) * scale),
                                             static_cast<int>((points.height() - r.y() - r.height() * (1 - 40 / 240.0)) * scale))))
            << "the ink shows where it was placed";
    }
}

}  // namespace
}  // namespace inkwarden
