/*
 * Checks when drawn strokes count as a signature, and that both signing windows offer the same
 * named controls. It tests SigningControls::isSignature against a table of strokes. It then opens
 * a SignatureView and a DocumentSigningView in turn, each wrapped by QtRequestWindow. A single
 * click on the pad must leave Sign disabled and let Return answer nothing, while a real stroke
 * enables Sign.
 */
#include "windows/signing_controls.hpp"

#include "support/document_previews.hpp"
#include "support/pdf_pages.hpp"
#include "support/qt_application.hpp"
#include "support/test_main_thread.hpp"
#include "windows/document_signing_view.hpp"
#include "windows/page_images.hpp"
#include "windows/qt_request_window.hpp"
#include "windows/signature_pad.hpp"
#include "windows/signature_view.hpp"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace inkwarden {
namespace {

TEST(SigningControlsTest, ASignatureIsInkThatSpansMoreThanADot) {
    // kLeastSpan is the distance the ink must cover across or down. Half a point less fails, and
    // exactly that much passes.
    const double least = SigningControls::kLeastSpan;
    const struct {
        const char* name;
        Strokes strokes;
        bool signature;
    } cases[] = {
        {"Nothing", {}, false},
        {"AStrokeLiftedAtOnce", {{}}, false},
        {"AClick", {{{50, 50}}}, false},
        {"AClickThatWobbled", {{{50, 50}, {52, 51}, {51, 53}}}, false},
        {"JustShortAcross", {{{50, 50}, {50 + least - 0.5, 50}}}, false},
        {"AcrossTheLeast", {{{50, 50}, {50 + least, 50}}}, true},
        {"DownTheLeast", {{{50, 50}, {51, 50 + least}}}, true},
        {"TwoClicksApart", {{{50, 50}}, {{50 + 3 * least, 50}}}, true},
        {"AnInitial", {{{40, 60}, {80, 90}, {140, 70}}}, true},
    };
    // TwoClicksApart passes, so the span is measured over all strokes together, not stroke by
    // stroke.
    for (const auto& c : cases) EXPECT_EQ(SigningControls::isSignature(c.strokes), c.signature) << c.name;
}

/// Both signing windows, each offering the company text and a stamp.
struct SigningWindowsTest : ::testing::Test {
    // Clearing the shared PageImages cache stops tiles from an earlier test from answering this
    // one's requests.
    SigningWindowsTest() {
        testing_support::qtApplication();
        PageImages::shared().clear();
    }
    // Flushing DeferredDelete destroys widgets queued with deleteLater before the cache is cleared
    // again.
    ~SigningWindowsTest() override {
        if (window) window->close();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PageImages::shared().clear();
    }

    QWidget* openSignatureWindow() {
        QImage stamp(60, 40, QImage::Format_ARGB32);
        stamp.fill(Qt::red);
        SignatureQuestion question{"Claude", "Lease", std::nullopt, std::nullopt, QStringLiteral("ACME Ltd"), stamp, {}};
        // The callback only counts answers, so a test can check that none arrived.
        auto* view = new SignatureView(std::move(question), [this](std::optional<Answer>) { ++answers; });
        window = QtRequestWindow::wrap(view);
        window->show();
        return view;
    }

    QWidget* openDocumentWindow() {
        QImage stamp(60, 40, QImage::Format_ARGB32);
        stamp.fill(Qt::red);
        // As a request shows it: up while its document opens.
        DocumentSigningContent content{
            QStringLiteral("Claude"), QStringLiteral("Lease"), QStringLiteral("ACME Ltd"), stamp,
            {testing_support::openingPreview(testing_support::pdfWithPages({{595, 842}}).toStdString(), std::nullopt,
                                             "Lease.pdf")}};
        // The manual scheduler runs nothing on its own.
        auto* view = new DocumentSigningView(
            std::move(content), {}, [this](std::optional<SigningAnswers>) { ++answers; }, scheduler);
        window = QtRequestWindow::wrap(view);
        window->show();
        // Sign takes a signature once the document is open.
        EXPECT_TRUE(QTest::qWaitFor([view] { return view->pagesView() != nullptr; }, 30000));
        return view;
    }

    testing_support::ManualScheduler scheduler;
    std::unique_ptr<RequestWindow> window;
    int answers = 0;
};

TEST_F(SigningWindowsTest, BothWindowsOfferTheSameControlsAndAClickOnThePadSignsNothing) {
    const struct {
        const char* name;
        std::function<QWidget*(SigningWindowsTest&)> open;
    } windows[] = {
        {"SignatureWindow", [](SigningWindowsTest& t) { return t.openSignatureWindow(); }},
        {"DocumentWindow", [](SigningWindowsTest& t) { return t.openDocumentWindow(); }},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        QWidget* view = w.open(*this);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
        for (const char* name : {"signaturePad", "useTrackpadButton", "clearButton", "companyTextRow", "addCompanyText",
                                 "companyText", "stampRow", "addStamp", "stampPreview", "signButton", "cancelButton"})
            EXPECT_NE(view->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
        auto* pad = view->findChild<SignaturePad*>("signaturePad");
        auto* sign = view->findChild<QPushButton*>("signButton");
        auto* clear = view->findChild<QPushButton*>("clearButton");
        ASSERT_TRUE(pad && sign && clear);

        // A click leaves a one-point stroke: ink that is present but spans too little.
        QTest::mouseClick(pad, Qt::LeftButton, {}, QPoint(100, 100));
        EXPECT_FALSE(pad->strokes().empty()) << "the click left no dot to test with";
        EXPECT_FALSE(sign->isEnabled()) << "a dot enabled Sign";
        EXPECT_TRUE(clear->isEnabled()) << "a dot can be cleared";
        // Return must not sign while Sign is disabled.
        QTest::keyClick(view->window(), Qt::Key_Return);
        EXPECT_EQ(answers, 0);

        // A three-point stroke 120 across, which enables Sign.
        pad->setStrokes({{{100, 100}, {160, 120}, {220, 90}}});
        EXPECT_TRUE(sign->isEnabled());
        // Each window is closed and its deletion flushed before the loop opens the next.
        window->close();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
}  // namespace inkwarden
