#include "panel/menu_view.hpp"

#include <QEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "panel/status_header.hpp"
#include "widgets/menu_divider.hpp"

namespace inkwarden {
namespace {

constexpr int kSpacing = 4;
constexpr int kSidePadding = 6;
constexpr int kVerticalPadding = 10;

std::size_t indexOf(MenuView::Section place) { return static_cast<std::size_t>(place); }

int heightAt(QLayout* layout, int width) {
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

}  // namespace

MenuView::MenuView(QWidget* parent)
    : QWidget(parent),
      scroll_(new QScrollArea(this)),
      column_(new QWidget),
      layout_(new QVBoxLayout(column_)),
      header_(new StatusHeader(column_)) {
    setObjectName("menuView");
    setWindowTitle(QStringLiteral("Inkwarden"));
    setFixedWidth(kWidth);
    // The column scrolls when it is taller than the screen: nothing of it is ever out of reach.
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(scroll_);
    scroll_->setObjectName("menuScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    column_->setObjectName("menuColumn");
    column_->setAutoFillBackground(false);
    scroll_->setWidget(column_);
    column_->installEventFilter(this);
    layout_->setContentsMargins(kSidePadding, kVerticalPadding, kSidePadding, kVerticalPadding);
    layout_->setSpacing(kSpacing);
    layout_->addWidget(header_);
    for (std::size_t i = 0; i < dividers_.size(); ++i) {
        dividers_[i] = new MenuDivider(column_);
        dividers_[i]->hide();
        layout_->addWidget(dividers_[i]);
        // An empty place keeps its position in the column for a section added later.
        layout_->addStretch(0);
    }
    fitHeight();
}

void MenuView::setSection(Section place, QWidget* section) {
    const auto i = indexOf(place);
    if (sections_[i]) sections_[i]->deleteLater();
    sections_[i] = section;
    // Item 0 is the header; each place holds a divider and the slot after it.
    const int slot = 2 + 2 * static_cast<int>(i);
    delete layout_->takeAt(slot);
    if (section) {
        section->setParent(column_);
        layout_->insertWidget(slot, section);
        section->show();
    } else {
        layout_->insertStretch(slot, 0);
    }
    dividers_[i]->setVisible(section != nullptr);
    fitHeight();
}

QWidget* MenuView::section(Section place) const { return sections_[indexOf(place)]; }

QSize MenuView::sizeHint() const { return {kWidth, fittedHeight()}; }

int MenuView::contentHeight() const { return heightAt(layout_, kWidth); }

int MenuView::fittedHeight() const {
    const int content = contentHeight();
    const QScreen* screen = this->screen();
    if (!screen) return content;
    // A window's frame comes off the screen's free height too, once the desktop has given it one.
    const int frame = isWindow() && isVisible() ? frameGeometry().height() - height() : 0;
    return std::max(1, std::min(content, screen->availableGeometry().height() - std::max(0, frame)));
}

bool MenuView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == column_ && event->type() == QEvent::LayoutRequest) fitHeight();
    return QWidget::eventFilter(watched, event);
}

bool MenuView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ScreenChangeInternal) fitHeight();
    return handled;
}

void MenuView::showEvent(QShowEvent* event) {
    Q_EMIT aboutToShow();
    fitHeight();
    QWidget::showEvent(event);
}

void MenuView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (isWindow() && (windowFlags() & Qt::FramelessWindowHint)) {
        // A frameless popup needs its own edge against whatever lies below it.
        QColor edge = palette().color(QPalette::WindowText);
        edge.setAlphaF(0.2);
        painter.setPen(edge);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void MenuView::fitHeight() {
    const int height = fittedHeight();
    if (height > 0 && height != this->height()) setFixedHeight(height);
    // Grown on the screen (a part opened), it moves up rather than past the screen's foot.
    if (!isWindow() || !isVisible() || !screen()) return;
    const QRect area = screen()->availableGeometry();
    const int over = frameGeometry().bottom() - area.bottom();
    if (over > 0) move(x(), std::max(area.top(), y() - over));
}

}  // namespace inkwarden
