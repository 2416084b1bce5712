/*
 * Checks SignatureView, the content of the signing window. It shows header texts, the signature
 * pad, optional company text and stamp with tick boxes, a note, and Cancel and Sign buttons that
 * pass an optional Answer to a callback. The fixture opens one view at a time with a readable fake
 * touchpad and records every answer. Tests find controls by object name and drive them with
 * clicks, keys and drags. Layout tests check the fixed sizes, that no control lies over the pad,
 * and that long client texts stay in view on small screens.
 */
#include "windows/signature_view.hpp"

#include "support/document_previews.hpp"
#include "support/qt_application.hpp"
#include "support/fake_touchpad_source.hpp"
#include "support/signing_fixtures.hpp"
#include "support/test_main_thread.hpp"
#include "support/widget_in_view.hpp"
#include "widgets/screen_fit.hpp"
#include "windows/qt_request_window.hpp"
#include "widgets/text_card.hpp"
#include "windows/signature_pad.hpp"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace inkwarden {
namespace {

// A plain opaque image, enough for a stamp to be offered and previewed.
QImage stampImage() {
    QImage image(60, 40, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

class SignatureViewTest : public testing::Test {
protected:
    SignatureViewTest() { testing_support::qtApplication(); }

    // Replaces and destroys any earlier view. Every answer the view sends is appended to answers,
    // with nullopt meaning none.
    SignatureView& open(SignatureQuestion question) {
        // A readable touchpad, so the window looks the same on machines without one.
        view = std::make_unique<SignatureView>(
            std::move(question), [this](std::optional<Answer> answer) { answers.push_back(std::move(answer)); },
            TrackpadCapture::Environment{std::make_unique<testing_support::FakeTouchpadSource>(), &scheduler});
        view->show();
        view->adjustSize();
        return *view;
    }

    template <class T>
    T* child(const char* name) const {
        // Returns null when no child has that name or it is not a T.
        return view->findChild<T*>(QString::fromLatin1(name));
    }

    // Drags in pad coordinates; the answer checks compare against exactly these three points.
    void drawStroke() { testing_support::dragMouse(view->pad(), {40, 60}, {{80, 90}, {140, 70}}); }

    // Only the client and the reason are set; the remaining fields are left empty or unset.
    static SignatureQuestion plain() { return {"Claude", "Lease for the flat", std::nullopt, std::nullopt, {}, {}, {}}; }

    // Declared before view, which keeps its address, so the view is destroyed first.
    testing_support::ManualScheduler scheduler;
    std::unique_ptr<SignatureView> view;
    std::vector<std::optional<Answer>> answers;
};

TEST_F(SignatureViewTest, SignNeedsInkAndAnswersTheStrokes) {
    open(plain());
    auto* sign = child<QPushButton>("signButton");
    auto* clear = child<QPushButton>("clearButton");
    // Without ink, neither Sign nor Clear can be used. Use trackpad is enabled because the
    // fixture's touchpad is readable.
    EXPECT_FALSE(sign->isEnabled());
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_TRUE(child<QPushButton>("useTrackpadButton")->isEnabled());
    drawStroke();
    EXPECT_TRUE(sign->isEnabled());
    EXPECT_TRUE(clear->isEnabled());
    QTest::mouseClick(sign, Qt::LeftButton);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0]->strokes, (Strokes{{{40, 60}, {80, 90}, {140, 70}}}));
    // With no options offered, the answer carries no company text and no stamp.
    EXPECT_FALSE(answers[0]->companyText);
    EXPECT_FALSE(answers[0]->includeStamp);

    // Clear empties the pad and disables Sign again.
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(view->pad()->strokes().empty());
    EXPECT_FALSE(sign->isEnabled());
}

TEST_F(SignatureViewTest, CancelAnswersNothing) {
    open(plain());
    drawStroke();
    QTest::mouseClick(child<QPushButton>("cancelButton"), Qt::LeftButton);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);
}

