#pragma once

#include <QApplication>
#include <QRect>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

namespace testing_support {

/// Whether the whole of `widget` shows within `top` (one of its ancestors): it is visible and no
/// widget between them, such as a scroll area's viewport or `top`'s own edge, cuts any of it.
inline bool wholeInView(const QWidget* widget, const QWidget* top) {
    if (!widget->isVisible()) return false;
    const QRect whole(widget->mapTo(top, QPoint()), widget->size());
    QRect shown = whole;
    for (const QWidget* above = widget->parentWidget(); above; above = above->parentWidget()) {
        shown &= QRect(above == top ? QPoint() : above->mapTo(top, QPoint()), above->size());
        if (above == top) break;
    }
    return shown == whole;
}

/// A stop of the focus on its way round a window.
struct FocusStop {
    std::string name;
    /// Whether the whole of it showed in its window as it took the focus.
    bool inView;
};

/// Gives `start` the focus and presses `key` (Tab or Backtab) `presses` times, noting each widget
/// the focus comes to, `start` first, by `name`.
template <class Name>
std::vector<FocusStop> focusRound(QWidget* start, Qt::Key key, std::size_t presses, Name name) {
    start->setFocus(key == Qt::Key_Backtab ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    std::vector<FocusStop> stops;
    for (std::size_t press = 0; press <= presses; ++press) {
        auto* focused = QApplication::focusWidget();
        if (!focused) break;
        stops.push_back({name(focused), wholeInView(focused, focused->window())});
        if (press < presses) QTest::keyClick(focused, key);
    }
    return stops;
}

}  // namespace testing_support
