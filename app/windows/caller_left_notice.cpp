#include "windows/caller_left_notice.hpp"

#include "widgets/panel_style.hpp"
#include "widgets/symbol.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace inkwarden {
namespace {

// The approval dialog's column, so the notice reads as one of the request windows.
constexpr int kColumnWidth = 380;
constexpr int kSideMargin = 22;
constexpr int kTopMargin = 6;
constexpr int kBottomMargin = 20;
constexpr int kSpacing = 10;
constexpr int kSymbolFrameHeight = 40;
constexpr int kTitleSize = 15;
constexpr int kDetailSize = 13;
constexpr int kButtonTopPadding = 6;
constexpr int kButtonHeight = 30;
constexpr int kButtonWidth = 120;

QLabel* centredLabel(const QString& text, const QFont& font) {
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

QString CallerLeftNotice::titleText() { return QObject::tr("Your AI stopped waiting"); }

QString CallerLeftNotice::detailText() {
    return QObject::tr("It no longer waits for your answer, so nothing was sent. Ask it again when you're ready.");
}

CallerLeftNotice::CallerLeftNotice(std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), onDismiss_(std::move(onDismiss)) {
    setObjectName(QStringLiteral("callerLeftNotice"));
    setFixedWidth(kColumnWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSideMargin, kTopMargin, kSideMargin, kBottomMargin);
    column->setSpacing(kSpacing);

    auto* glyph = new QLabel;
    glyph->setAlignment(Qt::AlignCenter);
    glyph->setFixedHeight(kSymbolFrameHeight);
    glyph->setPixmap(symbolPixmap(QStringLiteral("glyph"), panel::accent(palette()), kSymbolFrameHeight,
                                  devicePixelRatioF()));
    column->addWidget(glyph);

    auto* title = centredLabel(titleText(), panel::font(kTitleSize, QFont::Bold));
    title->setObjectName(QStringLiteral("noticeTitle"));
    column->addWidget(title);
    auto* detail = centredLabel(detailText(), panel::font(kDetailSize));
    detail->setObjectName(QStringLiteral("noticeDetail"));
    column->addWidget(detail);

    column->addSpacing(kButtonTopPadding);
    auto* ok = new QPushButton(tr("OK"));
    ok->setObjectName(QStringLiteral("dismissButton"));
    ok->setDefault(true);
    ok->setMinimumSize(kButtonWidth, kButtonHeight);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addStretch(1);
    column->addLayout(row);
    connect(ok, &QPushButton::clicked, this, [this] {
        if (onDismiss_) onDismiss_();
    });
    setFocusProxy(ok);
}

}  // namespace inkwarden