TEST_F(SignatureViewTest, EscapeAndReturnInTheWindow) {
    std::vector<std::optional<Answer>> finished;
    int closed = 0;
    auto window = signatureWindow(plain(), [&](std::optional<Answer> answer) { finished.push_back(std::move(answer)); });
    window->setCloseHandler([&] { ++closed; });
    window->show();
    // signatureWindow gives a QtRequestWindow here, and its widget is the dialog that holds the
    // view.
    auto* dialog = static_cast<QtRequestWindow*>(window.get())->widget();
    auto* shown = dialog->findChild<SignatureView*>();
    ASSERT_TRUE(shown);
    // Return does nothing without ink.
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_TRUE(finished.empty());
    EXPECT_EQ(closed, 0);
    // Escape either closes the window or finishes with no answer. Exactly one of the two must
    // happen, and a finish must carry nullopt.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(closed + static_cast<int>(finished.size()), 1);
    if (!finished.empty()) {
        EXPECT_FALSE(finished[0]);
    }
    window->close();
}

TEST_F(SignatureViewTest, UseTrackpadSwitchesThePadOnlyWhereATouchpadCanBeRead) {
    for (bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "a touchpad" : "none");
        // Each case uses its own scheduler and source. The view that uses them is reset at the end
        // of the loop, before they go out of scope.
        testing_support::ManualScheduler scheduler;
        auto source = std::make_unique<testing_support::FakeTouchpadSource>();
        source->available = readable;
        view = std::make_unique<SignatureView>(plain(), [](std::optional<Answer>) {},
                                               TrackpadCapture::Environment{std::move(source), &scheduler});
        view->show();
        auto* button = child<QPushButton>("useTrackpadButton");
        EXPECT_EQ(button->isEnabled(), readable);
        // The tooltip mentions "unavailable" only when no touchpad can be read.
        EXPECT_EQ(button->toolTip().contains("unavailable"), !readable) << button->toolTip().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(view->pad()->trackpad(), readable);
        // Trackpad mode is ended and its events run before the view is destroyed.
        view->pad()->setTrackpad(false);
        QCoreApplication::processEvents();
        view.reset();
    }
}

TEST_F(SignatureViewTest, TitleAndOptionsFollowWhatIsSetUp) {
    struct Case {
        const char* name;
        std::optional<QString> companyText;
        std::optional<QImage> stamp;
        QString title;
    };
    // Either company text or a stamp makes it a company signature. Each offered option gets a tick
    // box, and the answer carries every offered option unless it is unticked.
    const std::vector<Case> cases = {
        {"nothing", std::nullopt, std::nullopt, "Claude asks for your signature"},
        {"text", QString("Jane Doe\nACME Ltd"), std::nullopt, "Claude asks for your company signature"},
        {"stamp only", std::nullopt, stampImage(), "Claude asks for your company signature"},
        {"both", QString("Jane Doe"), stampImage(), "Claude asks for your company signature"},
    };
    for (const auto& test : cases) {
        auto question = plain();
        question.companyText = test.companyText;
        question.stamp = test.stamp;
        open(question);
        EXPECT_EQ(child<QLabel>("title")->text(), test.title) << test.name;
        EXPECT_EQ(child<QCheckBox>("addCompanyText") != nullptr, test.companyText.has_value()) << test.name;
        EXPECT_EQ(child<QCheckBox>("addStamp") != nullptr, test.stamp.has_value()) << test.name;
        drawStroke();
        const auto answer = view->answer();
        EXPECT_EQ(answer.companyText, test.companyText) << test.name;
        EXPECT_EQ(answer.includeStamp, test.stamp.has_value()) << test.name;
    }
}

TEST_F(SignatureViewTest, UntickedOptionsAreLeftOut) {
    auto question = plain();
    question.companyText = "Jane Doe";
    question.stamp = stampImage();
    open(question);
    drawStroke();
    auto* text = child<QLabel>("companyText");
    const QColor shown = text->palette().color(QPalette::WindowText);
    // Unticking greys the company text and dims the stamp preview to 0.35 opacity. The answer then
    // leaves both out.
    child<QCheckBox>("addCompanyText")->click();
    child<QCheckBox>("addStamp")->click();
    EXPECT_NE(text->palette().color(QPalette::WindowText), shown);
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(child<QWidget>("stampPreview")->graphicsEffect());
    ASSERT_TRUE(dim);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.35);
    QTest::mouseClick(child<QPushButton>("signButton"), Qt::LeftButton);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    EXPECT_FALSE(answers[0]->companyText);
    EXPECT_FALSE(answers[0]->includeStamp);
}

