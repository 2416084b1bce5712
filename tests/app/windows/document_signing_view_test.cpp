/*
 * Tests of the document signing window, built as the app builds it. A DocumentSigningView is made
 * from DocumentPreview openings, wrapped in a QtRequestWindow and shown, and its layout, focus
 * order, keys, ticking, painting and answers are checked. HeldMainThread sits between the openings
 * and the Qt thread, so the fixture can keep their hand-over back until the window is up; the
 * layout suite runs once with the pages arriving before show and once after. ManualScheduler makes
 * the view's delays move only when a test advances it. Each answer the view gives is appended to
 * `answers`. The fixture's destructor releases held jobs, closes the window and empties
 * PageImages, so no test's state reaches the next.
 */
#include "windows/document_signing_view.hpp"

#include "support/document_previews.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/pdf_pages.hpp"
#include "support/qt_application.hpp"
#include "support/test_main_thread.hpp"
#include "support/widget_in_view.hpp"
#include "windows/document_pages_view.hpp"
#include "windows/page_images.hpp"
#include "windows/qt_request_window.hpp"
#include "windows/signature_pad.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QFontMetrics>
#include <QLabel>
#include <QPdfDocument>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/worker_thread.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace inkwarden {
namespace {

using namespace std::chrono_literals;

// An A4 page in PDF points. The `rows` lambda in the anchor test relies on the 842 height to flip
// page y into image rows.
constexpr QSizeF a4{595, 842};

// Two strokes in pad coordinates: a five-point zigzag and a nearly flat line. `draw` uses them by
// default, and some tests pass them as the pad's initial strokes.
Strokes someInk() {
    return {{{100, 100}, {140, 150}, {180, 110}, {230, 160}, {300, 120}}, {{120, 180}, {320, 175}}};
}

// A plain blue image used as the company stamp. Only its being non-null matters here: it makes the
// stamp row, its preview and the stamp box exist.
QImage stampImage() {
    QImage image(300, 150, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    return image;
}

/// The Qt thread as the main thread, but holding back what is handed to it until `release`.
class HeldMainThread final : public MainThread {
public:
    /// Lives for the whole run: an opening may hand over after the test that started it ended.
    static HeldMainThread& shared() {
        // Made with new and never deleted, so it outlives every test and static destruction. An
        // opening's worker can post long after the fixture that used it is gone.
        static auto* held = new HeldMainThread;
        return *held;
    }
    // While holding, the job is queued under the lock and the call returns. Otherwise it is
    // forwarded to the Qt thread after the lock is dropped.
    void post(Job job) override {
        {
            std::lock_guard lock(mutex_);
            if (holding_) {
                held_.push_back(std::move(job));
                return;
            }
        }
        qt_.post(std::move(job));
    }
    // Answered by the Qt thread alone, so holding jobs back never changes which thread counts as
    // the main one.
    bool isCurrent() const override { return qt_.isCurrent(); }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Clears the flag and takes the queue under the lock, then posts the jobs outside it in the
    // order they were held. A job posted between the two steps goes straight to the Qt thread and
    // can get there ahead of the released ones.
    void release() {
        std::vector<Job> jobs;
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
            jobs.swap(held_);
        }
        for (auto& job : jobs) qt_.post(std::move(job));
    }

private:
    MainThread& qt_ = testing_support::qtMainThread();
    std::mutex mutex_;
    bool holding_ = false;
    std::vector<Job> held_;
};

/// When the documents of a window come open: before it is shown, or while it is up.
enum class PagesCome { beforeShow, afterShow };

// The fixture's constructor makes sure a QApplication exists and starts from an empty page image
// cache, so images left from earlier tests are not counted.
struct DocumentSigningViewTest : ::testing::Test {
    DocumentSigningViewTest() {
        testing_support::qtApplication();
        PageImages::shared().clear();
    }
    // Releases first, because the held thread is shared and a held opening must not carry into the
    // next test. The window is closed before the cache is cleared, so nothing of it can render
    // pages afterwards.
    ~DocumentSigningViewTest() override {
        HeldMainThread::shared().release();
        closeWindow();
        PageImages::shared().clear();
    }

