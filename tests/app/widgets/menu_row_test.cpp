/*
 * Exercises MenuRow and CollapsibleSectionHeader laid out at the panel's inner width. Clicks on
 * every part of a row must each emit clicked once. The row's height and title offset are checked
 * with and without a badge, and long subtitles must wrap within the width. Tab moves keyboard
 * focus between rows, and Return, Enter and Space act on the focused row; a focus ring is judged
 * from painted pixels. Hover state is followed through enter, leave, hover-move and a hide and
 * show. The section header reports clicks without changing its own expanded state or its Chevron.
 */
#include "widgets/menu_row.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QHoverEvent>
#include <QVBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "support/qt_application.hpp"
#include "widgets/chevron.hpp"
#include "widgets/collapsible_section_header.hpp"

namespace {

using inkwarden::CollapsibleSectionHeader;
using inkwarden::MenuRow;

constexpr int kPanelWidth = 308;  // the panel's 320 less its side padding

// Sizes the widget to its height for the panel width, so wrapped labels are measured. It then
// shows the widget and runs pending events, so child geometry is settled before a test reads it.
void layOut(QWidget& widget) {
    widget.resize(kPanelWidth, widget.heightForWidth(kPanelWidth));
    widget.show();
    QCoreApplication::processEvents();
}

TEST(MenuRowTest, EveryPartOfTheRowRunsItsActionOnce) {
    testing_support::qtApplication();
    MenuRow row(QStringLiteral("doc.on.doc"), true, QStringLiteral("Copy Setup Prompt"), QStringLiteral("subtitle"));
    auto* accessory = new QLabel(QStringLiteral("⌘Q"));
    row.setAccessory(accessory);
    layOut(row);
    QSignalSpy clicked(&row, &MenuRow::clicked);

    // Child labels are found by object name, so the row must keep the names title and subtitle.
    const auto* title = row.findChild<QLabel*>("title");
    // The points cover the padding, the badge, the title, the empty gap and the accessory, so a
    // click must count even where no label lies.
    const QPoint points[] = {
        {4, row.height() / 2},                                            // padding before the badge
        {20, row.height() / 2},                                           // the badge
        title->geometry().center(),                                       // the title
        {(title->geometry().right() + accessory->geometry().left()) / 2,  // the gap before the accessory
         row.height() / 2},
        accessory->geometry().center(),
    };
    for (const auto& point : points) {
        QTest::mouseClick(&row, Qt::LeftButton, {}, point);
    }
    // One signal per click shows that no part swallows a click or emits twice.
    EXPECT_EQ(clicked.count(), static_cast<int>(std::size(points)));
}

TEST(MenuRowTest, PaddingFollowsTheBadgeAndLongSubtitlesWrap) {
    testing_support::qtApplication();
    MenuRow withIcon(QStringLiteral("trash"), false, QStringLiteral("Delete Signatures Now"));
    MenuRow withoutIcon(std::nullopt, false, QStringLiteral("Manual Setup"));
    layOut(withIcon);
    layOut(withoutIcon);
    const auto* titleWithIcon = withIcon.findChild<QLabel*>("title");
    const auto* titleWithoutIcon = withoutIcon.findChild<QLabel*>("title");
    // With an icon, the height is 26 plus 4 on each side, and the title starts after 8 of padding,
    // 26 and a 10 gap. Without one, the height is the title's size hint plus 5 on each side, and
    // the title starts at 8.
    EXPECT_EQ(withIcon.height(), 26 + 2 * 4);
    EXPECT_EQ(withoutIcon.height(), titleWithoutIcon->sizeHint().height() + 2 * 5);
    EXPECT_EQ(titleWithoutIcon->x(), 8) << "no gap where the badge would be";
    EXPECT_EQ(titleWithIcon->x(), 8 + 26 + 10);

    MenuRow shortRow(QStringLiteral("trash"), false, QStringLiteral("Title"), QStringLiteral("One line"));
    MenuRow longRow(QStringLiteral("trash"), false, QStringLiteral("Title"),
                    QString(QStringLiteral("a long subtitle that wraps ")).repeated(6));
    layOut(shortRow);
    layOut(longRow);
    // Being over 20 pixels taller than the one-line row shows that the subtitle took extra lines;
    // its right edge must also stay 8 pixels inside the width.
    EXPECT_GT(longRow.height(), shortRow.height() + 20);
    EXPECT_LE(longRow.findChild<QLabel*>("subtitle")->geometry().right(), kPanelWidth - 8);
}

TEST(MenuRowTest, TabReachesEachRowWhichShowsItAndActsOnReturnAndSpace) {
    testing_support::qtApplication();
    QWidget panel;
    auto* layout = new QVBoxLayout(&panel);
    auto* first = new MenuRow(std::nullopt, false, QStringLiteral("First"));
    auto* second = new MenuRow(std::nullopt, false, QStringLiteral("Second"));
    layout->addWidget(first);
    layout->addWidget(second);
    layOut(panel);
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    // The ring is detected when the pixel one in from the left edge at mid-height differs from the
    // centre pixel.
    const auto ringShown = [](MenuRow* row) {
        const QImage image = row->grab().toImage();
        return image.pixelColor(1, image.height() / 2) != image.pixelColor(image.width() / 2, image.height() / 2);
    };

    // The window opens with no row to run, and a click acts without leaving a ring.
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    QSignalSpy firstClicked(first, &MenuRow::clicked);
    // A click must emit clicked without taking focus, so no ring is drawn afterwards.
    QTest::mouseClick(first, Qt::LeftButton, {}, first->rect().center());
    EXPECT_EQ(firstClicked.count(), 1);
    EXPECT_FALSE(first->hasFocus());
    EXPECT_FALSE(ringShown(first));

    // With no focus in the panel, the first Tab reaches the first row and the second Tab the next,
    // and the ring moves with the focus.
    QTest::keyClick(&panel, Qt::Key_Tab);
    ASSERT_TRUE(first->hasFocus());
    EXPECT_TRUE(ringShown(first));
    QTest::keyClick(&panel, Qt::Key_Tab);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_FALSE(ringShown(first));
    EXPECT_TRUE(ringShown(second));

    QSignalSpy clicked(second, &MenuRow::clicked);
    const Qt::Key keys[] = {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space};
    // Each key is one activation; firstClicked staying at 1 shows that only the focused row
    // reacts.
    for (const auto key : keys) QTest::keyClick(second, key);
    EXPECT_EQ(clicked.count(), static_cast<int>(std::size(keys)));
    EXPECT_EQ(firstClicked.count(), 1);
}

TEST(MenuRowTest, HighlightFollowsThePointer) {
    testing_support::qtApplication();
    MenuRow row(std::nullopt, false, QStringLiteral("Row"));
    layOut(row);
    // Sending events directly keeps the result independent of where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.isHovering());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&row, &leave);
    EXPECT_FALSE(row.isHovering());
}

// In both starting states, a click near the right edge must emit clicked once. isExpanded and the
// Chevron's isOpen must keep the value given at construction.
TEST(CollapsibleSectionHeaderTest, ClickReportsButNeverFoldsByItself) {
    testing_support::qtApplication();
    for (bool expanded : {false, true}) {
        CollapsibleSectionHeader header(QStringLiteral("Connect Your AI"), expanded);
        layOut(header);
        QSignalSpy clicked(&header, &CollapsibleSectionHeader::clicked);
        QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(header.width() - 10, header.height() / 2));
        EXPECT_EQ(clicked.count(), 1);
        EXPECT_EQ(header.isExpanded(), expanded);
        EXPECT_EQ(header.findChild<inkwarden::Chevron*>()->isOpen(), expanded);
    }
}