TEST_F(SignatureViewTest, DocumentLineAndWidths) {
    struct Case {
        const char* name;
        std::optional<QString> document;
        bool preview;
        bool line;
        int width;
    };
    // The view is 504 wide without a preview and 920 with one. An empty document name gets no
    // line, the same as no name. The pad stays 460 x 260 in every case.
    const std::vector<Case> cases = {
        {"none", std::nullopt, false, false, 504},
        {"empty name", QString(), false, false, 504},
        {"name", QString("lease.pdf"), false, true, 504},
        {"preview", QString("lease.pdf"), true, true, 920},
    };
    for (const auto& test : cases) {
        auto question = plain();
        question.document = test.document;
        if (test.preview) question.preview = testing_support::settledPreview(testing_support::pdfOfPages(3), 2);
        open(question);
        EXPECT_EQ(child<QWidget>("documentLine") != nullptr, test.line) << test.name;
        EXPECT_EQ(view->width(), test.width) << test.name;
        EXPECT_EQ(child<QWidget>("signaturePad")->size(), QSize(460, 260)) << test.name;
        if (test.preview) {
            EXPECT_EQ(child<QWidget>("documentPreview")->size(), QSize(400, 480)) << test.name;
            EXPECT_EQ(child<QWidget>("signingColumn")->height(), 480) << test.name;
        }
    }
}

TEST_F(SignatureViewTest, LongTextsAreCut) {
    auto question = plain();
    question.reason = QString("This reason goes on and on. ").repeated(40);
    question.document = QString("a-very-long-document-name-").repeated(10) + "end.pdf";
    open(question);
    auto* reason = child<QLabel>("reason");
    // The reason stops at five lines.
    EXPECT_LE(reason->height(), QFontMetrics(reason->font()).lineSpacing() * 5);
    const auto name = child<QLabel>("documentName")->text();
    // The name is cut in the middle, keeping its "end.pdf" ending.
    EXPECT_TRUE(name.contains(QChar(0x2026))) << name.toStdString();
    EXPECT_TRUE(name.endsWith("end.pdf")) << name.toStdString();
}

TEST_F(SignatureViewTest, TheNoteSaysWhereTheSignatureGoes) {
    struct Case {
        bool tryOut;
        const char* note;
    };
    const Case cases[] = {
        {false, "Your AI gets this signature once. The file is deleted after 10 minutes."},
        {true, "This test signature is deleted as soon as you sign."},
    };
    for (const auto& test : cases) {
        auto question = plain();
        question.tryOut = test.tryOut;
        open(question);
        EXPECT_EQ(child<QLabel>("note")->text(), test.note);
    }
}

TEST_F(SignatureViewTest, ThePadSignsWhileTheDocumentStillOpens) {
    auto question = plain();
    question.document = QString("lease.pdf");
    // openingPreview gives a preview that has not settled, so the view must be usable before the
    // document opens.
    question.preview = testing_support::openingPreview(testing_support::pdfOfPages(3), 2);
    open(question);
    // The event loop has not run since, so the document cannot be open: the window is whole and
    // takes a signature all the same.
    EXPECT_EQ(child<QWidget>("documentPreview")->size(), QSize(400, 480));
    EXPECT_EQ(child<QWidget>("previewPages"), nullptr);
    drawStroke();
    QTest::mouseClick(child<QPushButton>("signButton"), Qt::LeftButton);
    // Still unsettled after signing: the answer did not wait for the document.
    ASSERT_FALSE(question.preview->isSettled());
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0]->strokes, (Strokes{{{40, 60}, {80, 90}, {140, 70}}}));
    // The pages come once it is open.
    EXPECT_TRUE(QTest::qWaitFor([&] { return child<QWidget>("previewPages") != nullptr; }, 30000));
    EXPECT_EQ(child<QWidget>("documentPreview")->size(), QSize(400, 480));
}