    // Sending the deferred deletes right away destroys what the window scheduled for deletion.
    // Without this, widgets of a closed window could still be around, or be found, when a loop
    // opens the next one.
    void closeWindow() {
        if (window) window->close();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Drives the view's delays: nothing time-based in the view happens until `advance` is called,
    // so debounce timings can be checked to the millisecond.
    testing_support::ManualScheduler scheduler;
    // Every answer in order. An empty optional is either a cancel from the view or the close
    // handler's answer.
    std::vector<std::optional<SigningAnswers>> answers;
    std::unique_ptr<RequestWindow> window;
    // Never deleted by the fixture; it points at the view that `show` builds and hands to the
    // window.
    DocumentSigningView* view = nullptr;
    /// When `open` lets the documents open.
    PagesCome pagesCome = PagesCome::afterShow;

    // A request named `name` whose file is a PDF of `pages` blank A4 pages. Its other fields keep
    // their defaults: no anchor, no page asked for.
    static SigningRequest request(const std::string& name, int pages) {
        SigningRequest request;
        request.name = name;
        const QByteArray pdf = testing_support::pdfWithPages(std::vector<QSizeF>(static_cast<std::size_t>(pages), a4));
        request.file = pdf.toStdString();
        return request;
    }

    /// The window of a request for `requests` as the app shows it: built while its documents
    /// open, which come open before it is shown or while it is up (`pagesCome`); returns once
    /// their pages are there.
    void open(std::vector<SigningRequest> requests, std::optional<QString> companyText = {}, QImage stamp = {},
              Strokes initial = {}) {
        // Holding must start before openInTurn, or an opening could hand its result over before
        // the view exists to see it arrive.
        auto& mainThread = HeldMainThread::shared();
        if (pagesCome == PagesCome::afterShow) mainThread.hold();
        auto documents = DocumentPreview::openInTurn(mainThread, std::move(requests));
        if (pagesCome == PagesCome::beforeShow) {
            // Waits on the last preview only; the documents open in turn, so it is the last to
            // settle.
            ASSERT_TRUE(QTest::qWaitFor([&] { return documents.back().isSettled(); }, 30000));
        }
        show(contentOf(documents, std::move(companyText), std::move(stamp)), std::move(initial));
        if (pagesCome == PagesCome::afterShow) {
            // While held, the view must still show no pages. Releasing then lets the held
            // hand-overs reach the Qt thread with the window already up.
            EXPECT_EQ(view->pagesView(), nullptr) << "the pages came before the window was shown";
            mainThread.release();
        }
        // Both orders end the same way: `open` returns only once the pages view exists. The extra
        // event round lets the layouts run on it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->pagesView() != nullptr; }, 30000));
        QCoreApplication::processEvents();
    }

    // The requester is always "Claude" with the same reason, which the title and text checks below
    // depend on. The field order is that of DocumentSigningContent.
    static DocumentSigningContent contentOf(std::vector<DocumentPreview> documents,
                                            std::optional<QString> companyText = {}, QImage stamp = {}) {
        return {QStringLiteral("Claude"), QStringLiteral("The lease needs your signature."), std::move(companyText),
                std::move(stamp), std::move(documents)};
    }

    // The answer callback records into `answers`, and the view gets the fixture's scheduler. The
    // wait for exposure means every test starts with the window mapped and painted once.
    void show(DocumentSigningContent content, Strokes initial) {
        view = new DocumentSigningView(std::move(content), std::move(initial),
                                       [this](std::optional<SigningAnswers> answer) { answers.push_back(std::move(answer)); },
                                       scheduler);
        window = QtRequestWindow::wrap(view);
        // As the gate does: closing the window answers nothing.
        window->setCloseHandler([this] { answers.push_back(std::nullopt); });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    }

    // Names the documents "Contract 1.pdf", "Contract 2.pdf" and so on; the list and title checks
    // rely on these names.
    void openDocuments(int count, int pages = 1) {
        std::vector<SigningRequest> requests;
        for (int i = 0; i < count; ++i) requests.push_back(request("Contract " + std::to_string(i + 1) + ".pdf", pages));
        open(std::move(requests));
    }

    // Looks a child of the view up by object name. It returns nullptr when none exists, which
    // tests use to assert that a row or control is left out.
    template <class T = QWidget>
    T* find(const char* name) const {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    QPushButton* signButton() const { return find<QPushButton>("signButton"); }
    SignaturePad* pad() const { return find<SignaturePad>("signaturePad"); }

    // Signing ends off the main thread: waits, bounded, for the window's answer.
    bool answered() { return QTest::qWaitFor([&] { return !answers.empty(); }, 20000); }

    // Sets the pad's strokes, then advances exactly one renderDelay. That lets the debounced
    // signature picture be made, after which Sign can be enabled.
    void draw(Strokes strokes = someInk()) {
        pad()->setStrokes(std::move(strokes));
        scheduler.advance(DocumentSigningView::renderDelay);
    }

    // What the window shows of `widget` on the screen, as painted there.
    static QImage onScreen(QWidget* widget) {
        // Takes the real screen pixels of the top-level window and crops them to the widget's
        // rectangle in window coordinates. What is checked is what was actually painted, stale
        // areas included, not a fresh render.
        auto* window = widget->window();
        const QPixmap shot = window->screen()->grabWindow(window->winId());
        return shot.copy(QRect(widget->mapTo(window, QPoint()), widget->size())).toImage();
    }
    // The lowest grey value over all pixels: 255 for an all-white or empty image, low wherever
    // black ink shows.
    static int darkest(const QImage& image) {
        int darkest = 255;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
        }
        return darkest;
    }
    // Until the pages in view are rendered and painted.
    static void settle() {
        // Waits, bounded at five seconds, for the shared page renderer to go idle. The two event
        // rounds after it let the updates it caused be painted.
        EXPECT_TRUE(QTest::qWaitFor([] { return PageImages::shared().idle(); }, 5000));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Reads 1.0 when the widget has no opacity effect, so a widget never faded compares as fully
    // opaque.
    static double opacity(QWidget* widget) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    }
};

/// What the window's size, focus, keys and anchored boxes must be whenever its pages come: before
/// it is shown, or while it is up.
struct DocumentWindowLayoutTest : DocumentSigningViewTest, ::testing::WithParamInterface<PagesCome> {
    // Sets the arrival order before any test body calls `open`.
    DocumentWindowLayoutTest() { pagesCome = GetParam(); }
};

// Names the two instances BeforeShow and AfterShow after when the pages arrive.
INSTANTIATE_TEST_SUITE_P(Pages, DocumentWindowLayoutTest, ::testing::Values(PagesCome::beforeShow, PagesCome::afterShow),
                         [](const ::testing::TestParamInfo<PagesCome>& info) {
                             return info.param == PagesCome::beforeShow ? "BeforeShow" : "AfterShow";
                         });

// One document of two pages on a roomy 1600 × 1000 screen. There is no list, no company text row
// and no stamp row, the columns have their full size, and Sign depends only on there being ink.
TEST_P(DocumentWindowLayoutTest, OneDocumentHasNoListAndSignsWithInk) {
    openDocuments(1, 2);
    view->fitInto({1600, 1000});
    QCoreApplication::processEvents();
    EXPECT_EQ(view->width(), DocumentSigningView::viewWidth);
    EXPECT_EQ(find<QLabel>("title")->text(), "Claude asks you to sign a document");
    EXPECT_EQ(find<QLabel>("documentName")->text(), "Contract 1.pdf");
    EXPECT_EQ(find("documentList"), nullptr);
    EXPECT_EQ(find("companyTextRow"), nullptr);
    EXPECT_EQ(find("stampRow"), nullptr);
    EXPECT_EQ(find("leftColumn")->size(), QSize(420, 600));
    EXPECT_EQ(find("rightColumn")->size(), QSize(460, 600));
    EXPECT_EQ(pad()->size(), QSize(460, 260));
    EXPECT_TRUE(find<QLabel>("note")->text().startsWith("Inkwarden puts the signature on the page"));

    EXPECT_EQ(signButton()->text(), "Sign");
    EXPECT_FALSE(signButton()->isEnabled());
    EXPECT_FALSE(find<QPushButton>("clearButton")->isEnabled());
    draw();
    EXPECT_TRUE(signButton()->isEnabled());
    QTest::mouseClick(find<QPushButton>("clearButton"), Qt::LeftButton);
    EXPECT_TRUE(pad()->strokes().empty());
    EXPECT_FALSE(signButton()->isEnabled());
}

// The openings finish but their hand-overs are held, so the window is shown with no document
// settled.
TEST_F(DocumentSigningViewTest, TheWindowComesUpBeforeItsDocumentsAreOpen) {
    // Opening heavy documents takes seconds: the window, its list and the pad are there
    // meanwhile, and the pages come once every document is open.
    std::vector<SigningRequest> requests(2);
    requests[0].name = "Lease.pdf";
    requests[1].name = "Annex.pdf";
    requests[0].file = testing_support::pdfWithPages({a4, a4, a4}).toStdString();
    requests[0].page = 2;
    requests[1].file = testing_support::pdfWithPages({a4}).toStdString();
    auto& mainThread = HeldMainThread::shared();
    mainThread.hold();
    auto documents = DocumentPreview::openInTurn(mainThread, std::move(requests));
    show(contentOf(documents), someInk());
    QCoreApplication::processEvents();
    EXPECT_FALSE(documents[0].isSettled());
    auto* opening = find<QLabel>("opening");
    ASSERT_NE(opening, nullptr);
    EXPECT_EQ(opening->text(), "Opening the document\u2026");
    EXPECT_EQ(view->pagesView(), nullptr);
    EXPECT_NE(find("documentRow2"), nullptr);
    EXPECT_NE(pad(), nullptr);
    EXPECT_EQ(signButton()->text(), "Sign 2 of 2");
    EXPECT_FALSE(signButton()->isEnabled()) << "nothing to sign before the documents are open";
    // Calling sign directly while nothing is open must give no answer, not just leave the button
    // greyed.
    view->sign();
    EXPECT_TRUE(answers.empty());
    // The focus starts on the pad while the list waits; the user moves it on, and it stays there
    // when the documents come.
    EXPECT_EQ(view->window()->focusWidget(), pad());
    // The focus is moved away from the pad. The check after the pages arrive proves that their
    // arrival does not take the focus back.
    find("cancelButton")->setFocus(Qt::TabFocusReason);

    mainThread.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->pagesView() != nullptr; }, 30000));
    EXPECT_EQ(view->window()->focusWidget(), find("cancelButton"));
    EXPECT_TRUE(documents[1].isSettled());
    EXPECT_EQ(find<QLabel>("opening"), nullptr);
    EXPECT_EQ(view->documents().size(), 2u);
    // The request asked for page 2 and the signature is on page index 1: the view counts pages
    // from zero. The answer's page, as the drag test shows, counts from one.
    EXPECT_EQ(view->documents()[0].signature.page, 1) << "on the page asked for";
    EXPECT_TRUE(signButton()->isEnabled());
    signButton()->click();
    ASSERT_TRUE(answered());
    ASSERT_TRUE(answers[0].has_value());
    EXPECT_EQ(answers[0]->size(), 2u);
}

