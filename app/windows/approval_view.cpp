/*
 * Builds the approval dialog's fixed-width column from top to bottom. It adds a seal symbol, the
 * title, the detail and an optional document line, then an optional stamp preview, the text cards
 * for the old and new text, and the Cancel and confirm buttons. The constructor stores onAnswer
 * and calls the build steps in the order the widgets appear. The two buttons are the only path to
 * onAnswer. question.destructive decides which of them Return triggers. Widgets get object names
 * so they can be found by name.
 */
#include "windows/approval_view.hpp"

#include "widgets/panel_style.hpp"
#include "widgets/stamp_preview.hpp"
#include "widgets/symbol.hpp"
#include "widgets/text_card.hpp"
#include "windows/request_header.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace inkwarden {
namespace {

// Fixes the dialog's width; the title gets 380 − 2 × 22 = 336 px of it.
constexpr int kColumnWidth = 380;
constexpr int kSideMargin = 22;
constexpr int kTopMargin = 6;
constexpr int kBottomMargin = 20;
constexpr int kSpacing = 10;
constexpr int kSymbolSize = 30;
constexpr int kSymbolFrameHeight = 40;
constexpr int kTitleSize = 15;
constexpr int kDetailSize = 13;
constexpr int kPreviewWidth = 300;
constexpr int kPreviewHeight = 170;
constexpr int kPreviewTopPadding = 4;
constexpr int kBoxLabelSize = 11;
constexpr int kBoxTextSize = 12;
constexpr int kBoxSpacing = 3;
constexpr int kBoxTopPadding = 4;
constexpr int kBoxPadding = 10;
constexpr int kBoxCornerRadius = 8;
constexpr int kButtonSpacing = 10;
constexpr int kButtonTopPadding = 6;
constexpr int kButtonHeight = 30;  // a large control

using panel::setTextColor;

/// A rounded, lightly filled box holding a text in the typeface of a printed company text.
TextCard* makeTextCard(const QString& text, const QColor& fill) {
    // Created without a parent; adding it to a layout gives it one.
    auto* card = new TextCard(text, fill, kBoxCornerRadius);
    QFont font(QStringLiteral("Helvetica"));
    // A pixel size, not a point size, so the text keeps 12 px whatever the screen's point setting.
    font.setPixelSize(kBoxTextSize);
    card->setFont(font);
    // Long lines wrap inside the card. setLineWidth is never called here, so nothing is cut.
    card->setWordWrap(true);
    card->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The margin keeps the text clear of the rounded corners of the fill.
    card->setMargin(kBoxPadding);
    return card;
}

}  // namespace

ApprovalView::ApprovalView(const ApprovalQuestion& question, std::function<void(bool)> onAnswer, QWidget* parent)
    : QWidget(parent), onAnswer_(std::move(onAnswer)) {
    setObjectName(QStringLiteral("approvalView"));
    setFixedWidth(kColumnWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSideMargin, kTopMargin, kSideMargin, kBottomMargin);
    column->setSpacing(kSpacing);
    buildQuestion(column, question);
    // The preview appears only when the question carries an image.
    if (question.image) buildStampPreview(column, *question.image);
    buildTextBoxes(column, question);
    buildButtons(column, question);
}

void ApprovalView::buildQuestion(QVBoxLayout* column, const ApprovalQuestion& question) {
    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("approvalSymbol"));
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setFixedHeight(kSymbolFrameHeight);
    // Passing the widget's device pixel ratio keeps the symbol sharp on dense screens. If there is
    // no "seal" symbol, the pixmap is null and the label stays empty but keeps its 40 px height.
    symbol->setPixmap(symbolPixmap(QStringLiteral("seal"), panel::accent(palette()), kSymbolSize, devicePixelRatioF()));
    column->addWidget(symbol);

    // Two lines at most: the title holds the client's name, which may be long.
    auto* title = new LinesLabel(question.title, panel::font(kTitleSize, QFont::Bold), kRequestTitleLines,
                                 Qt::AlignHCenter, kColumnWidth - 2 * kSideMargin);
    title->setObjectName(QStringLiteral("approvalTitle"));
    column->addWidget(title);

    auto* detail = textLabel(question.detail, panel::font(kDetailSize), Qt::AlignHCenter);
    detail->setObjectName(QStringLiteral("approvalDetail"));
    column->addWidget(detail);

    // An absent or empty document adds no line.
    if (question.document && !question.document->isEmpty()) {
        column->addWidget(documentLine(this, kColumnWidth, *question.document));
    }
}

