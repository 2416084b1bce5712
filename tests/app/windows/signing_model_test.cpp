#include "windows/signing_model.hpp"

#include "signature/signed_pdf.hpp"
#include "platform/worker_thread.hpp"
#include "signature/tool_error.hpp"
#include "windows/document_preview.hpp"
#include "windows/signature_ink.hpp"
#include "windows/signing_action.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/pdf_objects.hpp"
#include "support/qt_application.hpp"
#include "support/run_async.hpp"

#include <QPdfDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <regex>
#include <tuple>


namespace inkwarden {
namespace {

using testing::FixturePage;
using testing::pngBytes;
using testing::makePdf;

FixturePage textPage(std::string text, double x = 100, double y = 700) {
    FixturePage page;
    page.text = std::move(text);
    page.textAt = {x, y};
    return page;
}

SigningRequest request(std::string file, std::optional<std::int64_t> page = std::nullopt,
                       std::optional<std::string> anchor = std::nullopt) {
    SigningRequest r;
    r.name = "lease.pdf";
    r.file = std::move(file);
    r.page = page;
    r.anchor = std::move(anchor);
    return r;
}

/// The PNG without its resolution chunk, as a file that records none.
std::string withoutResolution(std::string png) {
    const auto at = png.find("pHYs");
    if (at != std::string::npos) png.erase(at - 4, 4 + 4 + 9 + 4);
    return png;
}

/// The PDF with its creation time blanked: two made a second apart differ there alone.
std::string withoutCreationDate(std::string pdf) {
    return std::regex_replace(pdf, std::regex(R"(/CreationDate \(D:[^)]*\))"), "/CreationDate ()");
}

std::string toolError(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ToolError& error) {
        return error.message();
    }
    return "(no error)";
}

struct SigningModelTest : ::testing::Test {
    QApplication& app = testing_support::qtApplication();
};

TEST_F(SigningModelTest, OpensOnTheAskedPageWithinTheDocument) {
    const auto five = makePdf(std::vector<FixturePage>(5, FixturePage{}));
    struct Case {
        const char* name;
        std::optional<std::int64_t> asked;
        int page;
    };
    const Case cases[] = {
        {"Absent", std::nullopt, 1}, {"Zero", 0, 1}, {"Negative", -3, 1}, {"One", 1, 1},
        {"Two", 2, 2},               {"Last", 5, 5}, {"PastTheEnd", 99, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = SigningJob::from(request(five, c.asked));
        EXPECT_EQ(job.page, c.page);
        EXPECT_FALSE(job.anchor);
        auto state = DocumentState::initial(job);
        EXPECT_EQ(state.signature.page, c.page - 1);
        EXPECT_EQ(state.stamp.page, c.page - 1);
    }
}

TEST_F(SigningModelTest, RefusesWhatItCannotShowAndTakesImages) {
    const std::string notShown =
        "Inkwarden can only show PDFs and images. Convert the document to PDF, or leave out document_path.";
    for (const auto* bytes : {"", "just some text"}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(toolError([&] { SigningJob::from(request(bytes)); }), notShown);
    }
    const std::string locked =
        "This PDF is password-protected, so Inkwarden can't show or sign it. Ask the user for a copy without the "
        "password.";
    const auto pdf = makePdf({FixturePage{}, FixturePage{}});
    EXPECT_EQ(toolError([&] { SigningJob::from(request(testing::encrypted(pdf, "user", "owner"))); }), locked);
    // Only an owner password: it opens, as any viewer would open it.
    EXPECT_EQ(SigningJob::from(request(testing::encrypted(pdf, "", "owner"), 2)).page, 2);

    auto job = SigningJob::from(request(withoutResolution(pngBytes(testing::solidImage(300, 120, Qt::red))), 4));
    EXPECT_EQ(job.page, 1);
    EXPECT_EQ(job.document->pageSizes(), std::vector<QSizeF>{QSizeF(300, 120)});
}

TEST_F(SigningModelTest, AnImageBecomesAPageOfItsPhysicalSize) {
    auto scan = [](int width, int height, double dpi) {
        auto image = testing::solidImage(width, height, Qt::white);
        image.setDotsPerMeterX(qRound(dpi / 0.0254));
        image.setDotsPerMeterY(qRound(dpi / 0.0254));
        return pngBytes(image);
    };
    struct Case {
        const char* name;
        std::string file;
        QSizeF points;
    };
    const Case cases[] = {
        // A4 scanned at 100 dpi is an A4 page, not 29 x 41 cm.
        {"A4At100Dpi", scan(827, 1169, 100), QSizeF(827 * 0.72, 1169 * 0.72)},
        {"At300Dpi", scan(600, 300, 300), QSizeF(144, 72)},
        {"NoResolutionRecorded", withoutResolution(scan(200, 100, 300)), QSizeF(200, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sizes = SigningJob::from(request(c.file)).document->pageSizes();
        ASSERT_EQ(sizes.size(), 1u);
        // The resolution is stored in whole dots per metre.
        EXPECT_NEAR(sizes[0].width(), c.points.width(), 0.5);
        EXPECT_NEAR(sizes[0].height(), c.points.height(), 0.5);
    }
}

TEST_F(SigningModelTest, APhotoTakenSidewaysIsShownAndSignedUpright) {
    // Stored 40 x 20, left half red and right half blue, with the camera's note to turn it 90
    // degrees clockwise: upright it is 20 x 40, red on top.
    QImage stored(40, 20, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) stored.setPixelColor(x, y, Qt::red);
    const auto photo = testing::jpegWithOrientation(stored, 6);

    const auto job = SigningJob::from(request(photo));
    const auto size = job.document->pageSizes().at(0);
    EXPECT_NEAR(size.width() / size.height(), 0.5, 0.01);
    // What is shown and what the signed copy is written from are the same upright page.
    const QImage shown = job.document->display().render(0, QSize(100, 200));
    EXPECT_TRUE(testing::isRed(shown.pixelColor(50, 40)));
    EXPECT_TRUE(testing::isBlue(shown.pixelColor(50, 160)));
    EXPECT_EQ(withoutCreationDate(job.document->pdf()), withoutCreationDate(pdfOfImage(uprightImage(photo), photo)));
}

TEST_F(SigningModelTest, AnOpenGivenUpStopsInsteadOfFinishingAlone) {
    // Thousands of pages with a stream each: far more than the moment the limit allows.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < 4000; ++i) {
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents " +
                          std::to_string(objects.size() + 2) + " 0 R >>");
        objects.push_back("<< /Length 11 >>\nstream\n0 0 m 9 9 l S\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 4000 >>";
    auto pdf = testing::pdfOfObjects(objects);

    auto ended = std::make_shared<std::promise<std::string>>();
    auto how = ended->get_future();
    EXPECT_THROW(testing_support::runAsync([pdf, ended]() -> boost::asio::awaitable<void> {
                     auto opening = offThread(
                         [pdf, ended] {
                             try {
                                 SigningDocument::open(pdf, "long.pdf");
                                 ended->set_value("finished");
                             } catch (const WorkStopped&) {
                                 ended->set_value("stopped");
                             } catch (const std::exception& error) {
                                 ended->set_value(error.what());
                             }
                         },
                         std::chrono::milliseconds(0));
                     co_await std::move(opening);
                 }),
                 WorkTimedOut);
    ASSERT_EQ(how.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(how.get(), "stopped");
}

TEST_F(SigningModelTest, InitialBoxesFollowTheToolsBoxesOrTheDefaults) {
    const auto a4 = makePdf({FixturePage{}});
    struct Case {
        const char* name;
        std::optional<Placement> signatureBox, stampBox;
        Placement signature, stamp;
        bool fitsBox;
    };
    const Case cases[] = {
        {"Defaults", std::nullopt, std::nullopt, {0.12, 0.8, 0.42}, {0.57, 0.8, 0.22}, false},
        {"StampNeverPastItsLimit", Placement{0.5, 0.6, 0.3}, std::nullopt, {0.5, 0.6, 0.3}, {0.72, 0.6, 0.22}, true},
        {"StampBesideASmallBox", Placement{0.1, 0.9, 0.2}, std::nullopt, {0.1, 0.9, 0.2}, {0.55, 0.9, 0.22}, true},
        {"BothGiven", Placement{0.2, 0.5, 0.3}, Placement{0.6, 0.7, 0.1}, {0.2, 0.5, 0.3}, {0.6, 0.7, 0.1}, true},
        {"OnlyStampGiven", std::nullopt, Placement{0.3, 0.4, 0.2}, {0.12, 0.8, 0.42}, {0.3, 0.4, 0.2}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request(a4);
        r.signatureBox = c.signatureBox;
        r.stampBox = c.stampBox;
        auto state = DocumentState::initial(SigningJob::from(r));
        EXPECT_EQ(state.signature.place.x, c.signature.x);
        EXPECT_EQ(state.signature.place.bottom, c.signature.bottom);
        EXPECT_EQ(state.signature.place.size, c.signature.size);
        EXPECT_DOUBLE_EQ(state.stamp.place.x, c.stamp.x);
        EXPECT_EQ(state.stamp.place.bottom, c.stamp.bottom);
        EXPECT_EQ(state.stamp.place.size, c.stamp.size);
        EXPECT_EQ(state.fitsBox, c.fitsBox);
        EXPECT_TRUE(state.include);
    }
}

TEST_F(SigningModelTest, TheSignatureStandsJustAboveTheAnchorText) {
    // Helvetica's capitals stand about 17.5 points above the baseline at 24 points.
    constexpr double kCapTop = 17.5, kSlack = 2.5;
    struct Case {
        const char* name;
        FixturePage page;
        double x, line;  // expected: the box's left edge and the ink's line, in points of the displayed page
        QSizeF shown{595, 842};
    };
    auto turned = textPage("Sign here", 500, 100);
    turned.width = 842, turned.height = 595, turned.rotate = 90;
    turned.textMatrix = {0, 1, -1, 0};  // upright once the page is turned
    auto turnedBack = textPage("Sign here", 300, 500);
    turnedBack.width = 842, turnedBack.height = 595, turnedBack.rotate = -90;
    turnedBack.textMatrix = {0, -1, 1, 0};
    auto moved = textPage("Sign here", 130, 150);
    moved.llx = 80, moved.lly = 50;
    auto cropped = textPage("Sign here", 130, 400 - kCapTop);
    cropped.cropBox = {{50, 100, 545, 742}};
    const Case cases[] = {
        {"Upright", textPage("Sign here", 50, 100 - kCapTop), 50, 104},
        {"Rotated90", turned, 100, 842 - (500 - kCapTop) + 4},
        {"RotatedMinus90", turnedBack, 595 - 500, 300 + kCapTop + 4},
        {"MediaBoxNotAtOrigin", moved, 50, 100 + kCapTop + 4},
        {"CroppedPage", cropped, 80, 400 - 100 + 4, {495, 642}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = SigningJob::from(request(makePdf({c.page}), std::nullopt, "sign HERE"));
        ASSERT_TRUE(job.anchor);
        auto state = DocumentState::initial(job);
        EXPECT_EQ(state.pageSizes, std::vector<QSizeF>{c.shown});
        EXPECT_NEAR(state.signature.place.x * c.shown.width(), c.x, kSlack);
        EXPECT_NEAR((1 - state.signature.place.bottom) * c.shown.height(), c.line, kSlack);
        EXPECT_EQ(state.signature.place.size, 0.42);
        EXPECT_DOUBLE_EQ(state.stamp.place.x, std::min(0.72, state.signature.place.x + 0.45));
        EXPECT_EQ(state.stamp.place.bottom, state.signature.place.bottom);
    }
}

/// A page of Helvetica lines: (x, baseline, size, text); "_" draws a rule from x to x + 240. A
/// sheet of `sheet` points, or one `scale` times as large with everything on it.
std::string printedPage(const std::vector<std::tuple<double, double, double, std::string>>& lines, double scale = 1,
                        QSizeF sheet = {595, 842}) {
    std::string content = testing::num(scale) + " 0 0 " + testing::num(scale) + " 0 0 cm\n";
    for (const auto& [x, y, size, text] : lines) {
        if (text == "_") content += testing::num(x) + " " + testing::num(y) + " m " + testing::num(x + 240) + " " + testing::num(y) + " l S\n";
        else content += "BT /F1 " + testing::num(size) + " Tf " + testing::num(x) + " " + testing::num(y) + " Td (" + text + ") Tj ET\n";
    }
    return testing::pdfOfObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + testing::num(sheet.width() * scale) + " " +
            testing::num(sheet.height() * scale) + "] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    });
}

TEST_F(SigningModelTest, ACompanySignatureOnItsAnchorGoesWhereNothingIsPrinted) {
    using Lines = std::vector<std::tuple<double, double, double, std::string>>;
    const std::string clause = "Clause: the tenant and the landlord agree to the terms below.";
    const std::string label = "Signature of the tenant";
    // Clauses from the top down to `lowest`, then a rule drawn 12 points above the label's
    // baseline: the line that is signed on.
    const auto signingLine = [&](double lowest, double labelAt, double top = 740) {
        Lines lines;
        for (double y = top; y >= lowest; y -= 16) lines.emplace_back(60, y, 10, clause);
        lines.emplace_back(60, labelAt + 12, 10, "_");
        lines.emplace_back(60, labelAt, 10, label);
        return lines;
    };
    Lines labelled;  // a label in the text, only its right side free
    for (int row = 0; row < 44; ++row) {
        if (row == 20) labelled.emplace_back(60, 740 - row * 16, 10, label);
        else if (row < 16 || row > 28) labelled.emplace_back(60, 740 - row * 16, 10, clause);
        else labelled.emplace_back(60, 740 - row * 16, 10, "Clause 4:");
    }
    Lines column = labelled;  // the same, with initials printed on the right of every short line
    for (int row = 16; row <= 28; ++row) column.emplace_back(330, 740 - row * 16, 10, "Initials");
    Lines lastLine;  // clauses right down to the label, nothing under it
    for (double y = 740; y > 420; y -= 16) lastLine.emplace_back(60, y, 10, clause);
    lastLine.emplace_back(60, 404, 10, label);
    Lines full;  // print everywhere
    for (int row = 0; row < 80; ++row) full.emplace_back(10, 830 - row * 10.2, 9, clause + " " + clause);
    full.emplace_back(10, 420, 9, label + " " + clause);

    enum class Side { above, right, below, nowhere };
    struct Case {
        const char* name;
        Lines lines;
        Side side;
        bool shrunk;  // smaller than the usual size
        bool caption = true;
        bool stamp = true;
        QSizeF sheet{595, 842};
        double scale = 1;
    };
    const Case cases[] = {
        {"RoomAboveTheSigningLine", signingLine(420, 300), Side::above, false},
        {"RoomAboveOnALargeSheet", signingLine(420, 300), Side::above, false, true, true, {595, 842}, 3},
        // On a landscape sheet the usual size prints the company text at 8 points: it may give some.
        {"LittleRoomAbove", signingLine(392, 290, 568), Side::above, true, true, true, {842, 595}},
        {"NoRoomAboveButBeside", labelled, Side::right, false},
        {"NarrowSpaceBesideAPlainSignature", column, Side::right, true, false, false},
        // Beside the label, at its height, comes before below it.
        {"NothingUnderTheLabel", lastLine, Side::right, false},
        // On A4 the usual size prints it just under 6 points: it grows a little and may not shrink,
        // so it goes under the label rather than print the text too small above it.
        {"TooLittleRoomAboveForReadableText", signingLine(372, 300), Side::below, false},
        {"FullPage", full, Side::nowhere, false},
    };
    const QString companyText = QStringLiteral("Jane Doe\nManaging Director\nACME Ltd");
    const QImage stamp = testing::solidImage(360, 200, Qt::blue);
    // A long signature, a zigzag with an underline: wider than the one that stands in for it.
    Stroke zigzag, underline{{30, 190}, {420, 185}};
    for (int i = 0; i <= 12; ++i) zigzag.push_back({30.0 + i * 32, i % 2 ? 110.0 : 175.0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QString> caption;
        if (c.caption) caption = companyText;
        const auto ink = SignatureInk::png({zigzag, underline}, caption);
        ASSERT_TRUE(ink);
        const RenderedSignature signature{ink->data, ink->pixelSize.width(), ink->pixelSize.height(), ink->baseline};
        std::vector<SigningJob> jobs{
            SigningJob::from(request(printedPage(c.lines, c.scale, c.sheet), std::nullopt, "signature of the tenant"))};
        ASSERT_TRUE(jobs[0].anchor);
        std::vector<DocumentState> documents{DocumentState::initial(jobs[0])};
        std::optional<double> stampAspect;
        if (c.stamp) stampAspect = 360.0 / 200;
        documents[0].placeBySigningLine(SignatureInk::captionDrop(caption), stampAspect, signature);
        EXPECT_EQ(documents[0].noFreeSpace, c.side == Side::nowhere);

        // The box as the signed page gets it, y upwards, and the company text's size on it.
        const QSizeF page = c.sheet * c.scale;
        const auto& placed = documents[0].signature.place;
        const QRectF box = SigningAction::signatureRect(page, placed, false, signature);
        const double line = box.top() + box.height() * (1 - signature.baseline);
        const double padPoint = box.width() / (signature.width / kSignatureScale);  // a pad point on the page
        const double textPoints = SignatureInk::kCaptionSize * padPoint;
        if (c.caption) {
            EXPECT_GE(textPoints, 6 - 1e-9) << "the company text is too small to read on paper";
        }
        const double usual = std::max(0.42, 6 * 460 / (SignatureInk::kCaptionSize * page.width()));
        if (c.shrunk) {
            EXPECT_LT(placed.size, c.caption ? usual : 0.42);
        } else {
            EXPECT_EQ(placed.size, c.caption ? usual : 0.42);
        }

        const QRectF a = *jobs[0].anchor;  // upright pages at the origin: y upwards too
        switch (c.side) {
        case Side::above: {
            // On the signing line: the lowest print (the company text) 4 points above the rule
            // drawn over the anchor text, lined up with the rule's left end (a pixel of the
            // picture the rule is found in apart).
            const double lowest = line - SignatureInk::captionDrop(caption) * padPoint;
            EXPECT_GE(lowest, a.bottom() + 4 - 1e-6);
            EXPECT_LE(lowest, a.bottom() + 4 + a.height() + 1e-6);
            EXPECT_NEAR(box.left(), 60 * c.scale, 1.5 * c.scale);
            break;
        }
        case Side::right: EXPECT_GT(box.left(), a.right()); break;
        case Side::below: EXPECT_LT(box.bottom() - SignatureInk::kMargin * padPoint, a.top()); break;
        case Side::nowhere: continue;
        }

        auto outcome = SigningAction::sign(jobs, documents, {signature, c.caption, c.stamp ? stamp : QImage()});
        ASSERT_TRUE(outcome.answers);
        testing::RenderedPdf before(jobs[0].document->pdf()), after((*outcome.answers)[0]->pdf);
        const QImage original = before.render(0), signed_ = after.render(0);
        int covered = 0, added = 0;
        double nearest = 1e9;
        for (int y = 0; y < original.height(); ++y) {
            for (int x = 0; x < original.width(); ++x) {
                const bool printed = qGray(original.pixel(x, y)) < 200;
                const bool changed = qGray(signed_.pixel(x, y)) != qGray(original.pixel(x, y));
                covered += printed && changed;
                if (!printed && changed) {
                    ++added;
                    const QPointF at(x, original.height() - y);
                    const double dx = std::max({a.left() - at.x(), 0.0, at.x() - a.right()});
                    const double dy = std::max({a.top() - at.y(), 0.0, at.y() - a.bottom()});
                    nearest = std::min(nearest, std::hypot(dx, dy));
                }
            }
        }
        EXPECT_EQ(covered, 0) << "ink, text or stamp covers what was printed";
        EXPECT_GT(added, 300) << "nothing was signed";
        // Below, a stamp taller than the ink keeps it further off.
        EXPECT_LT(nearest, (c.side == Side::below ? 45 : 30) * c.scale) << "the signature must stand by its anchor";
    }
}

/// A page of Helvetica text and drawn lines, in the page's own points.
struct Sheet {
    std::string content;
    Sheet& text(double x, double y, double size, const std::string& line) {
        content += "BT /F1 " + testing::num(size) + " Tf " + testing::num(x) + " " + testing::num(y) + " Td (" + line +
                   ") Tj ET\n";
        return *this;
    }
    /// A rule `width` points thick, in grey `grey` (0 black, 1 white).
    Sheet& rule(double left, double right, double y, double width = 1, double grey = 0) {
        const std::string line = testing::num(width) + " w " + testing::num(left) + " " + testing::num(y) + " m " +
                                 testing::num(right) + " " + testing::num(y) + " l S";
        content += grey > 0 ? "q " + testing::num(grey) + " G " + line + " Q\n" : line + "\n";
        return *this;
    }
    /// A box filled in grey `grey`, under what is drawn after it.
    Sheet& shade(double x, double y, double width, double height, double grey) {
        content += "q " + testing::num(grey) + " g " + testing::num(x) + " " + testing::num(y) + " " +
                   testing::num(width) + " " + testing::num(height) + " re f Q\n";
        return *this;
    }
};

/// A4 pages drawn from `sheets`.
std::string pdfOfSheets(const std::vector<Sheet>& sheets) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (const auto& sheet : sheets) {
        objects.push_back("<< /Length " + std::to_string(sheet.content.size()) + " >>\nstream\n" + sheet.content +
                          "\nendstream");
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> "
                          ">> /Contents " + std::to_string(objects.size()) + " 0 R >>");
        kids += std::to_string(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(sheets.size()) + " >>";
    return testing::pdfOfObjects(objects);
}

/// Lines of a long clause, 16 points apart, from the baseline `top` down to `lowest`.
Sheet& clauses(Sheet& sheet, double top, double lowest, const std::string& numbered) {
    int n = 1;
    for (double y = top; y >= lowest - 1e-9; y -= 16, ++n)
        sheet.text(60, y, 10, "Clause " + numbered + "." + std::to_string(n) +
                                  ": the tenant keeps the flat in good repair and lets the landlord in when told.");
    return sheet;
}

TEST_F(SigningModelTest, ACompanySignatureLandsOnOrBesideItsLineOnEveryLayout) {
    // The demo contract of the screenshot script: three pages, clauses down to 114 points, the
    // line at 90 and its label at 76 on the last.
    std::vector<Sheet> contract(3);
    for (int number = 1; number <= 3; ++number) {
        auto& page = contract[number - 1];
        page.text(60, 780, 18, "Lease agreement - page " + std::to_string(number) + " of 3");
        for (int row = 0; row < 40; ++row)
            page.text(60, 740 - row * 16, 10, "Clause " + std::to_string(number) + "." + std::to_string(row + 1) +
                                                  ": the tenant and the landlord agree to the terms below.");
    }
    contract[2].rule(60, 300, 90).text(60, 76, 10, "Signature of the tenant");
    // A block in the middle of the page: clauses ending 40 points above its line, more below it.
    Sheet midPage;
    clauses(midPage, 754, 482, "5").rule(60, 300, 440, 0.75).text(60, 426, 10, "Signature of the tenant");
    clauses(midPage, 376, 100, "6");
    // A form whose line runs on from its label, typed, and the date's line under it.
    Sheet inline_;
    clauses(inline_, 754, 420, "7").text(60, 300, 10, "Signature: ______________________________");
    inline_.text(60, 260, 10, "Date: ______________");
    clauses(inline_, 200, 100, "8");
    // Two parties' blocks side by side at the foot.
    Sheet twoBlocks;
    clauses(twoBlocks, 754, 222, "9").rule(60, 260, 110, 0.5).rule(335, 535, 110, 0.5);
    twoBlocks.text(60, 96, 10, "Signature of the tenant").text(335, 96, 10, "Signature of the landlord");
    // A line with 100 points free above it; on a grey field `field` (0 black, 1 white) around the
    // line, its label and the room above it when that is not 1.
    const auto roomyLine = [](double y, double width, double grey, double field = 1) {
        Sheet roomy;
        if (field < 1) roomy.shade(40, 60, 515, 125, field);
        clauses(roomy, 754, 192, "10").rule(60, 300, y, width, grey).text(60, 76, 10, "Signature of the tenant");
        return pdfOfSheets({roomy});
    };
    // The same on a tinted page, its label in a shaded field whose top edge is nearer the label
    // than the line is.
    Sheet tinted;
    tinted.shade(0, 0, 595, 842, 0.96).shade(56, 70, 250, 16.5, 0.88);
    clauses(tinted, 754, 192, "10").rule(60, 300, 90, 0.75, 0.6).text(60, 76, 10, "Signature of the tenant");

    enum class Where { onTheLine, beside };
    struct Case {
        const char* name;
        std::string pdf;
        std::string anchor;
        /// The line signed on: its left and right ends and its height, in points.
        double left, right, y;
        Where where;
        /// Where another party's line starts, on its right.
        double othersLine = 595;
    };
    const Case cases[] = {
        {"DemoContract", pdfOfSheets(contract), "Signature of the tenant", 60, 300, 90, Where::beside},
        {"MidPageBlock", pdfOfSheets({midPage}), "Signature of the tenant", 60, 300, 440, Where::beside},
        {"InlineLine", pdfOfSheets({inline_}), "Signature:", 108.4, 275.2, 298.75, Where::onTheLine},
        {"TwoBlocksSideBySide", pdfOfSheets({twoBlocks}), "Signature of the tenant", 60, 260, 110, Where::onTheLine, 335},
        {"RoomAbove", roomyLine(90, 1, 0), "Signature of the tenant", 60, 300, 90, Where::onTheLine},
        // Grey lines as generated templates draw them, within one pixel row of the page's picture
        // at one pixel per point, and across two (a thin line then prints as two faint rows).
        {"GreyLine999", roomyLine(90.5, 0.75, 0.6), "Signature of the tenant", 60, 300, 90.5, Where::onTheLine},
        {"GreyLine999AcrossTwoRows", roomyLine(90, 0.75, 0.6), "Signature of the tenant", 60, 300, 90, Where::onTheLine},
        {"GreyLine70", roomyLine(90.5, 1, 0.7), "Signature of the tenant", 60, 300, 90.5, Where::onTheLine},
        {"GreyLine70AcrossTwoRows", roomyLine(90, 1, 0.7), "Signature of the tenant", 60, 300, 90, Where::onTheLine},
        {"HairlineCCC", roomyLine(90.5, 0.5, 0.8), "Signature of the tenant", 60, 300, 90.5, Where::onTheLine},
        {"HairlineCCCAcrossTwoRows", roomyLine(90, 0.5, 0.8), "Signature of the tenant", 60, 300, 90, Where::onTheLine},
        {"GreyLineOnATintedPage", pdfOfSheets({tinted}), "Signature of the tenant", 60, 300, 90, Where::onTheLine},
        // Light rules: 90 % grey on white, #CCC on a 7 % grey field (its middle rows, in a bar,
        // between rows as dark as they are; a bar is signed on above its top).
        {"GreyLine90", roomyLine(90.5, 1, 0.9), "Signature of the tenant", 60, 300, 90.5, Where::onTheLine},
        {"GreyLine90AcrossTwoRows", roomyLine(90, 1, 0.9), "Signature of the tenant", 60, 300, 90, Where::onTheLine},
        {"HairlineCCCOnAField", roomyLine(90.5, 0.5, 0.8, 0.93), "Signature of the tenant", 60, 300, 90.5, Where::onTheLine},
        {"HairlineCCCOnAFieldAcrossTwoRows", roomyLine(90, 0.5, 0.8, 0.93), "Signature of the tenant", 60, 300, 90,
         Where::onTheLine},
        {"LineCCCOnAField", roomyLine(90.5, 1, 0.8, 0.93), "Signature of the tenant", 60, 300, 90.5, Where::onTheLine},
        {"LineCCCOnAFieldAcrossTwoRows", roomyLine(90, 1, 0.8, 0.93), "Signature of the tenant", 60, 300, 90,
         Where::onTheLine},
        {"BarCCCOnAField", roomyLine(90.5, 3, 0.8, 0.93), "Signature of the tenant", 60, 300, 92, Where::onTheLine},
        {"BarCCCOnAFieldAcrossFourRows", roomyLine(90, 3, 0.8, 0.93), "Signature of the tenant", 60, 300, 91.5,
         Where::onTheLine},
    };

    const QString companyText = QStringLiteral("Jane Doe\nManaging Director\nACME Ltd");
    const QImage stamp = testing::solidImage(360, 200, Qt::blue);
    constexpr double stampAspect = 360.0 / 200;
    // The strokes the screenshot script draws.
    const Strokes strokes{
        {{90, 170}, {110, 120}, {130, 90}, {150, 150}, {165, 185}, {185, 120}, {210, 100}, {235, 160}, {260, 130},
         {290, 140}, {330, 120}, {360, 150}},
        {{120, 195}, {340, 190}},
    };
    const auto ink = SignatureInk::png(strokes, companyText);
    ASSERT_TRUE(ink);
    const RenderedSignature drawn{ink->data, ink->pixelSize.width(), ink->pixelSize.height(), ink->baseline};
    const double drop = SignatureInk::captionDrop(companyText);
    constexpr double kScale = 2;  // pixels per point of the renders compared

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SigningJob> jobs{SigningJob::from(request(c.pdf, std::nullopt, c.anchor))};
        ASSERT_TRUE(jobs[0].anchor);
        const QSizeF paper = jobs[0].document->pageSizes().at(static_cast<std::size_t>(jobs[0].page - 1));
        std::vector<DocumentState> documents{DocumentState::initial(jobs[0])};
        testing::RenderedPdf original(c.pdf);
        const QImage before = original.render(jobs[0].page - 1, kScale);
        const auto printedAt = [&](const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 230; };

        // As the window opens, before anything is drawn, and then with the drawn signature.
        for (const bool signedWithInk : {false, true}) {
            SCOPED_TRACE(signedWithInk ? "drawn" : "as opened");
            auto& state = documents[0];
            std::optional<RenderedSignature> shown;
            if (signedWithInk) shown = drawn;
            state.placeBySigningLine(drop, stampAspect, shown);
            EXPECT_FALSE(state.noFreeSpace);
            const double W = paper.width(), H = paper.height();
            const auto& placed = state.signature.place;
            // What prints, in points y upwards: the signature image less its margins, and the stamp.
            const double padPoint = placed.size * W / kPadWidth;
            const double imageWidth = (shown ? shown->width / kSignatureScale : 240) * padPoint;
            const double above = (shown ? shown->baseline * shown->height / kSignatureScale : 240 / 2.6) * padPoint;
            const double margin = SignatureInk::kMargin * padPoint;
            const double line = (1 - placed.bottom) * H;
            const QRectF print(placed.x * W + margin, line - drop * padPoint, imageWidth - 2 * margin,
                               above - margin + drop * padPoint);
            const QRectF stampBox = SigningAction::stampRect(paper, state.stamp.place, QSizeF(stamp.size()));
            EXPECT_GE(SignatureInk::kCaptionSize * padPoint, 6 - 1e-9) << "the company text is too small to read";
            EXPECT_EQ(state.stamp.page, state.signature.page);

            // Nothing within 12 points of the paper's edge, and over nothing printed.
            for (const QRectF& r : {print, stampBox}) {
                EXPECT_TRUE(QRectF(12, 12, W - 24, H - 24).contains(r)) << r.x() << " " << r.y() << " " << r.width();
                const QRect pixels(QPoint(static_cast<int>(r.left() * kScale), static_cast<int>((H - r.bottom()) * kScale)),
                                   QPoint(static_cast<int>(r.right() * kScale), static_cast<int>((H - r.top()) * kScale)));
                int covered = 0;
                for (int y = std::max(0, pixels.top()); y <= std::min(before.height() - 1, pixels.bottom()); ++y)
                    for (int x = std::max(0, pixels.left()); x <= std::min(before.width() - 1, pixels.right()); ++x)
                        covered += printedAt(before, x, y);
                EXPECT_EQ(covered, 0) << "the boxes stand on print";
            }
            // The stamp beside the signature: level with it, a small gap apart.
            EXPECT_TRUE(stampBox.top() < print.bottom() && stampBox.bottom() > print.top());
            const double gap = stampBox.left() >= print.right() ? stampBox.left() - print.right() : print.left() - stampBox.right();
            EXPECT_GE(gap, 0);
            EXPECT_LE(gap, 20);

            // On the line: lined up with its left end, the lowest print just over it. Beside it:
            // past its right end, the line's height within the signature's.
            switch (c.where) {
            case Where::onTheLine:
                EXPECT_NEAR(placed.x * W, c.left, 1.5);
                EXPECT_GE(print.top(), c.y + 4);
                EXPECT_LE(print.top(), c.y + 4 + jobs[0].anchor->height() + 1.5);
                break;
            case Where::beside:
                EXPECT_GE(std::min(print.left(), stampBox.left()), c.right + 12);
                EXPECT_LE(print.left(), c.right + 20) << "the signature stands next to the line, the stamp further off";
                EXPECT_GT(stampBox.left(), print.right());
                EXPECT_LE(print.top(), c.y);
                EXPECT_GE(print.bottom(), c.y);
                break;
            }
            EXPECT_LT(std::max(print.right(), stampBox.right()), c.othersLine) << "over another party's line";
            if (!signedWithInk) continue;

            // Signed as placed: the ink, its caption and the stamp print where nothing did.
            auto outcome = SigningAction::sign(jobs, documents, {drawn, true, stamp});
            ASSERT_TRUE(outcome.answers);
            testing::RenderedPdf signedPdf((*outcome.answers)[0]->pdf);
            const QImage after = signedPdf.render(jobs[0].page - 1, kScale);
            int covered = 0, added = 0, stamped = 0, nearEdge = 0;
            const int edge = static_cast<int>(12 * kScale);
            for (int y = 0; y < before.height(); ++y) {
                for (int x = 0; x < before.width(); ++x) {
                    if (after.pixel(x, y) == before.pixel(x, y)) continue;
                    covered += printedAt(before, x, y);
                    ++added;
                    stamped += testing::isBlue(after.pixelColor(x, y));
                    nearEdge += x < edge || y < edge || x >= before.width() - edge || y >= before.height() - edge;
                }
            }
            EXPECT_EQ(covered, 0) << "ink, company text or stamp prints over what was printed, or a line crosses it";
            EXPECT_EQ(nearEdge, 0);
            EXPECT_GT(stamped, stampBox.width() * stampBox.height() * kScale * kScale * 0.9) << "the stamp is missing";
            EXPECT_GT(added - stamped, 1000) << "the signature is missing";
        }
    }
}

TEST_F(SigningModelTest, AnchorsNearTheEdgesAreHeldInside) {
    auto top = SigningJob::from(request(makePdf({textPage("Sign here", 50, 830)}), std::nullopt, "Sign here"));
    EXPECT_EQ(DocumentState::initial(top).signature.place.bottom, 0.1);
    auto right = SigningJob::from(request(makePdf({textPage("Sign here", 480, 300)}), std::nullopt, "Sign here"));
    EXPECT_EQ(DocumentState::initial(right).signature.place.x, 0.7);
}

TEST_F(SigningModelTest, TheAnchorPicksThePage) {
    std::vector<FixturePage> pages(6, FixturePage{});
    pages[1] = textPage("Tenant signature");
    pages[3] = textPage("Landlord SIGNATURE");
    pages[4] = textPage("Guarantor Signature");
    const auto pdf = makePdf(pages);
    struct Case {
        const char* name;
        std::optional<std::int64_t> asked;
        std::string anchor;
        int page;
        bool found;
    };
    const Case cases[] = {
        {"OnTheAskedPage", 4, "signature", 4, true},
        {"AskedPageHasNoneTakesTheEarliest", 3, "signature", 2, true},
        {"OnlyOnALaterPage", 2, "guarantor", 5, true},
        {"CaseInsensitive", 1, "lANDLORD signature", 4, true},
        {"NotFoundKeepsTheAskedPage", 3, "witness", 3, false},
        {"EmptyAnchorIsNone", 3, "", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = SigningJob::from(request(pdf, c.asked, c.anchor));
        EXPECT_EQ(job.page, c.page);
        EXPECT_EQ(job.anchor.has_value(), c.found);
        auto state = DocumentState::initial(job);
        EXPECT_EQ(state.signature.page, c.page - 1);
        EXPECT_EQ(state.stamp.page, c.page - 1);
        if (!c.found) {
            EXPECT_EQ(state.signature.place, (Placement{0.12, 0.8, 0.42}));
        }
    }
}

TEST_F(SigningModelTest, PageSizesAreThePagesAsDisplayed) {
    FixturePage landscape;
    landscape.width = 842, landscape.height = 595;
    FixturePage turned = landscape;
    turned.rotate = 270;
    FixturePage letter;
    letter.width = 612, letter.height = 792, letter.rotate = 180;
    auto job = SigningJob::from(request(makePdf({landscape, turned, letter})));
    EXPECT_EQ(DocumentState::initial(job).pageSizes,
              (std::vector<QSizeF>{QSizeF(842, 595), QSizeF(595, 842), QSizeF(612, 792)}));
}

TEST_F(SigningModelTest, ItemsMeasureTheSignatureAndTheStamp) {
    DocumentState state;
    state.signature = {0, {0.12, 0.8, 0.42}};
    state.stamp = {0, {0.57, 0.8, 0.22}};
    const auto stamp = testing::solidImage(300, 150, Qt::blue);
    RenderedSignature drawn{pngBytes(testing::solidImage(600, 200, Qt::black)), 600, 200, 0.7};

    auto empty = placedItems(state, std::nullopt, stamp, true);
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[0].id, "signature");
    EXPECT_EQ(empty[0].label, "Signature");
    EXPECT_TRUE(empty[0].image.isNull());
    EXPECT_EQ(empty[0].aspect, 2.6);
    EXPECT_DOUBLE_EQ(empty[0].width, 0.42 * 240 / 460);
    EXPECT_EQ(empty[0].baseline, 1.0);
    EXPECT_EQ(empty[0].placed, &state.signature);
    EXPECT_EQ(empty[1].id, "stamp");
    EXPECT_EQ(empty[1].label, "");
    EXPECT_EQ(empty[1].aspect, 2.0);
    EXPECT_EQ(empty[1].width, 0.22);
    EXPECT_EQ(empty[1].placed, &state.stamp);

    auto signedItems = placedItems(state, drawn, stamp, false);
    ASSERT_EQ(signedItems.size(), 1u) << "the stamp box shows only while the stamp is added";
    EXPECT_NEAR(signedItems[0].width, 0.18261, 1e-5);
    EXPECT_EQ(signedItems[0].aspect, 3.0);
    EXPECT_EQ(signedItems[0].baseline, 0.7);
    EXPECT_EQ(signedItems[0].image.size(), QSize(600, 200));

    state.fitsBox = true;
    EXPECT_EQ(placedItems(state, drawn, stamp, true)[0].width, 0.42);
    EXPECT_EQ(placedItems(state, drawn, QImage(), true).size(), 1u);
}

}  // namespace
}  // namespace inkwarden