TEST_P(DocumentWindowLayoutTest, ASignatureOnItsAnchorLeavesTheAnchorTextAsPrinted) {
    testing::FixturePage page;
    page.text = "Signature of the tenant";
    page.textAt = {100, 300};
    const auto original = testing::makePdf({page});
    // At 72 points an inch, scale 3 renders 216 pixels an inch, so one point is three pixels.
    constexpr double scale = 3;  // 216 dpi
    testing::RenderedPdf unsigned_(original);
    const QImage before = unsigned_.render(0, scale);

    for (const bool companyText : {true, false}) {
        SCOPED_TRACE(companyText ? "with company text" : "without");
        SigningRequest request;
        request.name = "lease.pdf";
        request.file = original;
        request.anchor = "signature of the tenant";
        const auto job = SigningJob::from(request);
        ASSERT_TRUE(job.anchor);
        // The anchor as SigningJob found it, in page points with y up. Any change inside its
        // horizontal span, below or above, is read against this rectangle.
        const QRectF anchor = *job.anchor;  // page space, y up; the page is upright at the origin
        open({request}, QStringLiteral("Alex Example\nTenant"));
        // The company text starts ticked when some is given. The click leaves it out, so both
        // picture shapes are checked against the anchor.
        if (!companyText) find<QCheckBox>("addCompanyText")->click();
        draw();
        QTest::mouseClick(signButton(), Qt::LeftButton);
        ASSERT_TRUE(answered());
        ASSERT_TRUE(answers.back() && answers.back()->at(0));
        testing::RenderedPdf signedPdf(answers.back()->at(0)->pdf);
        const QImage after = signedPdf.render(0, scale);

        // Flips a y-up page height into an image row: row = (842 − y) × 3. For example, y 300
        // gives row 1626. The higher edge, passed first, gives the smaller row.
        const auto rows = [&](double top, double bottom) {  // page y (up) to image rows
            return std::pair{static_cast<int>((842 - top) * scale), static_cast<int>((842 - bottom) * scale)};
        };
        // Counts pixels that differ between the unsigned and signed renders, over the anchor's
        // left-to-right span and the rows between two page heights.
        const auto differing = [&](double top, double bottom) {
            int count = 0;
            const auto [first, last] = rows(top, bottom);
            for (int y = first; y <= last; ++y)
                for (int x = static_cast<int>(anchor.left() * scale); x <= static_cast<int>(anchor.right() * scale); ++x)
                    count += before.pixel(x, y) != after.pixel(x, y);
            return count;
        };
        // With y up, QRectF's bottom() is the anchor's upper edge, so it is passed as the top. The
        // anchor text itself must render pixel for pixel as before.
        EXPECT_EQ(differing(anchor.bottom(), anchor.top()), 0) << "the anchor text is covered";
        // The band from 4 to 80 points above the anchor's upper edge must change: the signature
        // went above the text, not somewhere else.
        EXPECT_GT(differing(anchor.bottom() + 80, anchor.bottom() + 4), 0) << "nothing was signed above it";
        closeWindow();
        answers.clear();
    }
}