TEST_F(SignatureViewTest, InitialStrokesFillAnEmptyPad) {
    auto question = plain();
    question.initialStrokes = {{{10, 10}, {30, 30}}};
    open(question);
    EXPECT_EQ(view->pad()->strokes(), question.initialStrokes);
    // Initial strokes count as ink, so Sign is enabled at once.
    EXPECT_TRUE(child<QPushButton>("signButton")->isEnabled());
}

TEST_F(SignatureViewTest, NoControlEverLiesOverThePad) {
    const char* controls[] = {"useTrackpadButton", "clearButton", "addCompanyText", "companyText", "addStamp",
                              "stampPreview",      "note",        "cancelButton",   "signButton"};
    // 0 to 6 company lines, each with and without a stamp and a preview, make 28 layouts.
    for (int lines = 0; lines <= 6; ++lines) {
        for (bool stamp : {false, true}) {
            for (bool preview : {false, true}) {
                SCOPED_TRACE(testing::Message() << lines << " lines, stamp " << stamp << ", preview " << preview);
                auto question = plain();
                if (lines > 0) {
                    QStringList text;
                    for (int i = 0; i < lines; ++i) text << QStringLiteral("Company line %1").arg(i + 1);
                    question.companyText = text.join('\n');
                }
                if (stamp) question.stamp = stampImage();
                if (preview) question.preview = testing_support::settledPreview(testing_support::pdfOfPages(2), 1);
                open(question);
                QCoreApplication::processEvents();
                auto* column = child<QWidget>("signingColumn");
                // The pad and every control are mapped into view coordinates so their rectangles
                // can be compared.
                const QRect pad(view->pad()->mapTo(view.get(), QPoint()), view->pad()->size());
                EXPECT_EQ(pad.size(), QSize(460, 260));
                const QRect columnArea(column->mapTo(view.get(), QPoint()), column->size());
                int bottom = pad.bottom();
                for (const char* name : controls) {
                    auto* control = child<QWidget>(name);
                    // Options that are not offered have no control and are skipped.
                    if (!control) continue;
                    const QRect area(control->mapTo(view.get(), QPoint()), control->size());
                    EXPECT_FALSE(area.intersects(pad)) << name;
                    EXPECT_TRUE(columnArea.contains(area)) << name;
                    // Every present control must start below the pad's bottom edge and lie inside
                    // the signing column.
                    EXPECT_GT(area.top(), pad.bottom()) << name;
                    bottom = std::max(bottom, area.bottom());
                }
                // The lowest control must still fit within the view's height.
                EXPECT_LE(bottom, view->height());
                if (preview) {
                    EXPECT_GE(column->height(), 480);
                    EXPECT_EQ(child<QWidget>("documentPreview")->height(), column->height());
                    // The buttons stand at the column's foot.
                    auto* sign = child<QWidget>("signButton");
                    // The sign button's bottom lies within 2 pixels of the column's foot.
                    EXPECT_GE(sign->mapTo(column, QPoint()).y() + sign->height(), column->height() - 2);
                }
            }
        }
    }
}

TEST_F(SignatureViewTest, ALongCompanyLineIsCutInTheWindowOnly) {
    auto question = plain();
    const QString longLine = QString("Director of Very Long Department Names ").repeated(6).trimmed();
    question.companyText = "Jane Doe\n" + longLine;
    open(question);
    auto* card = child<TextCard>("companyText");
    ASSERT_NE(card, nullptr);
    // Only the shown text is cut: its long second line ends in the ellipsis, while fullText keeps
    // everything.
    const QStringList shown = card->text().split('\n');
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], "Jane Doe");
    EXPECT_TRUE(shown[1].endsWith(QChar(0x2026))) << shown[1].toStdString();
    EXPECT_EQ(card->fullText(), *question.companyText);
    // The card stays inside the column, beside its check box.
    auto* column = child<QWidget>("signingColumn");
    EXPECT_LE(card->mapTo(column, QPoint()).x() + card->width(), column->width());
    // The card must start to the right of its check box's right edge.
    EXPECT_GT(card->mapTo(column, QPoint()).x(), child<QWidget>("addCompanyText")->mapTo(column, QPoint()).x() +
                                                     child<QWidget>("addCompanyText")->width());
    // What is signed is the whole text.
    drawStroke();
    EXPECT_EQ(view->answer().companyText, question.companyText);
}

