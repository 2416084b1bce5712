#include "widgets/focus_in_view.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QScrollArea>
#include <QWidget>

namespace inkwarden {
namespace {

// Room left beside a control scrolled into view, so it does not end flush with the edge.
constexpr int kMargin = 10;

/// Sees every widget's focus arriving: the focus comes to a widget, not to its window, so a
/// filter on the window alone would not.
class KeyboardFocusFollower final : public QObject {
public:
    explicit KeyboardFocusFollower(QWidget* window) : QObject(window), window_(window) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) return false;
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (window_->isAncestorOf(widget)) scrollIntoView(widget);
        return false;
    }

private:
    QWidget* window_;
};

}  // namespace

void scrollIntoView(QWidget* widget) {
    // What must show, and the part of it that must: the widget, then what an inner scroll area
    // shows of it.
    const QWidget* target = widget;
    QRect part = widget->rect();
    for (QWidget* above = widget->parentWidget(); above; above = above->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(above);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(widget)) continue;
        // With what holds it (its row, with the picture beside a check box), up to the largest
        // holder the area shows whole.
        const QSize room = area->viewport()->size();
        for (const QWidget* holder = target->parentWidget(); holder && holder != area->widget();
             holder = holder->parentWidget()) {
            if (holder->width() > room.width() || holder->height() > room.height()) break;
            target = holder;
            part = holder->rect();
        }
        const QRect shown(target->mapTo(area->widget(), part.topLeft()), part.size());
        area->ensureVisible(shown.center().x(), shown.center().y(), shown.width() / 2 + kMargin,
                            shown.height() / 2 + kMargin);
        // Beyond this area, what shows of it is what its viewport shows.
        const QRect inViewport(target->mapTo(area->viewport(), part.topLeft()), part.size());
        target = area->viewport();
        part = inViewport & area->viewport()->rect();
    }
}

void keepKeyboardFocusInView(QWidget* window) { new KeyboardFocusFollower(window); }

}  // namespace inkwarden