// A marker over the whole A4 page leaves no free space anywhere near the anchor. The notice must
// show then, and only then.
TEST_P(DocumentWindowLayoutTest, TheWindowSaysWhenNothingNearTheAnchorIsFree) {
    for (const bool crowded : {true, false}) {
        SCOPED_TRACE(crowded ? "printed all over" : "blank around the anchor");
        testing::FixturePage page;
        page.text = "Signature of the tenant";
        page.textAt = {100, 300};
        if (crowded) page.marker = {{0, 0, 595, 842}};
        SigningRequest request;
        request.name = "lease.pdf";
        request.file = testing::makePdf({page});
        request.anchor = "signature of the tenant";
        open({request}, QStringLiteral("Alex Example\nTenant"));
        auto* problem = find<QLabel>("freeSpaceNotice");
        EXPECT_EQ(problem->isVisibleTo(view), crowded);
        if (crowded) {
            EXPECT_EQ(problem->text(), DocumentSigningView::noFreeSpaceText());
        }
        closeWindow();
    }
}

// The list grows 26 for each row on top of 2: 54, 80 and 106 for two to four rows. Ten documents
// still get the height of four.
TEST_F(DocumentSigningViewTest, DocumentListHeightFollowsTheCount) {
    const std::pair<int, int> cases[] = {{2, 54}, {3, 80}, {4, 106}, {10, 106}};
    for (auto [count, height] : cases) {
        SCOPED_TRACE(count);
        openDocuments(count);
        EXPECT_EQ(find<QLabel>("title")->text(), QStringLiteral("Claude asks you to sign %1 documents").arg(count));
        EXPECT_EQ(find("documentList")->height(), height);
        EXPECT_EQ(find("documentName"), nullptr);
        EXPECT_TRUE(find<QLabel>("note")->text().startsWith("Your one signature goes on every ticked document"));
        closeWindow();
    }
}

// A line feed, a CR LF pair and a tab each become a single space. So
// "Lease\nagreement\r\nthird\tfloor.pdf" reads "Lease agreement third floor.pdf", and the label
// stays under two lines high.
TEST_F(DocumentSigningViewTest, DocumentNamesWithLineBreaksShowOnOneLine) {
    for (const int count : {1, 2}) {
        SCOPED_TRACE(count);
        std::vector<SigningRequest> requests{request("Lease\nagreement\r\nthird\tfloor.pdf", 1), request("Annex\none.pdf", 1)};
        requests.resize(static_cast<std::size_t>(count));
        open(std::move(requests));
        // Under the reason for one document, in the list for several.
        auto* name = count == 1 ? find<QLabel>("documentName") : find("documentRow1")->findChild<QLabel*>("rowName");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text().toStdString(), "Lease agreement third floor.pdf");
        EXPECT_LT(name->height(), 2 * QFontMetrics(name->font()).lineSpacing());
        closeWindow();
    }
}

// Unticking row 2 while row 1 is current changes the count but not the dimming: only the shown
// document's tick dims the pages.
TEST_F(DocumentSigningViewTest, UntickingDocumentsCountsThemOutAndDimsThem) {
    openDocuments(3);
    draw();
    EXPECT_EQ(signButton()->text(), "Sign 3 of 3");
    auto* second = find("documentRow2");
    second->findChild<QCheckBox*>()->setChecked(false);
    EXPECT_EQ(signButton()->text(), "Sign 2 of 3");
    EXPECT_FALSE(view->pagesView()->dimmed());

    // Clicked at the row's right end, where the row rather than its check box takes the click.
    // This makes document 2 current, and it is unticked, so the pages dim.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(second->width() - 5, second->height() / 2));
    EXPECT_EQ(view->current(), 1);
    EXPECT_TRUE(view->pagesView()->dimmed());

    find("documentRow1")->findChild<QCheckBox*>()->setChecked(false);
    find("documentRow3")->findChild<QCheckBox*>()->setChecked(false);
    EXPECT_EQ(signButton()->text(), "Sign 0 of 3");
    // With nothing ticked there is nothing to sign, whatever the ink.
    EXPECT_FALSE(signButton()->isEnabled());
}

