/*
 * Tests MenuView, the panel column that stacks a header and keyed sections with dividers between
 * them, sizes itself to them, and scrolls when it is taller than the screen. `block` makes a named
 * widget of fixed height, so positions and heights can be worked out exactly. visibleDividers
 * counts the MenuDivider children that are visible relative to the view. The tests add sections
 * out of order, resize them after showing, replace one, and grow one past the screen height. Each
 * time they run processEvents so the layout settles before anything is measured.
 */
#include "panel/menu_view.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <gtest/gtest.h>

#include "panel/status_header.hpp"
#include "widgets/menu_divider.hpp"

namespace {

using inkwarden::MenuView;
using Section = MenuView::Section;

QWidget* block(int height, const char* name) {
    auto* widget = new QWidget;
    widget->setObjectName(name);
    widget->setFixedHeight(height);
    return widget;
}

int visibleDividers(const MenuView& view) {
    int count = 0;
    // isVisibleTo ignores whether the view itself is on screen; each visible divider adds one,
    // because true converts to 1.
    for (auto* divider : view.findChildren<inkwarden::MenuDivider*>()) count += divider->isVisibleTo(&view);
    return count;
}

TEST(MenuViewTest, SectionsStandInOrderBelowDividersWhateverOrderTheyCameIn) {
    MenuView view;
    view.show();
    // The height with only the header; the sections' share is measured from here.
    const int bare = view.height();
    EXPECT_EQ(view.width(), 320);
    EXPECT_EQ(visibleDividers(view), 0);

    view.setSection(Section::footer, block(40, "footer"));
    view.setSection(Section::connection, block(30, "connection"));
    view.setSection(Section::signatures, block(20, "signatures"));
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleDividers(view), 3);
    // Each section adds itself, a divider (9) and two gaps of 4.
    EXPECT_EQ(view.height(), bare + (20 + 30 + 40) + 3 * (9 + 2 * 4));

    const auto* header = view.header();
    const auto* signatures = view.findChild<QWidget*>("signatures");
    const auto* connection = view.findChild<QWidget*>("connection");
    const auto* footer = view.findChild<QWidget*>("footer");
    // The header starts 10 pixels from the top and the footer ends 10 above the bottom. Sections
    // have 6-pixel side margins, so 320 − 12 = 308 wide.
    EXPECT_EQ(header->y(), 10);
    EXPECT_LT(header->geometry().bottom(), signatures->y());
    EXPECT_LT(signatures->geometry().bottom(), connection->y());
    EXPECT_LT(connection->geometry().bottom(), footer->y());
    EXPECT_EQ(footer->geometry().bottom(), view.height() - 1 - 10);
    EXPECT_EQ(footer->x(), 6);
    EXPECT_EQ(footer->width(), 320 - 12);

    // Added last, company still lands between signatures and connection, so placement follows the
    // Section key, not the order of calls.
    view.setSection(Section::company, block(50, "company"));
    QCoreApplication::processEvents();
    const auto* company = view.findChild<QWidget*>("company");
    EXPECT_LT(signatures->geometry().bottom(), company->y());
    EXPECT_LT(company->geometry().bottom(), connection->y());
    EXPECT_EQ(visibleDividers(view), 4);
}

TEST(MenuViewTest, GrowsAndShrinksWithItsOpenSections) {
    MenuView view;
    auto* section = block(30, "section");
    view.setSection(Section::connection, section);
    view.show();
    QCoreApplication::processEvents();
    const int closed = view.height();
    section->setFixedHeight(130);
    QCoreApplication::processEvents();
    // Growing the shown section by 100 pixels grows the view by exactly 100, and shrinking it back
    // restores the height.
    EXPECT_EQ(view.height(), closed + 100);
    section->setFixedHeight(30);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.height(), closed);
}

TEST(MenuViewTest, AReplacedSectionIsDeleted) {
    MenuView view;
    // QPointer becomes null once its widget is deleted, which is how the test sees that the
    // replaced section was deleted.
    QPointer<QWidget> first = block(10, "first");
    view.setSection(Section::signatures, first);
    view.setSection(Section::signatures, block(10, "second"));
    // Delivers the pending deferred deletions, since deleteLater only takes effect when this event
    // is processed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(view.section(Section::signatures)->objectName(), "second");
}

TEST(MenuViewTest, TallerThanTheScreenItScrollsWithinIt) {
    MenuView view;
    const int screenHeight = QGuiApplication::primaryScreen()->availableGeometry().height();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    view.setSection(Section::connection, block(30, "tall"));
    view.setSection(Section::footer, block(40, "footer"));
    view.show();
    // Placed halfway down the screen, so growing in place would run off the bottom unless the view
    // moves or limits itself.
    view.move(area.left(), area.top() + area.height() / 2);
    QCoreApplication::processEvents();
    // A part opens while the panel is up.
    view.findChild<QWidget*>("tall")->setFixedHeight(screenHeight);
    QCoreApplication::processEvents();
    // The content is taller than the screen, while the window is limited to the screen, stays
    // inside the usable area, and reports that limited height as its size hint.
    EXPECT_GT(view.contentHeight(), screenHeight);
    EXPECT_LE(view.height(), screenHeight);
    EXPECT_TRUE(area.contains(view.frameGeometry())) << "grown, it stays on the screen";
    EXPECT_EQ(view.sizeHint().height(), view.height());

    // The footer at the column's end comes into view by scrolling.
    auto* scroll = view.scrollArea();
    auto* footer = view.findChild<QWidget*>("footer");
    scroll->ensureWidgetVisible(footer);
    QCoreApplication::processEvents();
    // After ensureWidgetVisible, the footer's rectangle, mapped into the viewport, lies fully
    // inside it.
    EXPECT_TRUE(scroll->viewport()->rect().contains(QRect(footer->mapTo(scroll->viewport(), QPoint()), footer->size())));

    // Short again, it is as tall as its content, and nothing scrolls.
    view.findChild<QWidget*>("tall")->setFixedHeight(30);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.height(), view.contentHeight());
    // A maximum of 0 means the scroll bar has no range, so nothing can scroll.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
}

}  // namespace