TEST(MenuRowTest, TheHighlightFollowsThePointerAndGoesWhenTheRowHides) {
    testing_support::qtApplication();
    QWidget panel;
    auto* column = new QVBoxLayout(&panel);
    auto* first = new MenuRow(std::nullopt, false, QStringLiteral("First"), std::nullopt);
    auto* second = new MenuRow(std::nullopt, false, QStringLiteral("Second"), std::nullopt);
    column->addWidget(first);
    column->addWidget(second);
    panel.resize(kPanelWidth, 100);
    panel.show();
    QCoreApplication::processEvents();

    // The global position is mapped from the row, so the event matches where the row lies on
    // screen.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), first->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(first, &enter);
    EXPECT_TRUE(first->isHovering());

    // The panel closes on the row's click: no leave event comes, and the next showing is clean.
    panel.hide();
    // Hiding and showing the panel with no Leave event must still clear the hover state.
    panel.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(first->isHovering());

    // A pointer move that no longer lies over the row (the layout moved under it) ends it too.
    QCoreApplication::sendEvent(first, &enter);
    // The move lands 40 pixels below the row, outside it, so the row must stop hovering from the
    // position alone. The second row gets no event and must not start hovering.
    QHoverEvent move(QEvent::HoverMove, QPointF(5, first->height() + 40), QPointF(5, 5),
                     QPointF(5, first->height() + 40));
    QCoreApplication::sendEvent(first, &move);
    EXPECT_FALSE(first->isHovering());
    EXPECT_FALSE(second->isHovering());
}

}  // namespace