// Checks that the fade of an unticked document is on the screen itself, whichever document or tick
// state was painted before.
TEST_F(DocumentSigningViewTest, AnUntickedDocumentIsFadedOnScreenWhateverWasShownBefore) {
    openDocuments(2, 2);
    draw();
    const auto pages = [&] { return view->pagesView(); };
    // The pages as the window shows them, without the scroll bars.
    const auto shown = [&] { return onScreen(pages()->viewport()); };
    const auto click = [&](const char* row) {
        auto* widget = find(row);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() - 5, widget->height() / 2));
        settle();
    };
    // The pages' numbers are black ink; faded to 40 % they are grey at best.
    constexpr int black = 60;
    constexpr int faded = 100;
    settle();
    EXPECT_LT(darkest(shown()), black);

    find("documentRow1")->findChild<QCheckBox*>()->setChecked(false);
    settle();
    EXPECT_GT(darkest(shown()), faded);

    // Row 2 is still ticked, so showing it brings back full black. Going back to row 1 must fade
    // again, not reuse what was painted for row 2.
    click("documentRow2");
    EXPECT_LT(darkest(shown()), black);
    click("documentRow1");
    EXPECT_TRUE(pages()->dimmed());
    EXPECT_GT(darkest(shown()), faded);

    // Scrolled, the window shows what a full repaint shows: nothing left behind, nothing smeared.
    for (int step : {60, -60}) {
        pages()->verticalScrollBar()->setValue(pages()->verticalScrollBar()->value() + step);
        settle();
    }
    pages()->verticalScrollBar()->setValue(pages()->verticalScrollBar()->value() + 60);
    QCoreApplication::processEvents();
    const QImage scrolled = shown();
    view->window()->repaint();
    EXPECT_EQ(scrolled, shown());
    EXPECT_GT(darkest(scrolled), faded);

    // Ticking the shown document again must bring black back, both as painted and after a full
    // repaint.
    find("documentRow1")->findChild<QCheckBox*>()->setChecked(true);
    settle();
    const QImage ticked = shown();
    EXPECT_LT(darkest(ticked), black);
    view->window()->repaint();
    EXPECT_EQ(ticked, shown());
}

TEST_P(DocumentWindowLayoutTest, TheWindowFitsTheScreenItOpensOnWithNothingOverlappingOrCut) {
    const auto fits = [&](QRect screen) {
        // The window takes its content's new size once the layouts have run.
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->window()->height() == view->sizeHint().height(); }, 5000));
        const QRect frame = view->window()->frameGeometry();
        EXPECT_LE(frame.width(), screen.width());
        EXPECT_LE(frame.height(), screen.height());
        const auto inWindow = [&](QWidget* widget) { return QRect(widget->mapTo(view->window(), QPoint()), widget->size()); };
        auto* scroll = find<QScrollArea>("controlsScroll");
        const QRect scrolled = inWindow(scroll->viewport());
        // What must show whole, and none of it over another.
        std::vector<QWidget*> shown{find("cancelButton"), signButton(), find("pagesView"), find("help"), find("note"),
                                    pad(), find("useTrackpadButton"), find("clearButton")};
        // The notice counts among the shown widgets only in the crowded case, where it must also
        // avoid overlapping the others.
        if (find("freeSpaceNotice")->isVisible()) shown.push_back(find("freeSpaceNotice"));
        for (auto* widget : shown) {
            SCOPED_TRACE(widget->objectName().toStdString());
            EXPECT_TRUE(widget->isVisible());
            // Inside the window and not hidden under a scrolled part of it.
            const QRect rect = inWindow(widget);
            // Each widget must lie fully inside the window. Those inside the scrolled controls
            // must also lie inside the scroll area's viewport, not under a scrolled-away part.
            EXPECT_TRUE(view->window()->rect().contains(rect)) << rect.y() << " " << view->window()->height();
            if (scroll->isAncestorOf(widget)) {
                EXPECT_TRUE(scrolled.contains(rect)) << rect.bottom() << " " << scrolled.bottom();
            }
            for (auto* other : shown) {
                if (other != widget) {
                    EXPECT_FALSE(rect.intersects(inWindow(other))) << other->objectName().toStdString();
                }
            }
        }
        // The scrolled controls show whole rows: the rest is out of view, not cut at the edge.
        for (const char* name : {"companyTextRow", "stampRow"}) {
            const QRect row = inWindow(find(name));
            EXPECT_TRUE(scrolled.contains(row) || !scrolled.intersects(row)) << name;
        }
        EXPECT_EQ(pad()->size(), QSize(460, 260));
    };
    for (const bool crowded : {false, true}) {
        SCOPED_TRACE(crowded ? "with the notice that nothing by the anchor is free" : "without");
        std::vector<SigningRequest> requests;
        if (crowded) {
            testing::FixturePage page;
            page.text = "Signature of the tenant";
            page.textAt = {100, 300};
            page.marker = {{0, 0, 595, 842}};
            SigningRequest request;
            request.name = "lease.pdf";
            request.file = testing::makePdf({page});
            request.anchor = "signature of the tenant";
            requests.push_back(request);
        } else {
            requests.push_back(this->request("One.pdf", 2));
        }
        // With company text and a stamp the window's natural height is about 760 points.
        open(std::move(requests), QStringLiteral("Jane Doe\nManaging Director\nExample Ltd\nBerlin"), stampImage());
        EXPECT_EQ(find("freeSpaceNotice")->isVisible(), crowded);
        // The test screen is 800 x 800: narrower than the window would be.
        const QRect screen = view->screen()->availableGeometry();
        // Guards the premise: the screen must be narrower than the full view width, so the first
        // fit already has to shrink the window.
        ASSERT_LT(screen.width(), DocumentSigningView::viewWidth);
        EXPECT_TRUE(screen.contains(view->window()->frameGeometry())) << view->window()->frameGeometry().y();
        fits(screen);

        // The window must also fit common screens. Fitting back to 1600 × 1000 afterwards must
        // restore the full column sizes.
        const QSize sizes[] = {{1600, 1000}, {1280, 720}, {1024, 600}};
        for (const QSize size : sizes) {
            SCOPED_TRACE(size.height());
            view->fitInto(size);
            QCoreApplication::processEvents();
            fits(QRect(QPoint(), size));
        }
        // With room, the columns have their full size.
        view->fitInto({1600, 1000});
        QCoreApplication::processEvents();
        EXPECT_EQ(view->width(), DocumentSigningView::viewWidth);
        EXPECT_EQ(find("leftColumn")->size(), QSize(420, 600));
        EXPECT_EQ(find("rightColumn")->size(), QSize(460, 600));
        closeWindow();
    }
}

