/*
 * Checks keepKeyboardFocusInView on a window where each button sits in an inner scroll area that
 * lies far down an outer one. Focus gained by Tab or Backtab must scroll both areas so that the
 * button and its whole row are visible in the window. A real Tab key press must do the same. Focus
 * given by a click, by code or by the window becoming active must leave both scroll bars at zero.
 */
#include "widgets/focus_in_view.hpp"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "support/qt_application.hpp"
#include "support/widget_in_view.hpp"

namespace {

using testing_support::wholeInView;

/// A window whose buttons lie in a scroll area inside a scroll area, both too low for them, each
/// in a row beside a picture higher than the button.
struct NestedScrolls {
    // Members initialise in declaration order, so naming the application first makes it exist
    // before any widget member is built.
    QApplication& application = testing_support::qtApplication();
    QWidget window;
    // The window owns outer; inner gets its parent when the column layout adds it to content.
    QScrollArea* outer = new QScrollArea(&window);
    QScrollArea* inner = new QScrollArea;
    std::vector<QPushButton*> buttons;
    std::vector<QWidget*> rows;

    NestedScrolls() {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        // 500 pixels above and below inner push it out of outer's 300-pixel-high view, so no
        // button starts visible.
        column->addSpacing(500);
        auto* innerContent = new QWidget;
        auto* innerColumn = new QVBoxLayout(innerContent);
        for (int i = 0; i < 3; ++i) {
            rows.push_back(new QWidget);
            auto* row = new QHBoxLayout(rows.back());
            buttons.push_back(new QPushButton(QStringLiteral("Button %1").arg(i + 1)));
            row->addWidget(buttons.back());
            auto* picture = new QWidget;
            // The 90-pixel-high picture makes each row taller than its button, so showing only the
            // button would still cut the row.
            picture->setFixedSize(60, 90);
            row->addWidget(picture);
            innerColumn->addWidget(rows.back());
            // 400 pixels after each row exceed inner's 150-pixel height, so each button needs its
            // own inner scroll position.
            innerColumn->addSpacing(400);
        }
        inner->setWidget(innerContent);
        inner->setFixedSize(300, 150);
        column->addWidget(inner);
        column->addSpacing(500);
        outer->setWidget(content);
        outer->setGeometry(0, 0, 360, 300);
        window.resize(360, 300);
        inkwarden::keepKeyboardFocusInView(&window);
        window.show();
        window.activateWindow();
    }
};

TEST(FocusInViewTest, TabBringsTheFocusedControlWithItsRowIntoViewThroughEveryScrollArea) {
    NestedScrolls scrolls;
    // Focus changes and Tab handling need the window to be active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&scrolls.window));
    // This precondition proves that any later visibility comes from scrolling.
    for (auto* button : scrolls.buttons) EXPECT_FALSE(wholeInView(button, &scrolls.window));
    // Forward, then back round again.
    for (const auto reason : {Qt::TabFocusReason, Qt::BacktabFocusReason}) {
        for (auto* button : scrolls.buttons) {
            SCOPED_TRACE(button->text().toStdString());
            // Each button in turn forces both areas to a new position, and Backtab scrolls them
            // back from where the last one left them.
            button->setFocus(reason);
            EXPECT_TRUE(wholeInView(button, &scrolls.window));
            // The parent is the row widget that also holds the taller picture.
            EXPECT_TRUE(wholeInView(button->parentWidget(), &scrolls.window)) << "its row is cut";
        }
    }
    // The Tab key itself does it too.
    scrolls.buttons[0]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(scrolls.buttons[0], Qt::Key_Tab);
    ASSERT_TRUE(scrolls.buttons[1]->hasFocus());
    EXPECT_TRUE(wholeInView(scrolls.buttons[1], &scrolls.window));
}

TEST(FocusInViewTest, AClickOrTheCodeGivingTheFocusScrollsNothing) {
    NestedScrolls scrolls;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&scrolls.window));
    // buttons[2] lies furthest down, so any scrolling for it would move the bars away from zero.
    for (const auto reason : {Qt::MouseFocusReason, Qt::OtherFocusReason, Qt::ActiveWindowFocusReason}) {
        scrolls.buttons[2]->setFocus(reason);
        EXPECT_EQ(scrolls.outer->verticalScrollBar()->value(), 0);
        EXPECT_EQ(scrolls.inner->verticalScrollBar()->value(), 0);
        // Clearing the focus lets the next reason produce a fresh focus change on the same button.
        scrolls.buttons[2]->clearFocus();
    }
}

}  // namespace
