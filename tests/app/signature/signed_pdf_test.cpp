/*
 * Tests SignedPDF::write, which takes PDF bytes and a list of image overlays, each given as a page
 * index, an image and a rectangle in the page as shown, and returns new bytes or nothing. Each
 * test builds a source with makePdf, or edits one through QPDF and writes it back to bytes, then
 * signs it. It checks the result in two ways: structurally, by reading objects back with QPDF, and
 * visually, by rendering pages and sampling pixels at chosen points. Together the tests require
 * that page geometry, document information and restrictions survive, that annotations and form
 * fields become page content except links, notes and popups, and that one bad page fails the whole
 * write.
 */
#include "signature/signed_pdf.hpp"

#include "support/pdf_fixtures.hpp"
#include "support/qt_application.hpp"

#include <gtest/gtest.h>

#include <QRect>

#include <algorithm>

namespace inkwarden {
namespace {

using testing::FixturePage;
using testing::isBlack;
using testing::isWhite;
using testing::isRed;
using testing::isBlue;
using testing::isGreen;
using testing::makePdf;
using testing::pixelAt;
using testing::RenderedPdf;
using testing::solidImage;


// Makes sure a QApplication exists before any QImage work or rendering.
struct SignedPdfTest : ::testing::Test {
    QApplication& app = testing_support::qtApplication();
};

TEST_F(SignedPdfTest, EveryPageStaysAsItWasShownAndOverlaysLandWhereTheyWerePlaced) {
    struct Case {
        const char* name;
        FixturePage page;
        QSizeF shown;  // the page as displayed: its crop box, turned
        QRect marker;  // where the marker ends up on the page as displayed
    };
    // A page carrying the text and a 100 by 50 black marker; the optional Rotate is passed through
    // as given.
    auto page = [](double width, double height, std::optional<double> rotate = std::nullopt) {
        FixturePage p;
        p.width = width, p.height = height, p.rotate = rotate;
        p.text = "Hello Sign";
        p.marker = {{0, 0, 100, 50}};
        return p;
    };
    auto offset = page(595, 842);
    // The media box starts at 50,60 and the marker sits at that corner, so on screen it must still
    // show at 0,0.
    offset.llx = 50, offset.lly = 60, offset.marker = {{50, 60, 100, 50}}, offset.textAt = {150, 760};
    auto cropped = page(595, 842);
    // The crop box here is given by its corners: 500 − 200 = 300 wide and 600 − 200 = 400 high,
    // which is the shown size the case expects.
    cropped.cropBox = {{200, 200, 500, 600}};
    cropped.marker = {{200, 200, 100, 50}}, cropped.textAt = {220, 500};
    auto croppedTurned = cropped;
    croppedTurned.rotate = 90;
    auto cropPastTheMedia = page(595, 842);
    // The crop box reaches past the media box, so the shown size is their overlap: 0 to 400 by 0
    // to 500, giving 400 by 500.
    cropPastTheMedia.cropBox = {{-100, -100, 400, 500}};
    auto doubled = page(595, 842);
    doubled.userUnit = 2;
    // Quarter turns swap the shown size and turn the marker to 50 by 100. 450 reads like 90 and
    // −90 like 270. At 180 the marker goes to the far corner, 595 − 100 = 495 and 842 − 50 = 792.
    const Case cases[] = {
        {"Upright", page(595, 842), {595, 842}, {0, 0, 100, 50}},
        {"Rotated90", page(842, 595, 90), {595, 842}, {0, 742, 50, 100}},
        {"Rotated270", page(842, 595, 270), {595, 842}, {545, 0, 50, 100}},
        {"RotatedMinus90", page(842, 595, -90), {595, 842}, {545, 0, 50, 100}},
        {"Rotated450", page(842, 595, 450), {595, 842}, {0, 742, 50, 100}},
        {"Rotated180", page(595, 842, 180), {595, 842}, {495, 792, 100, 50}},
        {"MediaBoxNotAtOrigin", offset, {595, 842}, {0, 0, 100, 50}},
        {"CropBoxSmallerThanMediaBox", cropped, {300, 400}, {0, 0, 100, 50}},
        {"CropBoxTurned", croppedTurned, {400, 300}, {0, 200, 50, 100}},
        {"CropBoxPastTheMediaBox", cropPastTheMedia, {400, 500}, {0, 0, 100, 50}},
        {"UserUnit2", doubled, {595, 842}, {0, 0, 100, 50}},
    };
    // Placed in the page as shown, as the window does.
    const QRectF placed(150, 120, 40, 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = makePdf({c.page});
        // An 8 by 6 red image stretched over the 40 by 30 rectangle at 150,120 on page 0.
        auto out = SignedPDF::write(source, {{0, solidImage(8, 6, Qt::red), placed}});
        ASSERT_TRUE(out);
        EXPECT_TRUE(testing::qpdfCheckClean(*out));

        testing::PdfStructure before(source), after(*out);
        ASSERT_EQ(after.pages.size(), 1u);
        // The four keys that fix a page's geometry must unparse to the same text as in the source,
        // including the case where the key is absent on both sides.
        for (const char* key : {"/MediaBox", "/CropBox", "/Rotate", "/UserUnit"}) {
            SCOPED_TRACE(key);
            EXPECT_EQ(after.pages[0].getObjectHandle().getKey(key).unparse(),
                      before.pages[0].getObjectHandle().getKey(key).unparse());
        }

        RenderedPdf rendered(*out);
        ASSERT_TRUE(rendered.ready());
        EXPECT_EQ(rendered.pageSize(0), c.shown);
        auto image = rendered.render(0);
        const QRect& m = c.marker;
        // Black at the marker's centre and 2 px inside two opposite corners, then white 3 px
        // outside. When the marker touches the left or top edge, the outside sample moves to the
        // right or bottom side instead.
        EXPECT_TRUE(isBlack(pixelAt(image, m.x() + m.width() / 2.0, m.y() + m.height() / 2.0)));
        EXPECT_TRUE(isBlack(pixelAt(image, m.x() + 2, m.y() + 2)));
        EXPECT_TRUE(isBlack(pixelAt(image, m.right() - 2, m.bottom() - 2)));
        EXPECT_TRUE(isWhite(pixelAt(image, m.x() - 3 < 0 ? m.right() + 3 : m.x() - 3, m.y() + m.height() / 2.0)));
        EXPECT_TRUE(isWhite(pixelAt(image, m.x() + m.width() / 2.0, m.y() - 3 < 0 ? m.bottom() + 3 : m.y() - 3)));
        // Red 3 px inside the overlay's corners and white 3 px beyond its left and bottom edges,
        // so the ink fills its rectangle and goes no further.
        EXPECT_TRUE(isRed(pixelAt(image, placed.x() + 3, placed.y() + 3)));
        EXPECT_TRUE(isRed(pixelAt(image, placed.right() - 3, placed.bottom() - 3)));
        EXPECT_TRUE(isWhite(pixelAt(image, placed.x() - 3, placed.y() + 15)));
        EXPECT_TRUE(isWhite(pixelAt(image, placed.x() + 20, placed.bottom() + 3)));
        EXPECT_TRUE(rendered.text(0).contains("Hello Sign")) << "text must stay text";
    }
}

TEST_F(SignedPdfTest, OverlaysAreDrawnInListOrderInsideTheirRects) {
    FixturePage page;
    auto source = makePdf({page, page});
    // The second image's left half is see-through, so what lies under it shows.
    QImage halfClear = solidImage(20, 10, Qt::blue);
    // The left 10 of the 20 columns become fully transparent.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) halfClear.setPixelColor(x, y, Qt::transparent);
    // Both real overlays go on page 1. Indices 5 and −1 fall outside this two-page document, and
    // the write must still succeed without drawing them anywhere.
    auto out = SignedPDF::write(source, {
                                            {1, solidImage(30, 12, Qt::red), QRectF(100, 100, 200, 80)},
                                            {1, halfClear, QRectF(50, 120, 400, 80)},
                                            {5, solidImage(4, 4, Qt::red), QRectF(0, 0, 595, 842)},
                                            {-1, solidImage(4, 4, Qt::red), QRectF(0, 0, 595, 842)},
                                        });
    ASSERT_TRUE(out);
    RenderedPdf rendered(*out);
    ASSERT_EQ(rendered.pageCount(), 2);
    auto first = rendered.render(0);
    EXPECT_TRUE(isWhite(pixelAt(first, 150, 140))) << "an overlay went onto another page";
    auto image = rendered.render(1);
    // Red covers 100–300 by 100–180. The blue overlay covers 50–450 by 120–200, and its clear half
    // reaches x = 250. So 200,150 shows red through the clear half, 260,150 shows blue on top, and
    // 60,150 shows the bare page.
    EXPECT_TRUE(isRed(pixelAt(image, 105, 105)));
    EXPECT_TRUE(isRed(pixelAt(image, 200, 150))) << "the clear half must show the red below";
    EXPECT_TRUE(isBlue(pixelAt(image, 260, 150))) << "the later overlay goes on top";
    EXPECT_TRUE(isBlue(pixelAt(image, 440, 190)));
    EXPECT_TRUE(isWhite(pixelAt(image, 60, 150))) << "a clear part over the page shows the page";
    // Points 3 px beyond each overlay edge: left and top of the red one at 100, its right at 300,
    // below the blue one at 200, and right of it at 450.
    for (auto [x, y] : {std::pair{97.0, 105.0}, {105.0, 97.0}, {303.0, 105.0}, {200.0, 203.0}, {453.0, 150.0}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_TRUE(isWhite(pixelAt(image, x, y))) << "ink outside its rect";
    }
}

TEST_F(SignedPdfTest, FieldValuesAndAnnotationsAreKeptFieldsAsContentLinksAndNotesAsThemselves) {
    FixturePage page;
    page.field = {{300, 300, 100, 40}};
    page.annotation = {{300, 400, 100, 40}};
    page.valueWithoutAppearance = {{100, 500, 250, 30}};
    page.link = {{100, 600, 200, 30}};
    page.note = {{450, 700, 20, 20}};
    auto source = makePdf({page});
    auto out = SignedPDF::write(source, {{0, solidImage(4, 4, Qt::red), QRectF(50, 50, 40, 40)}});
    ASSERT_TRUE(out);
    EXPECT_TRUE(testing::qpdfCheckClean(*out));
    testing::PdfStructure structure(*out);
    // The write must leave no /AcroForm in the catalog.
    EXPECT_FALSE(structure.pdf.getRoot().hasKey("/AcroForm")) << "the fields must not stay fillable";
    std::vector<std::string> kinds;
    for (auto& annotation : structure.pages.at(0).getObjectHandle().getKey("/Annots").aitems())
        kinds.push_back(annotation.getKey("/Subtype").getName());
    // Only the link, the note and its popup stay as annotations, in that order; the field and the
    // square are gone from /Annots.
    EXPECT_EQ(kinds, (std::vector<std::string>{"/Link", "/Text", "/Popup"}));
    auto annotations = structure.pages.at(0).getObjectHandle().getKey("/Annots");
    EXPECT_EQ(annotations.getArrayItem(0).getKey("/A").getKey("/URI").getUTF8Value(), "https://example.com/lease");
    EXPECT_EQ(annotations.getArrayItem(1).getKey("/Contents").getUTF8Value(), "Check clause 4");
    RenderedPdf rendered(*out);
    auto image = rendered.render(0);
    // The sampled points lie inside the field and annotation rectangles, so the colour must come
    // from page content.
    EXPECT_TRUE(isGreen(pixelAt(image, 350, 320))) << "the field's appearance must be page content";
    EXPECT_TRUE(isBlue(pixelAt(image, 350, 420))) << "the annotation's appearance must be page content";
    EXPECT_TRUE(rendered.text(0).contains("Lyon-Villeurbanne")) << "a value without appearance was lost";
    // Counts black pixels inside the 250 by 30 value rectangle, rows 501 to 529, to show that the
    // value was painted as well as present as text.
    int value = 0;
    for (int x = 100; x < 350; ++x)
        for (int y = 501; y < 530; ++y) value += isBlack(pixelAt(image, x, y));
    EXPECT_GT(value, 20) << "the value must be drawn, not only written";
}

// 40 rows by 50 columns gives 2000 squares, each 10 by 10, placed 11 apart across and 20 apart
// down.
TEST_F(SignedPdfTest, ManyAnnotationsAreAllDrawn) {
    // Each square on a page of its own spot: a writer that loses or misplaces any shows a gap.
    FixturePage page;
    auto source = makePdf({page});
    QPDF pdf;
    pdf.processMemoryFile("fixture", source.data(), source.size());
    auto first = QPDFPageDocumentHelper(pdf).getAllPages()[0].getObjectHandle();
    auto annotations = QPDFObjectHandle::newArray();
    auto look = testing::appearance(pdf, {0, 0, 10, 10}, "0 0 1");
    for (int row = 0; row < 40; ++row) {
        for (int column = 0; column < 50; ++column) {
            auto square = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /F 4 >>"));
            square.replaceKey("/Rect", testing::rectangle({column * 11.0, row * 20.0, 10, 10}));
            square.replaceKey("/AP", QPDFObjectHandle::newDictionary());
            square.getKey("/AP").replaceKey("/N", look);
            annotations.appendItem(square);
        }
    }
    first.replaceKey("/Annots", annotations);
    // No overlays: only the flattening of annotations is under test.
    auto out = SignedPDF::write(testing::written(pdf), {});
    ASSERT_TRUE(out);
    RenderedPdf rendered(*out);
    auto image = rendered.render(0);
    int missing = 0;
    for (int row = 0; row < 40; ++row)
        for (int column = 0; column < 50; ++column) missing += !isBlue(pixelAt(image, column * 11.0 + 5, row * 20.0 + 5));
    EXPECT_EQ(missing, 0);
    // 5,15 falls in the gap between row 0 (y 0–10) and row 1 (y 20–30), so squares must not spread
    // into it.
    EXPECT_TRUE(isWhite(pixelAt(image, 5, 15)));
}

TEST_F(SignedPdfTest, DrawnAnnotationsThatSomethingElseNamesAreStillWritten) {
    // Drawn annotations are let go as they are drawn; those the document still names elsewhere
    // must come out whole: one in the structure tree, a popup of an annotation that stays, a
    // reply to a note, and one named by the form only, which goes with the form.
    FixturePage page;
    auto source = makePdf({page, page});
    QPDF pdf;
    pdf.processMemoryFile("fixture", source.data(), source.size());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    auto look = testing::appearance(pdf, {0, 0, 10, 10}, "0 0 1");
    auto square = [&](double x) {
        auto annotation = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square >>"));
        annotation.replaceKey("/Rect", testing::rectangle({x, 100, 10, 10}));
        annotation.replaceKey("/AP", QPDFObjectHandle::newDictionary());
        annotation.getKey("/AP").replaceKey("/N", look);
        return annotation;
    };
    // Five squares with appearances at x = 10, 30, 50, 70 and 90. Two of them are then turned into
    // a popup and a widget.
    auto alone = square(10), tagged = square(30), popup = square(50), reply = square(70), field = square(90);
    popup.replaceKey("/Subtype", QPDFObjectHandle::newName("/Popup"));
    field.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
    // A square without its appearance stays an annotation, and so does a note.
    auto stays = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /Rect [110 100 120 110] >>"));
    // The square without an appearance and its popup point at each other, so the popup must
    // survive with the annotation that stays.
    stays.replaceKey("/Popup", popup);
    popup.replaceKey("/Parent", stays);
    auto note = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Text /Rect [130 100 140 110] >>"));
    // The reply and the note point at each other, so the reply must still be written even though
    // it is drawn.
    reply.replaceKey("/IRT", note);
    note.replaceKey("/Reply", reply);
    auto annotations = QPDFObjectHandle::newArray();
    for (auto& a : {alone, tagged, popup, stays, reply, note, field}) annotations.appendItem(a);
    // Both pages list the same annotations: each is drawn on both.
    auto list = pdf.makeIndirectObject(annotations);
    for (auto& p : pages) p.getObjectHandle().replaceKey("/Annots", list);
    auto root = pdf.getRoot();
    // The structure tree refers to the tagged square by object, so that square must still exist in
    // the output.
    auto reference = QPDFObjectHandle::parse("<< /Type /OBJR >>");
    reference.replaceKey("/Obj", tagged);
    root.replaceKey("/StructTreeRoot", QPDFObjectHandle::newDictionary());
    root.getKey("/StructTreeRoot").replaceKey("/K", reference);
    // The widget is named only by the form, and the form itself is dropped.
    auto form = QPDFObjectHandle::parse("<< /Fields [] >>");
    form.getKey("/Fields").appendItem(field);
    root.replaceKey("/AcroForm", form);
    auto out = SignedPDF::write(testing::written(pdf), {});
    ASSERT_TRUE(out);
    EXPECT_TRUE(testing::qpdfCheckClean(*out));
    QPDF signed_;
    signed_.processMemoryFile("signed", out->data(), out->size());
    auto signedRoot = signed_.getRoot();
    // The tagged square comes out whole, with its Subtype still present.
    EXPECT_TRUE(signedRoot.getKey("/StructTreeRoot").getKey("/K").getKey("/Obj").getKey("/Subtype").isNameAndEquals("/Square"));
    EXPECT_FALSE(signedRoot.hasKey("/AcroForm"));
    for (auto& p : QPDFPageDocumentHelper(signed_).getAllPages()) {
        auto kept = p.getObjectHandle().getKey("/Annots");
        // Per page only `stays` and `note` remain, and each still reaches its popup or its reply.
        ASSERT_EQ(kept.getArrayNItems(), 2);
        EXPECT_TRUE(kept.getArrayItem(0).getKey("/Popup").getKey("/Subtype").isNameAndEquals("/Popup"));
        EXPECT_TRUE(kept.getArrayItem(1).getKey("/Reply").getKey("/IRT").isDictionary());
    }
    RenderedPdf rendered(*out);
    for (int i = 0; i < 2; ++i) {
        auto image = rendered.render(i);
        // All five drawn squares show blue at their centres on both pages, including the popup,
        // the reply and the widget.
        for (double x : {10, 30, 50, 70, 90}) EXPECT_TRUE(isBlue(pixelAt(image, x + 5, 105))) << i << " " << x;
    }
}

/// Two pages of `version` with what readers keep besides the pages: information, an outline
/// entry to page 2, page labels, language, XMP, viewer preferences; restricted by an owner
/// password when `restricted`.
std::string describedDocument(const char* version, bool restricted) {
    FixturePage page;
    page.text = "Lease";
    auto two = makePdf({page, page});
    QPDF pdf;
    pdf.processMemoryFile("fixture", two.data(), two.size());
    auto root = pdf.getRoot();
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    // One outline entry whose destination names page 2 by its object, so the signed copy must
    // point it at its own second page.
    auto outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 1 >>"));
    auto entry = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Clause 2) >>"));
    entry.replaceKey("/Parent", outlines);
    auto destination = QPDFObjectHandle::parse("[null /XYZ 0 800 0]");
    destination.setArrayItem(0, pages[1].getObjectHandle());
    entry.replaceKey("/Dest", destination);
    outlines.replaceKey("/First", entry);
    outlines.replaceKey("/Last", entry);
    root.replaceKey("/Outlines", outlines);
    root.replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
    root.replaceKey("/PageLabels", QPDFObjectHandle::parse("<< /Nums [0 << /S /r >>] >>"));
    root.replaceKey("/Lang", QPDFObjectHandle::newString("fr-FR"));
    root.replaceKey("/ViewerPreferences", QPDFObjectHandle::parse("<< /DisplayDocTitle true >>"));
    auto xmp = QPDFObjectHandle::newStream(&pdf, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><dc>Lease</dc></x:xmpmeta>");
    xmp.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    xmp.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    root.replaceKey("/Metadata", xmp);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // Encryption sets a version of its own.
    if (restricted) writer.setR6EncryptionParameters("", "owner", true, false, false, false, false, false, qpdf_r3p_none, true);
    else writer.forcePDFVersion(version);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    // Copies the written buffer into a string the caller owns.
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

TEST_F(SignedPdfTest, TheDocumentKeepsWhatItSaysAboutItselfAndItsRestrictions) {
    const auto source = describedDocument("1.7", true);
    // Checks the precondition: the source really is encrypted.
    ASSERT_TRUE(testing::PdfStructure(source).pdf.isEncrypted());
    auto out = SignedPDF::write(source, {{1, solidImage(4, 4, Qt::red), QRectF(50, 50, 40, 40)}});
    ASSERT_TRUE(out);
    EXPECT_TRUE(testing::qpdfCheckClean(*out));
    testing::PdfStructure before(source), after(*out);
    // Title and Author come from the trailer's Info, which describedDocument leaves as makePdf
    // made it.
    auto info = after.pdf.getTrailer().getKey("/Info");
    EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "Lease");
    EXPECT_EQ(info.getKey("/Author").getUTF8Value(), "Landlord");
    auto root = after.pdf.getRoot();
    for (const char* key : {"/PageLabels", "/Lang", "/ViewerPreferences", "/PageMode"}) {
        SCOPED_TRACE(key);
        // Compares resolved values, so new object numbers in the output do not matter.
        EXPECT_EQ(root.getKey(key).unparseResolved(), before.pdf.getRoot().getKey(key).unparseResolved());
    }
    auto entry = root.getKey("/Outlines").getKey("/First");
    EXPECT_EQ(entry.getKey("/Title").getUTF8Value(), "Clause 2");
    // Compared by object identity, so an entry still pointing at the source's page object fails.
    EXPECT_EQ(entry.getKey("/Dest").getArrayItem(0).getObjGen(), after.pages.at(1).getObjectHandle().getObjGen())
        << "the bookmark must lead to the signed copy's second page";
    auto xmp = root.getKey("/Metadata").getStreamData(qpdf_dl_all);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(xmp->getBuffer()), xmp->getSize()),
              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><dc>Lease</dc></x:xmpmeta>");
    // The owner's restrictions must be carried over: still encrypted, with no low-resolution
    // printing, no extraction and no other changes.
    EXPECT_TRUE(after.pdf.isEncrypted()) << "the owner's restrictions were dropped";
    EXPECT_FALSE(after.pdf.allowPrintLowRes());
    EXPECT_FALSE(after.pdf.allowExtractAll());
    EXPECT_FALSE(after.pdf.allowModifyOther());
    RenderedPdf rendered(*out);
    // The empty user password must still open the output without a prompt.
    ASSERT_TRUE(rendered.ready()) << "it must open without a password, as the original did";
    // 70,70 is the centre of the 50–90 overlay on page index 1.
    EXPECT_TRUE(isRed(pixelAt(rendered.render(1), 70, 70)));
}

// Soft-mask transparency dates from PDF 1.4, so a 1.3 file with see-through ink must rise to 1.4.
// Otherwise the source's version stays, and a newer one is never lowered.
TEST_F(SignedPdfTest, TheVersionIsTheOriginalsOrWhatTheOverlaysNeed) {
    QImage clear = solidImage(4, 4, Qt::blue);
    // One transparent pixel is enough to need a soft mask.
    clear.setPixelColor(0, 0, Qt::transparent);
    struct Case {
        const char* name;
        const char* input;
        QImage overlay;
        std::string version;
    };
    const Case cases[] = {
        {"OldWithSeeThroughInk", "1.3", clear, "1.4"},
        {"OldWithOpaqueInk", "1.3", solidImage(4, 4, Qt::blue), "1.3"},
        {"NewestWithSeeThroughInk", "2.0", clear, "2.0"},
        {"Newer", "1.7", clear, "1.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = SignedPDF::write(describedDocument(c.input, false), {{0, c.overlay, QRectF(50, 50, 40, 40)}});
        ASSERT_TRUE(out);
        EXPECT_TRUE(testing::qpdfCheckClean(*out));
        EXPECT_EQ(testing::PdfStructure(*out).pdf.getPDFVersion(), c.version);
    }
}

TEST_F(SignedPdfTest, UnderTheMaskLiesTheInkAndReadersWithoutSoftMasksStillSeeItsShape) {
    // Blue ink whose left half is clear.
    QImage ink = solidImage(16, 2, Qt::blue);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 2; ++y) ink.setPixelColor(x, y, Qt::transparent);
    auto out = SignedPDF::write(makePdf({FixturePage{}}), {{0, ink, QRectF(50, 50, 160, 20)}});
    ASSERT_TRUE(out);
    testing::PdfStructure structure(*out);
    QPDFObjectHandle image;
    for (auto& [name, object] : structure.pages.at(0).getImages()) image = object;
    ASSERT_TRUE(image.isStream());
    auto rgb = image.getStreamData(qpdf_dl_all);
    // 16 × 2 pixels at 3 bytes each gives 96 bytes of colour.
    ASSERT_EQ(rgb->getSize(), 16u * 2 * 3);
    for (std::size_t i = 0; i < rgb->getSize(); i += 3) {
        SCOPED_TRACE(i / 3);
        // Every pixel, including the clear ones, must carry the ink's blue. A reader that ignores
        // the mask then shows blue rather than black.
        EXPECT_EQ(std::vector<int>({rgb->getBuffer()[i], rgb->getBuffer()[i + 1], rgb->getBuffer()[i + 2]}),
                  std::vector<int>({0, 0, 255}));
    }
    EXPECT_TRUE(image.getDict().getKey("/SMask").isStream());
    auto stencil = image.getDict().getKey("/Mask");
    ASSERT_TRUE(stencil.isStream());
    // Besides /SMask, the image carries a stencil /Mask as a fallback for readers without soft
    // masks.
    EXPECT_TRUE(stencil.getDict().getKey("/ImageMask").isBool() && stencil.getDict().getKey("/ImageMask").getBoolValue());
    // 16 pixels per row pack into two bytes: the clear left 8 give 0xFF and the inked right 8 give
    // 0x00.
    auto bits = stencil.getStreamData(qpdf_dl_all);
    // Two rows of two bytes; a set bit leaves the page showing.
    EXPECT_EQ(std::vector<int>(bits->getBuffer(), bits->getBuffer() + bits->getSize()),
              std::vector<int>({0xFF, 0x00, 0xFF, 0x00}));
}

TEST_F(SignedPdfTest, LayersOffByDefaultStayHidden) {
    FixturePage page;
    // The true argument gives the fixture a layer, and the next check confirms that the layer
    // starts hidden.
    auto source = makePdf({page}, true);
    auto out = SignedPDF::write(source, {});
    ASSERT_TRUE(out);
    RenderedPdf before(source);
    ASSERT_TRUE(isWhite(pixelAt(before.render(0), 20, 20))) << "the fixture's layer should be hidden";
    RenderedPdf rendered(*out);
    EXPECT_TRUE(isWhite(pixelAt(rendered.render(0), 20, 20)));
}

TEST_F(SignedPdfTest, AnAnnotationOnALayerThatIsOffStaysHidden) {
    FixturePage page;
    page.annotation = {{300, 400, 100, 40}};
    const auto layered = makePdf({page}, true);
    QPDF pdf;
    pdf.processMemoryFile("fixture", layered.data(), layered.size());
    auto layer = pdf.getRoot().getKey("/OCProperties").getKey("/OCGs").getArrayItem(0);
    auto square = QPDFPageDocumentHelper(pdf).getAllPages()[0].getObjectHandle().getKey("/Annots").getArrayItem(0);
    // Puts the fixture's first annotation on that hidden layer.
    square.replaceKey("/OC", layer);
    auto out = SignedPDF::write(testing::written(pdf), {});
    ASSERT_TRUE(out);
    EXPECT_TRUE(testing::qpdfCheckClean(*out));
    RenderedPdf rendered(*out);
    EXPECT_TRUE(isWhite(pixelAt(rendered.render(0), 350, 420))) << "the annotation's layer is off";
}

TEST_F(SignedPdfTest, WithoutOverlaysThePagesLookAsBefore) {
    FixturePage a;
    a.text = "Tenancy agreement";
    a.marker = {{40, 40, 120, 60}};
    FixturePage b = a;
    b.width = 842, b.height = 595, b.rotate = 90;
    auto source = makePdf({a, b});
    auto out = SignedPDF::write(source, {});
    ASSERT_TRUE(out);
    RenderedPdf original(source), copy(*out);
    ASSERT_EQ(copy.pageCount(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto x = original.render(i), y = copy.render(i);
        ASSERT_EQ(x.size(), y.size());
        int different = 0;
        for (int r = 0; r < x.height(); ++r)
            for (int col = 0; col < x.width(); ++col) different += x.pixel(col, r) != y.pixel(col, r);
        // Fewer than one pixel in a thousand may differ between the source page and the copy.
        EXPECT_LT(different, x.width() * x.height() / 1000) << "the page changed";
    }
}

TEST_F(SignedPdfTest, PagesSharingOneContentStreamAreEachDrawnTheirOwnWay) {
    FixturePage page;
    page.marker = {{0, 0, 100, 50}};
    auto two = makePdf({page, page});
    QPDF pdf;
    pdf.processMemoryFile("fixture", two.data(), two.size());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    auto second = pages[1].getObjectHandle();
    // The second page reuses the first page's content stream but turns 90, so each page must be
    // drawn with its own geometry.
    second.replaceKey("/Contents", pages[0].getObjectHandle().getKey("/Contents"));
    second.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    auto out = SignedPDF::write(testing::written(pdf), {});
    ASSERT_TRUE(out);
    RenderedPdf rendered(*out);
    ASSERT_EQ(rendered.pageCount(), 2);
    EXPECT_TRUE(isBlack(pixelAt(rendered.render(0), 50, 25)));
    // The turned page shows 842 by 595, and the marker's centre lands at 25,545.
    EXPECT_EQ(rendered.pageSize(1), QSizeF(842, 595));
    EXPECT_TRUE(isBlack(pixelAt(rendered.render(1), 25, 595 - 50)));
}

TEST_F(SignedPdfTest, APageThatCannotBeDrawnFailsTheWholeWrite) {
    FixturePage good;
    good.text = "Fine";
    FixturePage damaged = good;
    damaged.damaged = true;
    struct Case {
        const char* name;
        std::string source;
    };
    const Case cases[] = {
        {"DamagedMiddlePage", makePdf({good, damaged, good})},
        {"DamagedOnlyPage", makePdf({damaged})},
        {"NoPdf", "not a pdf"},
        {"Empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A damaged middle page, a damaged only page, non-PDF bytes and empty input must each
        // yield no result.
        EXPECT_FALSE(SignedPDF::write(c.source, {{0, solidImage(4, 4, Qt::red), QRectF(0, 0, 10, 10)}}));
    }
}

}  // namespace
}  // namespace inkwarden