// On a 1280 × 720 screen nothing may need scrolling, with one document and with three, while
// company text and a stamp are shown.
TEST_P(DocumentWindowLayoutTest, OnA1280By720ScreenEveryControlIsInViewWithoutScrolling) {
    for (const int documents : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << documents << " documents");
        std::vector<SigningRequest> requests;
        for (int i = 0; i < documents; ++i) requests.push_back(request("Contract " + std::to_string(i + 1) + ".pdf", 2));
        open(std::move(requests), QStringLiteral("Jane Doe\nManaging Director\nExample Ltd"), stampImage());
        // It opens with the focus where Tab starts: the list, or else the pages.
        EXPECT_EQ(view->window()->focusWidget(),
                  documents > 1 ? find("documentRow1")->findChild<QCheckBox*>() : find("pagesView"));
        draw();
        // The room such a screen leaves the window.
        view->fitInto({1280, 720});
        QCoreApplication::processEvents();
        // The view must leave 48 of the 720 pixels free.
        EXPECT_LE(view->height(), 720 - 48);
        // A scroll bar maximum of 0 means the controls fit their area with nothing to scroll to.
        EXPECT_EQ(find<QScrollArea>("controlsScroll")->verticalScrollBar()->maximum(), 0) << "the controls scroll";
        std::vector<QWidget*> controls;
        for (const char* name : {"pagesView", "help", "signaturePad", "useTrackpadButton", "clearButton", "addCompanyText",
                                 "companyText", "addStamp", "stampPreview", "note", "cancelButton", "signButton"}) {
            controls.push_back(find(name));
        }
        // Rows exist only with more than one document. For one document the loop runs zero times.
        for (int row = 1; row <= (documents > 1 ? documents : 0); ++row) {
            controls.push_back(find(("documentRow" + std::to_string(row)).c_str())->findChild<QCheckBox*>());
        }
        for (auto* control : controls) {
            ASSERT_NE(control, nullptr);
            EXPECT_TRUE(testing_support::wholeInView(control, view))
                << (control->objectName().isEmpty() ? control->parentWidget()->objectName() : control->objectName()).toStdString();
        }
        // Where there is room, the glyph is on top.
        view->fitInto({1600, 1000});
        QCoreApplication::processEvents();
        EXPECT_TRUE(find("glyph")->isVisible());
        closeWindow();
    }
}

// The second document asks for its page 3, so showing it must reset the zoom set on the first and
// scroll to that page.
TEST_F(DocumentSigningViewTest, ClickingARowShowsThatDocumentAtZoomOne) {
    std::vector<SigningRequest> requests{request("One.pdf", 1), request("Two.pdf", 3)};
    requests[1].page = 3;
    open(std::move(requests));

    view->pagesView()->setZoom(3);
    EXPECT_EQ(view->zoom(), 3);
    auto* row = find("documentRow2");
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 5, row->height() / 2));
    EXPECT_EQ(view->current(), 1);
    EXPECT_EQ(view->zoom(), 1);
    EXPECT_EQ(view->pagesView()->zoom(), 1);
    // One top per page in the shown layout, so three here and tops[2] is the third page's top.
    EXPECT_EQ(view->pagesView()->layout().tops.size(), 3u);
    // The signature's page, the third, is what is shown.
    const auto& layout = view->pagesView()->layout();
    auto* pages = view->pagesView();
    // The middle of the viewport in content coordinates. Once it is past tops[2], the third page
    // is the one in view.
    const auto centre = [&] { return pages->verticalScrollBar()->value() + pages->viewport()->height() / 2.0; };
    EXPECT_TRUE(QTest::qWaitFor([&] { return centre() > layout.tops[2]; }, 5000)) << centre();
}

