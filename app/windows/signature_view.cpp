#include "windows/signature_view.hpp"

#include "windows/request_header.hpp"

#include "widgets/panel_style.hpp"
#include "widgets/symbol.hpp"
#include "widgets/screen_fit.hpp"
#include "windows/qt_request_window.hpp"
#include "windows/signature_pad.hpp"
#include "windows/signing_controls.hpp"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace inkwarden {
namespace {

constexpr int kSpacing = kRequestSpacing;
constexpr int kRowTopPadding = 4;
constexpr int kRowSpacing = 16;
constexpr int kPreviewWidth = 400;
constexpr int kColumnHeight = 480;
constexpr int kColumnWidth = SigningControls::kWidth;
constexpr int kNoteSize = 11;
constexpr int kLargeButtonHeight = 30;
// The least a squeezed window keeps: the controls scroll within this, the preview is no narrower.
constexpr int kMinimumColumnHeight = 200;
constexpr int kMinimumPreviewWidth = 240;

/// Drops what `layout` and every layout in it remember of their items' sizes, so that sizes
/// set just now are what it measures: a layout within another keeps them until the next pass.
void forgetSizes(QLayout* layout) {
    layout->invalidate();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* inner = layout->itemAt(i)->layout()) forgetSizes(inner);
    }
}

QLabel* label(const QString& text, const QFont& font) {
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

SignatureView::SignatureView(SignatureQuestion question, std::function<void(std::optional<Answer>)> onAnswer,
                             QWidget* parent)
    : SignatureView(std::move(question), std::move(onAnswer), TrackpadCapture::Environment{}, parent) {}

SignatureView::SignatureView(SignatureQuestion question, std::function<void(std::optional<Answer>)> onAnswer,
                             TrackpadCapture::Environment trackpad, QWidget* parent)
    : QWidget(parent),
      question_(std::move(question)),
      onAnswer_(std::move(onAnswer)) {
    setObjectName(QStringLiteral("signatureView"));
    const bool withPreview = question_.preview.has_value();
    setFixedWidth(withPreview ? kWidthWithPreview : kWidth);
    const QColor secondary = panel::secondary(palette());

    const bool company = question_.companyText.has_value() || question_.stamp.has_value();
    auto* column = addRequestHeader(this, width(),
                                    company ? tr("%1 asks for your company signature").arg(question_.client)
                                            : tr("%1 asks for your signature").arg(question_.client),
                                    question_.reason, question_.document);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, kRowTopPadding, 0, 0);
    body->setSpacing(kRowSpacing);
    body->setAlignment(Qt::AlignTop);
    DocumentPreviewView* preview = nullptr;
    if (withPreview) {
        preview = new DocumentPreviewView(*question_.preview);
        body->addWidget(preview, 0, Qt::AlignTop);
    }
    auto* right = new QWidget;
    right->setObjectName(QStringLiteral("signingColumn"));
    right->setFixedWidth(kColumnWidth);
    auto* rightStack = new QVBoxLayout(right);
    rightStack->setContentsMargins(0, 0, 0, 0);
    rightStack->setSpacing(kSpacing);
    body->addWidget(right, 0, Qt::AlignTop);
    column->addLayout(body);
    right_ = right;
    preview_ = preview;
    // Everything of the column but the buttons, which stay in sight when this has to scroll.
    controls_ = new QWidget;
    controls_->setObjectName(QStringLiteral("signatureControls"));
    auto* stack = new QVBoxLayout(controls_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(kSpacing);
    controlsScroll_ = controlsScroll(controls_);
    rightStack->addWidget(controlsScroll_);

    signing_ = new SigningControls({question_.companyText, question_.stamp}, std::move(trackpad));
    stack->addWidget(signing_);

    if (withPreview) stack->addStretch();

    auto* note = label(question_.tryOut ? tr("This test signature is deleted as soon as you sign.")
                                        : tr("Your AI gets this signature once. The file is deleted after 10 minutes."),
                       panel::font(kNoteSize));
    note->setObjectName(QStringLiteral("note"));
    note->setWordWrap(true);
    panel::setTextColor(note, secondary);
    stack->addWidget(note);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kSpacing);
    buttons->addStretch();
    auto* cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    cancel->setAutoDefault(false);
    sign_ = new QPushButton(tr("Sign"));
    sign_->setObjectName(QStringLiteral("signButton"));
    sign_->setDefault(true);
    for (auto* button : {cancel, sign_}) {
        button->setMinimumHeight(kLargeButtonHeight);
        buttons->addWidget(button);
    }
    rightStack->addLayout(buttons);
    buttons_ = rightStack->itemAt(1);
    fitInto(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

    connect(signing_, &SigningControls::strokesChanged, this, &SignatureView::strokesChanged);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (onAnswer_) onAnswer_(std::nullopt);
    });
    connect(sign_, &QPushButton::clicked, this, [this] {
        if (onAnswer_ && signing_->hasSignature()) onAnswer_(answer());
    });
    strokesChanged();
}

