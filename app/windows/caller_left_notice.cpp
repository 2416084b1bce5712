/*
 * Builds the notice a request window shows once the asking client stopped waiting. It adds the
 * shared request header with this notice's title and detail, then one centred OK button that calls
 * onDismiss. The header's labels are renamed after creation so they answer to the notice's own
 * object names. The width matches the approval dialog's column.
 */
#include "windows/caller_left_notice.hpp"

#include "windows/request_header.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace inkwarden {
namespace {

// The approval dialog's column, so the notice reads as one of the request windows.
constexpr int kColumnWidth = 380;
constexpr int kButtonTopPadding = 6;
constexpr int kButtonHeight = 30;
constexpr int kButtonWidth = 120;

}  // namespace

// Static, so the texts are available without building the widget.
QString CallerLeftNotice::titleText() { return QObject::tr("Your AI stopped waiting"); }

QString CallerLeftNotice::detailText() {
    return QObject::tr("It no longer waits for your answer, so nothing was sent. Ask it again when you're ready.");
}

CallerLeftNotice::CallerLeftNotice(std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), onDismiss_(std::move(onDismiss)) {
    setObjectName(QStringLiteral("callerLeftNotice"));
    setFixedWidth(kColumnWidth);
    // The request windows' header, its title and reason named as the notice's own.
    auto* column = addRequestHeader(this, kColumnWidth, titleText(), detailText(), std::nullopt);
    // findChild returns null when no child has that name. These lines depend on addRequestHeader
    // naming its labels "title" and "reason".
    findChild<QLabel*>(QStringLiteral("title"))->setObjectName(QStringLiteral("noticeTitle"));
    findChild<QLabel*>(QStringLiteral("reason"))->setObjectName(QStringLiteral("noticeDetail"));

    column->addSpacing(kButtonTopPadding);
    auto* ok = new QPushButton(tr("OK"));
    ok->setObjectName(QStringLiteral("dismissButton"));
    ok->setDefault(true);
    ok->setMinimumSize(kButtonWidth, kButtonHeight);
    auto* row = new QHBoxLayout;
    // Equal stretches on both sides keep the button centred.
    row->addStretch(1);
    row->addWidget(ok);
    row->addStretch(1);
    column->addLayout(row);
    connect(ok, &QPushButton::clicked, this, [this] {
        if (onDismiss_) onDismiss_();
    });
    // Focus given to the notice passes to OK, so Return dismisses it.
    setFocusProxy(ok);
}

}  // namespace inkwarden