// The signature picture waits 60 ms after the ink's last change. Strokes set, 40 ms later new
// strokes, 59 ms later still none, and 1 ms more makes 60 since the last change, so the picture
// appears.
TEST_F(DocumentSigningViewTest, TheShownSignatureIsDrawnOnceTheInkRests) {
    open({request("One.pdf", 1)}, QStringLiteral("Jane Doe\nManaging Director"));
    pad()->setStrokes({{{100, 100}, {200, 150}}});
    scheduler.advance(40ms);
    pad()->setStrokes(someInk());
    scheduler.advance(59ms);
    EXPECT_FALSE(view->shownSignature());
    scheduler.advance(1ms);
    ASSERT_TRUE(view->shownSignature());
    auto* box = view->pagesView()->box("signature");
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->item().image.isNull());
    const double withCaption = box->boxArea().height();

    // Without the company text the picture loses its caption: the box gets shorter 60 ms later.
    find<QCheckBox>("addCompanyText")->setChecked(false);
    scheduler.advance(59ms);
    EXPECT_EQ(box->boxArea().height(), withCaption);
    scheduler.advance(1ms);
    EXPECT_LT(box->boxArea().height(), withCaption);

    // Empty strokes also wait out the delay, after which no signature is shown and the box's image
    // is null.
    pad()->setStrokes({});
    scheduler.advance(60ms);
    EXPECT_FALSE(view->shownSignature());
    EXPECT_TRUE(view->pagesView()->box("signature")->item().image.isNull());
}

// Initial strokes count as ink straight away, so Sign is enabled without any drawing.
TEST_F(DocumentSigningViewTest, InitialStrokesFillThePad) {
    open({request("One.pdf", 1)}, {}, {}, someInk());
    EXPECT_EQ(pad()->strokes(), someInk());
    EXPECT_TRUE(signButton()->isEnabled());
}

// The button is enabled exactly when the pad's capture can read a touchpad. Its tooltip is empty
// then and explains otherwise.
TEST_F(DocumentSigningViewTest, UseTrackpadIsOfferedOnlyWhereATouchpadCanBeRead) {
    open({request("One.pdf", 1)});
    auto* button = find<QPushButton>("useTrackpadButton");
    ASSERT_NE(button, nullptr);
    const bool readable = pad()->capture().available();
    EXPECT_EQ(button->isEnabled(), readable);
    EXPECT_EQ(button->toolTip().isEmpty(), readable);
}

// Unticking the stamp removes its box from the pages and fades the stamp preview to 0.35.
TEST_F(DocumentSigningViewTest, StampRowAndBoxFollowTheSwitch) {
    open({request("One.pdf", 1)}, {}, stampImage());
    ASSERT_NE(find("stampRow"), nullptr);
    EXPECT_NE(view->pagesView()->box("stamp"), nullptr);
    find<QCheckBox>("addStamp")->setChecked(false);
    // Runs deferred deletions before the lookup, so a box already deleted is not still found by
    // name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->pagesView()->box("stamp"), nullptr);
    EXPECT_DOUBLE_EQ(opacity(find("stampPreview")), 0.35);
}

// Dragging the signature box down by one page step moves it from the first page to the second.
TEST_F(DocumentSigningViewTest, DraggedBoxIsWhereTheSignatureGoes) {
    open({request("Three pages.pdf", 3)});
    draw();
    auto* pages = view->pagesView();
    auto* box = pages->box("signature");
    ASSERT_NE(box, nullptr);
    const QPoint grip = box->boxArea().center().toPoint();
    // tops[1] is the second page's top in the layout, used as the distance from one page to the
    // next.
    const int step = static_cast<int>(pages->layout().tops[1]);
    QTest::mousePress(box, Qt::LeftButton, {}, grip);
    QTest::mouseMove(box, grip + QPoint(0, 20));
    QTest::mouseMove(box, grip + QPoint(0, step));
    QTest::mouseRelease(box, Qt::LeftButton, {}, grip);
    // The drag lands on page index 1, and the answer at the end reports page 2: view indexes count
    // from zero, answered pages from one.
    EXPECT_EQ(view->documents().front().signature.page, 1);

    QTest::mouseClick(signButton(), Qt::LeftButton);
    ASSERT_TRUE(answered());
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    ASSERT_EQ(answers[0]->size(), 1u);
    ASSERT_TRUE((*answers[0])[0]);
    EXPECT_EQ((*answers[0])[0]->page, 2);
}

// The answer has an entry for each document in order; an unticked one gets an empty entry rather
// than being dropped.
TEST_F(DocumentSigningViewTest, ExcludedDocumentIsLeftOutOfTheAnswer) {
    openDocuments(2);
    draw();
    find("documentRow2")->findChild<QCheckBox*>()->setChecked(false);
    EXPECT_EQ(signButton()->text(), "Sign 1 of 2");
    QTest::mouseClick(signButton(), Qt::LeftButton);
    ASSERT_TRUE(answered());
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    ASSERT_EQ(answers[0]->size(), 2u);
    EXPECT_TRUE((*answers[0])[0]);
    EXPECT_FALSE((*answers[0])[1]);
}

