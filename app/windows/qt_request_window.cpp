#include "windows/qt_request_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "widgets/focus_in_view.hpp"
#include "widgets/screen_fit.hpp"
#include "windows/caller_left_notice.hpp"

namespace inkwarden {

/// The dialog under a request window: routes the close button and Escape to the gate.
class RequestDialog final : public QDialog {
public:
    explicit RequestDialog(QWidget* content) : content_(content), scroll_(new QScrollArea) {
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                       Qt::WindowStaysOnTopHint);
        setWindowTitle(QString());
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The content keeps its own size; on a screen too small for it, it scrolls.
        scroll_->setObjectName(QStringLiteral("requestScroll"));
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setWidgetResizable(false);
        scroll_->setFocusPolicy(Qt::NoFocus);
        scroll_->setWidget(content);
        layout->addWidget(scroll_);
        content->installEventFilter(this);
        adoptDefaultButton();
        // What Tab reaches comes into view, on a screen too small for the whole window.
        keepKeyboardFocusInView(this);
    }

    std::function<void()> closeHandler;

    QSize contentSize() const { return naturalSize(content_); }

    /// Puts `content` where the old content was; the old one is released.
    void replaceContent(QWidget* content) {
        content_->removeEventFilter(this);
        QWidget* old = scroll_->takeWidget();
        old->hide();
        // Later: this may run inside the old content's own event handler.
        old->deleteLater();
        content_ = content;
        scrolls_ = false;
        scroll_->setWidget(content);
        content->installEventFilter(this);
        adoptDefaultButton();
    }

    /// Sizes the window to its content, or to `room` when that is smaller, the content then
    /// scrolling inside.
    void fitInto(const QSize& room) {
        room_ = room;
        const QSize size = fitScrolling(scroll_, content_, room);
        scrolls_ = size != naturalSize(content_);
        setFixedSize(size);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (auto handler = closeHandler) handler();
        QDialog::closeEvent(event);
    }

    void reject() override {
        if (auto handler = closeHandler) handler();
        else QDialog::reject();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Content that changes its size after it was shown takes the window along: content that
        // fitted the screen fits itself from then on (the document window does); content that
        // did not keeps scrolling within the screen.
        if (watched == content_ && event->type() == QEvent::LayoutRequest && room_.isValid()) {
            if (scrolls_) fitInto(room_);
            else setFixedSize(fitScrolling(scroll_, content_, QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)));
        }
        return QDialog::eventFilter(watched, event);
    }

private:
    /// The content chose its default button before it had a dialog: chosen again in the dialog,
    /// it is the one the dialog gives Return back to after another button had the focus.
    /// Otherwise Return does nothing once the focus has passed over a button and gone on.
    void adoptDefaultButton() {
        for (auto* button : content_->findChildren<QPushButton*>()) {
            if (!button->isDefault()) continue;
            button->setDefault(false);
            button->setDefault(true);
        }
    }

    QWidget* content_;
    QScrollArea* scroll_;
    QSize room_;
    bool scrolls_ = false;
};

std::unique_ptr<RequestWindow> QtRequestWindow::wrap(QWidget* content) {
    return std::unique_ptr<RequestWindow>(new QtRequestWindow(content));
}

QtRequestWindow::QtRequestWindow(QWidget* content) : dialog_(new RequestDialog(content)) {}

QtRequestWindow::~QtRequestWindow() {
    if (dialog_) dialog_->deleteLater();
}

void QtRequestWindow::setCloseHandler(std::function<void()> handler) {
    if (dialog_) dialog_->closeHandler = std::move(handler);
}

void QtRequestWindow::show() {
    if (!dialog_) return;
    place();
    dialog_->show();
    dialog_->raise();
    // The desktop may refuse to move focus to us; the window is on top either way.
    dialog_->activateWindow();
}

void QtRequestWindow::place() {
    if (QScreen* screen = screenInUse()) {
        const QRect available = screen->availableGeometry();
        dialog_->fitInto(roomFor(available, kFrameAllowance));
        dialog_->move(centredPlacement(dialog_->size(), available, kFrameAllowance));
    } else {
        dialog_->fitInto(dialog_->contentSize());
    }
}

bool QtRequestWindow::showCallerLeft(std::function<void()> dismissed) {
    if (!dialog_) return false;
    // The close button, Escape and OK all dismiss it.
    dialog_->closeHandler = dismissed;
    auto* notice = new CallerLeftNotice(std::move(dismissed));
    dialog_->replaceContent(notice);
    place();
    notice->setFocus();
    return true;
}

void QtRequestWindow::close() {
    if (!dialog_) return;
    dialog_->closeHandler = nullptr;
    dialog_->hide();
    // Later: this may run inside the content's own click handler.
    dialog_->deleteLater();
    dialog_ = nullptr;
}

QWidget* QtRequestWindow::widget() const {
    return dialog_;
}

}  // namespace inkwarden
