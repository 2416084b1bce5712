/*
 * Tests ApprovalRequest, which shows an ApprovalQuestion in a window through a RequestGate and
 * reports the answer to a callback as a GateOutcome<bool>. ApprovalFixture drives time with a
 * ManualScheduler, collects outcomes and finds the visible window holding a child named
 * approvalView. The tests cover which keys and buttons confirm or decline, including destructive
 * questions that only a click confirms. They also cover the deadline that closes the dialog and
 * makes approvalAnswer throw, and the refusal of a second question while one is open. The
 * remaining tests check which boxes appear, text contrast, button and window sizing, and the
 * cutting of a long title.
 */
#include "windows/approval_request.hpp"

#include "signature/tool_error.hpp"
#include "support/qt_application.hpp"
#include "support/test_main_thread.hpp"
#include "support/widget_in_view.hpp"
#include "windows/request_header.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include <optional>
#include <vector>

namespace inkwarden {
namespace {

using namespace std::chrono_literals;

struct ApprovalFixture : ::testing::Test {
    ApprovalFixture() { testing_support::qtApplication(); }
    ~ApprovalFixture() override {
        scheduler.advance(1h);  // ends whatever a failed test left open
        // Flushing deferred deletions removes closed dialogs before the next test searches the
        // top-level windows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The gate takes the scheduler and the request takes the gate, so these members must keep this
    // order.
    testing_support::ManualScheduler scheduler;
    RequestGate gate{scheduler};
    ApprovalRequest approval{gate};
    std::vector<GateOutcome<bool>> outcomes;

    QWidget* ask(ApprovalQuestion question) {
        // The callback appends every outcome, so a test can check that exactly one answer came per
        // question.
        approval.ask(std::move(question), [this](GateOutcome<bool> outcome) { outcomes.push_back(outcome); });
        return shownView();
    }

    // Only visible windows count, so a dialog that was closed but not yet deleted is not found.
    static QWidget* shownView() {
        for (auto* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible()) continue;
            if (auto* view = window->findChild<QWidget*>("approvalView")) return view;
        }
        return nullptr;
    }

    // Only three fields are set; each std::nullopt field is left for a test to fill.
    static ApprovalQuestion question() {
        return {"Claude asks for your company stamp", "Lease for the flat", std::nullopt, std::nullopt,
                std::nullopt, std::nullopt, "Stamp"};
    }
};

using ApprovalRequestTest = ApprovalFixture;

TEST_F(ApprovalRequestTest, KeysAndCloseButtonAnswer) {
    struct Case {
        const char* name;
        std::function<void(QWidget* window)> act;
        bool expected;
    };
    const Case cases[] = {
        {"ReturnConfirms", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }, true},
        {"EnterConfirms", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Enter); }, true},
        {"EscapeDeclines", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, false},
        {"CloseButtonDeclines", [](QWidget* w) { w->close(); }, false},
        {"CancelDeclines",
         [](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("cancelButton"), Qt::LeftButton); }, false},
        {"ConfirmClickConfirms",
         [](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("confirmButton"), Qt::LeftButton); }, true},
    };
    // One fixture serves every case, so outcomes are cleared first and deleted dialogs flushed
    // last; each case then sees only its own answer and window.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcomes.clear();
        auto* view = ask(question());
        ASSERT_NE(view, nullptr);
        auto* window = view->window();
        EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
        c.act(window);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, c.expected);
        // An answer given by the user must not be marked as timed out.
        EXPECT_FALSE(outcomes[0].timedOut);
        // Answering closes the gate, so a later question can be asked.
        EXPECT_FALSE(gate.isOpen());
        EXPECT_EQ(shownView(), nullptr) << "the dialog stayed on screen";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ApprovalRequestTest, DestructiveQuestionCancelsOnReturnAndConfirmsOnlyByClick) {
    struct Case {
        const char* name;
        std::function<void(QWidget* window)> act;
        bool expected;
    };
    const Case cases[] = {
        {"ReturnCancels", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }, false},
        {"EnterCancels", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Enter); }, false},
        {"EscapeCancels", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, false},
        {"ConfirmClickConfirms",
         [](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("confirmButton"), Qt::LeftButton); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcomes.clear();
        auto destructive = question();
        // With destructive set, Return and Enter cancel, so only a click on the confirm button
        // confirms.
        destructive.destructive = true;
        auto* view = ask(destructive);
        ASSERT_NE(view, nullptr);
        c.act(view->window());
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, c.expected);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ApprovalRequestTest, DeadlineClosesTheDialogAndThrowsTheTimeOut) {
    ask(question());
    // The deadline falls at 300 s: at 299 s the dialog still shows, and one more second closes it.
    scheduler.advance(299s);
    EXPECT_NE(shownView(), nullptr);
    scheduler.advance(1s);
    EXPECT_EQ(shownView(), nullptr);
    ASSERT_EQ(outcomes.size(), 1u);
    // approvalAnswer must throw ToolError carrying the gate's time-out text rather than return
    // false.
    try {
        approvalAnswer(outcomes[0]);
        ADD_FAILURE() << "a timed-out dialog read as a refusal";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.message(), RequestGate::timeOutText);
    }
}