// Clicking Sign must return at once, with the indicator up. Sign and the pad are disabled until
// the answer arrives, and the indicator is gone after it.
TEST_F(DocumentSigningViewTest, SigningRunsOffTheMainThreadShowingThatItWorks) {
    openDocuments(2, 2);
    draw();
    auto* working = find("working");
    ASSERT_NE(working, nullptr);
    EXPECT_FALSE(working->isVisible());
    QTest::mouseClick(signButton(), Qt::LeftButton);
    // The click returns before the documents are written.
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(view->isSigning());
    EXPECT_TRUE(working->isVisible());
    EXPECT_FALSE(signButton()->isEnabled()) << "a second click would sign twice";
    EXPECT_FALSE(pad()->isEnabled()) << "what is signed is what was there at the click";
    ASSERT_TRUE(answered());
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0]->size(), 2u);
    EXPECT_FALSE(working->isVisible());

    // Cancelled, or closed, while it works: the user's answer stands and the late result is dropped.
    for (const bool closes : {false, true}) {
        SCOPED_TRACE(closes ? "closed" : "cancelled");
        answers.clear();
        closeWindow();
        openDocuments(1);
        draw();
        QTest::mouseClick(signButton(), Qt::LeftButton);
        if (closes) closeWindow();
        else QTest::mouseClick(find<QPushButton>("cancelButton"), Qt::LeftButton);
        ASSERT_TRUE(inkwarden::waitForWorkToEnd(std::chrono::seconds(20)));
        QCoreApplication::processEvents();
        if (closes) {
            EXPECT_TRUE(answers.empty());
        } else {
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_FALSE(answers[0]);
        }
    }
}

// Return must sign from the signature box, reached by tabbing on from Sign, and not be lost
// because the focus passed the default button.
TEST_P(DocumentWindowLayoutTest, ReturnSignsWithTheFocusOnABoxAfterItPassedOverSign) {
    open({request("One.pdf", 1)}, QStringLiteral("Jane Doe"), stampImage());
    draw();
    // Tabbed on from Sign, as a person going round the window does, to the signature's box.
    signButton()->setFocus(Qt::TabFocusReason);
    auto* box = view->pagesView()->box("signature");
    ASSERT_NE(box, nullptr);
    // Tabs at most 30 times, so a focus chain that never reaches the box fails the assertion
    // instead of looping for ever.
    for (int presses = 0; presses < 30 && QApplication::focusWidget() != box; ++presses)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), box);
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(answered());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]);
}

// At the height a 1024 × 600 screen leaves, Tab and Shift+Tab must each go round every enabled
// control once, in reading order, with each stop scrolled into view.
TEST_P(DocumentWindowLayoutTest, TabGoesRoundEveryControlAsTheWindowReadsBringingEachIntoView) {
    open({request("One.pdf", 2), request("Two.pdf", 1)}, QStringLiteral("Jane Doe\nManaging Director\nExample Ltd"),
         stampImage());
    draw();
    // As low as a 1024 x 600 screen makes it: the controls scroll.
    view->fitInto({1024, 600});
    QCoreApplication::processEvents();
    const auto name = [](QWidget* widget) {
        // A row's check box is named for its row.
        const bool inRow = widget->parentWidget() && widget->parentWidget()->objectName().startsWith("documentRow");
        return (inRow ? widget->parentWidget() : widget)->objectName().toStdString();
    };
    // Rows come first, then the pages, then the signature and stamp boxes on them, then the
    // enabled controls on the right.
    std::vector<std::string> expected{"documentRow1", "documentRow2", "pagesView", "signatureBox", "stampBox"};
    for (const char* control : {"useTrackpadButton", "clearButton", "addCompanyText", "addStamp", "cancelButton", "signButton"}) {
        // Where no touchpad can be read, Use Trackpad is greyed, and Tab passes it by.
        if (find(control)->isEnabled()) expected.push_back(control);
    }
    // Round once each way, the scrolled controls back at their top before each round, as the
    // window opens.
    const auto goRound = [&](QWidget* start, Qt::Key key, std::vector<std::string> order) {
        SCOPED_TRACE(key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
        find<QScrollArea>("controlsScroll")->verticalScrollBar()->setValue(0);
        // The first stop is added again at the end, so the round is also checked to come back to
        // where it started.
        order.push_back(order.front());
        std::vector<std::string> visited;
        // Presses the key one time fewer than the order has entries, since the first entry is the
        // start, and collects each stop's name and whether it was in view.
        for (const auto& stop : testing_support::focusRound(start, key, order.size() - 1, name)) {
            EXPECT_TRUE(stop.inView) << stop.name;
            visited.push_back(stop.name);
        }
        EXPECT_EQ(visited, order);
    };
    goRound(find("documentRow1")->findChild<QCheckBox*>(), Qt::Key_Tab, expected);
    // Shift+Tab from Sign must give exactly the reverse order.
    goRound(signButton(), Qt::Key_Backtab, {expected.rbegin(), expected.rend()});
}

// Return signs only when there is ink. Escape cancels, but its answer comes a moment later, while
// a click on Cancel answers at once.
TEST_P(DocumentWindowLayoutTest, KeysCancelAndSign) {
    openDocuments(1);
    QTest::keyClick(view->window(), Qt::Key_Return);
    EXPECT_TRUE(answers.empty());  // nothing drawn: the sign button is off
    draw();
    QTest::keyClick(view->window(), Qt::Key_Return);
    ASSERT_TRUE(answered());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]);

    answers.clear();
    closeWindow();
    openDocuments(1);
    draw();
    QTest::keyClick(view->window(), Qt::Key_Escape);
    // The shortcut clicks the button the way a person would see it pressed: a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, 5000));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);

    answers.clear();
    closeWindow();
    openDocuments(1);
    QTest::mouseClick(find<QPushButton>("cancelButton"), Qt::LeftButton);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);
}

}  // namespace
}  // namespace inkwarden
