#include "shell/welcome_window.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "panel/welcome_view.hpp"
#include "widgets/focus_in_view.hpp"
#include "widgets/screen_fit.hpp"
#include "state/app_settings.hpp"
#include "state/settings_writes.hpp"

namespace inkwarden {

WelcomeWindow::WelcomeWindow(const HostStatus& host, SettingsWrites& writes, std::function<bool()> usesTray,
                             QObject* parent)
    : QObject(parent), host_(host), writes_(writes), usesTray_(std::move(usesTray)) {}

WelcomeWindow::~WelcomeWindow() = default;

void WelcomeWindow::show(const QWidget* beside) {
    if (!window_) build();
    if (!window_->isVisible()) placeBeside(*window_, beside);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void WelcomeWindow::build() {
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                     Qt::CustomizeWindowHint);
    window_->setObjectName("welcomeWindow");
    window_->setWindowTitle(tr("Welcome to Inkwarden"));
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    buildView(layout);
    buildFooter(layout);
    // Escape closes it, as it closes the other windows: a close like any other, so it marks the
    // welcome seen.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window_.get());
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, window_.get(), &QWidget::close);
    window_->installEventFilter(this);
    view_->installEventFilter(this);
    keepKeyboardFocusInView(window_.get());
    fit();

    if (QScreen* screen = screenInUse()) {
        window_->move(centredPlacement(window_->size(), screen->availableGeometry(), kFrameAllowance));
    }
}

void WelcomeWindow::buildView(QVBoxLayout* layout) {
    // The view keeps its size; on a screen too low for it (1024 x 600), it scrolls.
    scroll_ = new QScrollArea(window_.get());
    scroll_->setObjectName("welcomeScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(false);
    scroll_->setFocusPolicy(Qt::NoFocus);
    view_ = new WelcomeView(false, [this] { window_->close(); }, host_, writes_.settings(), usesTray_ ? usesTray_() : true);
    connect(view_, &WelcomeView::tryItRequested, this, &WelcomeWindow::tryItRequested);
    scroll_->setWidget(view_);
    layout->addWidget(scroll_);
}

void WelcomeWindow::buildFooter(QVBoxLayout* layout) {
    // Done stays in sight under what scrolls, on a screen too low for the whole view.
    footer_ = new QWidget(window_.get());
    footer_->setObjectName("welcomeFooter");
    auto* footer = new QHBoxLayout(footer_);
    // The view's padding below its last line goes under Done, where it was.
    QMargins margins = view_->layout()->contentsMargins();
    footer->setContentsMargins(0, 0, 0, margins.bottom());
    margins.setBottom(0);
    view_->layout()->setContentsMargins(margins);
    if (auto* done = view_->findChild<QPushButton*>("doneButton")) {
        view_->layout()->removeWidget(done);
        footer->addWidget(done, 0, Qt::AlignHCenter);
    }
    layout->addWidget(footer_);
}

void WelcomeWindow::fit() {
    QSize room = naturalSize(view_);
    if (const QScreen* screen = window_->screen() ? window_->screen() : screenInUse()) {
        room = roomFor(screen->availableGeometry(), kFrameAllowance);
    }
    const int footer = footer_->sizeHint().height();
    const QSize view = fitScrolling(scroll_, view_, room - QSize(0, footer));
    window_->setFixedSize(view.width(), view.height() + footer);
}

bool WelcomeWindow::eventFilter(QObject* watched, QEvent* event) {
    // The view grows and shrinks with its status line: the window follows.
    if (watched == view_ && event->type() == QEvent::LayoutRequest) fit();
    if (watched == window_.get() && event->type() == QEvent::Close) {
        writes_.store(AppSettings::kHasSeenWelcome, true);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace inkwarden