TEST_F(ApprovalRequestTest, SecondQuestionIsBusyAndShowsNothing) {
    auto* first = ask(question());
    // While the first dialog is open, asking again throws, and the first view stays the one on
    // screen.
    EXPECT_THROW(ask(question()), ToolError);
    EXPECT_EQ(shownView(), first);
    QTest::keyClick(first->window(), Qt::Key_Escape);
}

TEST_F(ApprovalRequestTest, ShowsOnlyTheBoxesTheQuestionHas) {
    struct Case {
        const char* name;
        std::optional<QString> text, previousText, document;
        bool previousBox, textBox, newLabel, documentLine;
    };
    // A previous box appears only for a non-empty previousText, and a text box whenever text is
    // set, even to empty. The text box gets a label only beside a previous box, and the document
    // line only for a non-empty name.
    const Case cases[] = {
        {"NewTextOverEmpty", "Jane Doe", "", std::nullopt, false, true, false, false},
        {"NewTextOverOld", "Jane Doe\nCEO", "John Doe", std::nullopt, true, true, true, false},
        {"EmptyTextStillShown", "", std::nullopt, std::nullopt, false, true, false, false},
        {"NoTexts", std::nullopt, std::nullopt, "", false, false, false, false},
        {"Document", std::nullopt, std::nullopt, "lease.pdf", false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = question();
        q.text = c.text;
        q.previousText = c.previousText;
        q.document = c.document;
        auto* view = ask(q);
        ASSERT_NE(view, nullptr);
        auto* previous = view->findChild<QWidget*>("previousTextBox");
        auto* text = view->findChild<QWidget*>("textBox");
        EXPECT_EQ(previous != nullptr, c.previousBox);
        EXPECT_EQ(text != nullptr, c.textBox);
        EXPECT_EQ(view->findChild<QWidget*>("documentLine") != nullptr, c.documentLine);
        if (text) {
            EXPECT_EQ(text->findChild<QLabel*>("boxLabel") != nullptr, c.newLabel);
        }
        if (previous && text) {
            // The old text is laid out above the new one.
            EXPECT_LT(previous->y(), text->y());
        }
        QTest::keyClick(view->window(), Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

/// The contrast between two colours as the web's accessibility guidelines measure it, 1 to 21.
double contrast(QColor a, QColor b) {
    // Converts each sRGB channel to linear light, then weights the channels into relative
    // luminance.
    const auto luminance = [](QColor c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Adding 0.05 to each side bounds the ratio: black on white gives (1 + 0.05) / (0 + 0.05) =
    // 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(ApprovalRequestTest, TheTextNowAndTheNewTextReadInFullContrast) {
    auto q = question();
    q.text = "Jane Doe";
    q.previousText = "John Doe";
    auto* view = ask(q);
    ASSERT_NE(view, nullptr);
    for (const char* box : {"previousTextBox", "textBox"}) {
        SCOPED_TRACE(box);
        auto* card = view->findChild<QWidget*>(box)->findChild<QLabel*>("boxText");
        ASSERT_NE(card, nullptr);
        // The card as painted in the window: its middle left edge is the fill, its darkest pixel the text.
        const QImage image = view->window()->grab(QRect(card->mapTo(view->window(), QPoint()), card->size())).toImage();
        const QColor fill = image.pixelColor(2, image.height() / 2);
        QColor text = fill;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < qGray(text.rgb())) text = image.pixelColor(x, y);
        EXPECT_GE(contrast(text, fill), 7.0) << text.name().toStdString() << " on " << fill.name().toStdString();
    }
    QTest::keyClick(view->window(), Qt::Key_Escape);
}

TEST_F(ApprovalRequestTest, ButtonsShareTheRowEquallyAndTheWindowFitsItsContent) {
    auto q = question();
    q.confirm = "Remove";
    // A 2000-character name and a 40 by 20 image must not widen the window past 380.
    q.document = QString(2000, QChar('x')) + ".pdf";
    q.image = QImage(40, 20, QImage::Format_ARGB32);
    auto* view = ask(q);
    ASSERT_NE(view, nullptr);
    auto* cancel = view->findChild<QPushButton*>("cancelButton");
    auto* confirm = view->findChild<QPushButton*>("confirmButton");
    EXPECT_EQ(cancel->width(), confirm->width());
    EXPECT_LT(cancel->x(), confirm->x());
    EXPECT_EQ(view->width(), 380);
    EXPECT_EQ(view->findChild<QWidget*>("stampPreview")->size(), QSize(300, 170));
    // A 2000-character name is cut in the middle to the column, not widening the window.
    EXPECT_EQ(view->window()->width(), 380);
    auto* name = view->findChild<QLabel*>("documentName");
    EXPECT_TRUE(name->text().startsWith("xxx"));
    EXPECT_TRUE(name->text().endsWith("x.pdf"));
    // U+2026 is the ellipsis left where the middle of the name was cut.
    EXPECT_TRUE(name->text().contains(QChar(0x2026)));
    // The name's right edge must stay at least 22 pixels inside the 380-pixel view.
    EXPECT_LE(name->mapTo(view, QPoint(name->width(), 0)).x(), 380 - 22);
    // The window's height equals the view's size hint, so nothing scrolls and no space is left
    // over.
    EXPECT_EQ(view->window()->height(), view->sizeHint().height());
    QTest::keyClick(view->window(), Qt::Key_Return);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].result);
}

TEST_F(ApprovalRequestTest, AClientsLongNameTakesTwoLinesOfTheTitleAtMost) {
    auto q = question();
    // The title is 4096 characters of repeated name followed by the request text.
    q.title = QString("Very Long Client Name ").repeated(200).left(4096) + " asks for your company stamp";
    auto* view = ask(q);
    ASSERT_NE(view, nullptr);
    auto* title = view->findChild<LinesLabel*>("approvalTitle");
    ASSERT_NE(title, nullptr);
    // shownLines at the label's width gives the lines as drawn. Exactly two lines, the last ending
    // in an ellipsis, show the title was cut after its second line.
    const QStringList lines = title->shownLines(title->width());
    EXPECT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
    EXPECT_EQ(title->height(), 2 * QFontMetrics(title->font()).lineSpacing());
    // The question, the detail and both buttons stay in view without scrolling, even on a 1280 x 720 screen.
    EXPECT_LE(view->window()->height(), 720 - 48);
    for (const char* name : {"approvalTitle", "approvalDetail", "cancelButton", "confirmButton"})
        EXPECT_TRUE(testing_support::wholeInView(view->findChild<QWidget*>(name), view->window())) << name;
    QTest::keyClick(view->window(), Qt::Key_Escape);
}

}  // namespace
}  // namespace inkwarden