void ApprovalView::buildStampPreview(QVBoxLayout* column, const QImage& image) {
    column->addSpacing(kPreviewTopPadding);
    auto* preview = new StampPreview(image);
    preview->setObjectName(QStringLiteral("stampPreview"));
    preview->setFixedSize(kPreviewWidth, kPreviewHeight);
    column->addWidget(preview, 0, Qt::AlignHCenter);
}

void ApprovalView::buildTextBoxes(QVBoxLayout* column, const ApprovalQuestion& question) {
    // The previous text shows only when it is not empty. The new text shows whenever it is
    // present, even when empty. The "Now" and "New" captions appear only when both texts show; a
    // new text alone gets no caption.
    const bool showsPrevious = question.previousText && !question.previousText->isEmpty();
    if (showsPrevious) column->addWidget(textBox("previousTextBox", tr("Now"), *question.previousText));
    if (question.text) column->addWidget(textBox("textBox", showsPrevious ? tr("New") : QString(), *question.text));
}

QWidget* ApprovalView::textBox(const char* name, const QString& label, const QString& text) {
    auto* box = new QWidget;
    box->setObjectName(QString::fromLatin1(name));
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, kBoxTopPadding, 0, 0);
    boxColumn->setSpacing(kBoxSpacing);
    // An empty label adds no caption row, so the card sits just below the top padding.
    if (!label.isEmpty()) {
        auto* caption = new QLabel(label);
        caption->setObjectName(QStringLiteral("boxLabel"));
        caption->setFont(panel::font(kBoxLabelSize, QFont::Medium));
        setTextColor(caption, panel::secondary(palette()));
        boxColumn->addWidget(caption);
    }
    auto* card = makeTextCard(text, panel::quaternary(palette()));
    card->setObjectName(QStringLiteral("boxText"));
    // Both texts read in full contrast: the labels say which is which.
    setTextColor(card, panel::primary(palette()));
    boxColumn->addWidget(card);
    return box;
}

void ApprovalView::buildButtons(QVBoxLayout* column, const ApprovalQuestion& question) {
    column->addSpacing(kButtonTopPadding);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kButtonSpacing);
    auto* cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Escape triggers the same path as clicking Cancel, giving onAnswer(false).
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    auto* confirm = new QPushButton(question.confirm);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    // For a destructive question Cancel becomes the default, so Return cancels. Turning off
    // autoDefault on the other button stops it from taking over Return when it gets focus.
    auto* byDefault = question.destructive ? cancel : confirm;
    auto* byClick = question.destructive ? confirm : cancel;
    byClick->setAutoDefault(false);
    byDefault->setDefault(true);
    // Equal stretch and an expanding width make the two buttons share the row evenly.
    for (auto* button : {cancel, confirm}) {
        button->setMinimumHeight(kButtonHeight);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    column->addLayout(buttons);

    // The check skips the call when no callback was given, since calling an empty std::function
    // throws.
    connect(cancel, &QPushButton::clicked, this, [this] { if (onAnswer_) onAnswer_(false); });
    connect(confirm, &QPushButton::clicked, this, [this] { if (onAnswer_) onAnswer_(true); });
    // Focus given to the view passes to the default button.
    setFocusProxy(byDefault);
    byDefault->setFocus();
}

}  // namespace inkwarden
