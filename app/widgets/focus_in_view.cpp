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
    for (QWidget* above = widget->parentWidget(); above; above = above->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(above);
        if (area && area->widget() && area->widget()->isAncestorOf(widget)) area->ensureWidgetVisible(widget, kMargin, kMargin);
    }
}

void keepKeyboardFocusInView(QWidget* window) { new KeyboardFocusFollower(window); }

}  // namespace inkwarden