TEST_F(SignatureViewTest, WhatAClientSendsKeepsEveryControlInViewOnSmallScreens) {
    // Cut to 4096 characters, as in the request header test; the reason is cut to 1,200.
    const QString longName = QString("Very Long Client Name ").repeated(200).left(4096);
    const QString longReason =
        QString("The lease for the flat on the third floor needs your signature. ").repeated(20).left(1200);
    const struct {
        const char* name;
        QString client;
        QString reason;
        std::optional<QString> document;
    } texts[] = {
        {"a 4 KiB name", longName, "Lease for the flat", QString("lease.pdf")},
        {"a 1,200-byte reason", "Claude", longReason, QString("lease.pdf")},
        {"a document name of nine lines", "Claude", "Lease for the flat", QString("a\nb\nc\nd\ne\nf\ng\nh\nlease.pdf")},
    };
    for (const auto& text : texts) {
        for (const bool everything : {false, true}) {
            // Three texts, with and without every option, on two screens make 12 layouts.
            for (const QSize screen : {QSize(1280, 720), QSize(1024, 600)}) {
                SCOPED_TRACE(::testing::Message() << text.name << (everything ? ", with a preview, company text and stamp" : "")
                                                  << " on " << screen.width() << "x" << screen.height());
                auto question = plain();
                question.client = text.client;
                question.reason = text.reason;
                question.document = text.document;
                if (everything) {
                    question.preview = testing_support::settledPreview(testing_support::pdfOfPages(2), 1);
                    question.companyText = QString("Jane Doe\nManaging Director\nACME Ltd");
                    question.stamp = stampImage();
                }
                // As the signature window lays it out on such a screen, and the request window
                // holds it at the size it asks for once its layouts have run.
                const QSize room = roomFor(QRect(QPoint(), screen), kFrameAllowance);
                QWidget window;
                // window is the view's parent, so it deletes the view.
                auto* shown = new SignatureView(std::move(question), [](std::optional<Answer>) {}, &window);
                shown->fitInto(room);
                window.show();
                QCoreApplication::processEvents();
                // The first processEvents lets the layouts run, so naturalSize is final; the
                // window then takes the view's size.
                shown->resize(naturalSize(shown));
                window.resize(shown->size());
                QCoreApplication::processEvents();
                EXPECT_LE(shown->height(), room.height()) << "the request window would scroll";
                EXPECT_LE(shown->width(), room.width());
                const auto find = [&](const char* name) { return shown->findChild<QWidget*>(QString::fromLatin1(name)); };
                for (const char* name : {"title", "reason", "documentName", "signaturePad", "cancelButton", "signButton"}) {
                    // The header texts, pad and buttons must each lie wholly inside the view.
                    EXPECT_TRUE(testing_support::wholeInView(find(name), shown)) << name;
                }
                auto* document = find("documentName");
                EXPECT_LT(document->height(), 2 * QFontMetrics(document->font()).lineSpacing());
                // With all the options the controls under the pad may scroll on the lower screen;
                // with none, nothing scrolls.
                if (!everything) {
                    EXPECT_TRUE(testing_support::wholeInView(find("note"), shown));
                    // With no options, the controls' scroll area shows no vertical scroll bar.
                    EXPECT_FALSE(shown->findChild<QScrollArea*>("controlsScroll")->verticalScrollBar()->isVisible())
                        << "the controls scroll";
                }
            }
        }
    }
}

}  // namespace
}  // namespace inkwarden