void SignatureView::fitInto(QSize room) {
    auto* stack = controls_->layout();
    stack->invalidate();
    const int controls =
        stack->hasHeightForWidth() ? stack->totalHeightForWidth(kColumnWidth) : stack->totalSizeHint().height();
    const int buttons = buttons_->sizeHint().height() + kSpacing;
    // With a preview the column is 480 high, or higher when its content needs it (company lines,
    // a stamp): squeezed into 480 its controls would lie over the pad. The preview stands as high.
    const int natural = preview_ ? std::max(kColumnHeight, controls + buttons) : controls + buttons;

    // What the window needs besides the column, measured with the column at its natural height.
    const int base = preview_ ? kWidthWithPreview : kWidth;
    setFixedWidth(base);
    right_->setFixedSize(kColumnWidth, natural);
    controlsScroll_->setFixedSize(kColumnWidth, natural - buttons);
    controls_->setFixedSize(kColumnWidth, natural - buttons);
    if (preview_) preview_->setFixedSize(kPreviewWidth, natural);
    showRequestGlyph(this, true);
    auto* whole = layout();
    forgetSizes(whole);
    int header = (whole->hasHeightForWidth() ? whole->totalHeightForWidth(base) : whole->totalSizeHint().height()) -
                 natural;
    // A screen too low for the whole column gives it the glyph's room.
    const bool glyph = room.height() - header >= natural;
    showRequestGlyph(this, glyph);
    if (!glyph) header -= kRequestGlyphHeight + kSpacing;

    const int height = std::clamp(room.height() - header, std::min(natural, kMinimumColumnHeight), natural);
    const bool scrolls = height < natural;
    const int bar = scrolls ? controlsScroll_->verticalScrollBar()->sizeHint().width() : 0;
    const int previewWidth =
        preview_ ? std::clamp(room.width() - (base - kPreviewWidth) - bar, kMinimumPreviewWidth, kPreviewWidth) : 0;
    setFixedWidth(base + bar - (preview_ ? kPreviewWidth - previewWidth : 0));
    right_->setFixedSize(kColumnWidth + bar, height);
    controlsScroll_->setFixedSize(kColumnWidth + bar, height - buttons);
    controls_->setFixedSize(kColumnWidth, std::max(controls, height - buttons));
    if (preview_) preview_->setFixedSize(previewWidth, height);
    controlsScroll_->verticalScrollBar()->setValue(0);
}

SignaturePad* SignatureView::pad() const noexcept { return signing_->pad(); }

Answer SignatureView::answer() const {
    Answer answer;
    answer.strokes = pad()->strokes();
    answer.companyText = signing_->companyText();
    answer.includeStamp = signing_->includeStamp();
    return answer;
}

void SignatureView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Strokes already drawn are never replaced.
    if (pad()->strokes().empty() && !question_.initialStrokes.empty()) pad()->setStrokes(question_.initialStrokes);
}

void SignatureView::strokesChanged() {
    sign_->setEnabled(signing_->hasSignature());
}

std::unique_ptr<RequestWindow> signatureWindow(SignatureQuestion question,
                                               RequestGate::Finish<std::optional<Answer>> finish) {
    auto* view = new SignatureView(std::move(question), std::move(finish));
    if (QScreen* screen = screenInUse()) view->fitInto(roomFor(screen->availableGeometry(), kFrameAllowance));
    return QtRequestWindow::wrap(view);
}

}  // namespace inkwarden
