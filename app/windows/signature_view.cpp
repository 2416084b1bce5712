/*
 * Builds the signature request window: a header, an optional document preview, and a fixed-width
 * column of signing controls that can scroll above Cancel and Sign buttons. Cancel answers with
 * nothing; Sign answers with answer() only while SigningControls reports a signature. fitInto
 * sizes the column, the preview and the window for a given room. signatureWindow builds the view,
 * fits it to the screen in use and wraps it as a RequestWindow.
 */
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
// The least a squeezed window keeps: the controls scroll within this, the preview is no narrower.
constexpr int kMinimumColumnHeight = 200;
constexpr int kMinimumPreviewWidth = 240;

/// Drops what `layout` and every layout in it remember of their items' sizes, so that sizes
/// set just now are what it measures: a layout within another keeps them until the next pass.
void forgetSizes(QLayout* layout) {
    // Clears the cached sizes of the layout itself and then of each nested layout, depth first.
    layout->invalidate();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* inner = layout->itemAt(i)->layout()) forgetSizes(inner);
    }
}

/// Who asks, for the company when the window offers its text or stamp.
QString title(const SignatureQuestion& question) {
    // Offering either the company text or the stamp switches to the company wording.
    const bool company = question.companyText.has_value() || question.stamp.has_value();
    return company ? SignatureView::tr("%1 asks for your company signature").arg(question.client)
                   : SignatureView::tr("%1 asks for your signature").arg(question.client);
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
    // The width is set before the header is built, which is given width().
    setFixedWidth(question_.preview ? kWidthWithPreview : kWidth);
    auto* column = addRequestHeader(this, width(), title(question_), question_.reason, question_.document);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, kRowTopPadding, 0, 0);
    body->setSpacing(kRowSpacing);
    body->setAlignment(Qt::AlignTop);
    column->addLayout(body);
    buildPreview(body);
    buildSigningColumn(body, std::move(trackpad));
    // Unlimited room yields the natural size with the glyph shown. The strokesChanged call then
    // sets Sign's first enabled state.
    fitInto(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    strokesChanged();
}

void SignatureView::buildPreview(QHBoxLayout* body) {
    if (!question_.preview) return;
    preview_ = new DocumentPreviewView(*question_.preview);
    body->addWidget(preview_, 0, Qt::AlignTop);
}

void SignatureView::buildSigningColumn(QHBoxLayout* body, TrackpadCapture::Environment trackpad) {
    right_ = new QWidget;
    right_->setFixedWidth(kColumnWidth);
    auto* rightStack = columnIn(right_, "signingColumn", kSpacing);
    body->addWidget(right_, 0, Qt::AlignTop);
    // Everything of the column but the buttons, which stay in sight when this has to scroll.
    controls_ = new QWidget;
    auto* stack = columnIn(controls_, "signatureControls", kSpacing);
    controlsScroll_ = controlsScroll(controls_);
    rightStack->addWidget(controlsScroll_);
    buildControls(stack, std::move(trackpad));
    buildButtons(rightStack);
}

void SignatureView::buildControls(QVBoxLayout* stack, TrackpadCapture::Environment trackpad) {
    signing_ = new SigningControls({question_.companyText, question_.stamp}, std::move(trackpad));
    connect(signing_, &SigningControls::strokesChanged, this, &SignatureView::strokesChanged);
    stack->addWidget(signing_);
    // With a preview the column is at least 480 high, and the stretch pushes the note to its
    // bottom.
    if (question_.preview) stack->addStretch();
    auto* note = textLabel(question_.tryOut ? tr("This test signature is deleted as soon as you sign.")
                                            : tr("Your AI gets this signature once. The file is deleted after 10 minutes."),
                           panel::font(kNoteSize), Qt::AlignLeft | Qt::AlignVCenter);
    note->setObjectName(QStringLiteral("note"));
    panel::setTextColor(note, panel::secondary(palette()));
    stack->addWidget(note);
}

void SignatureView::buildButtons(QVBoxLayout* rightStack) {
    const auto [cancel, sign] = answerButtons(tr("Sign"));
    sign_ = sign;
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kSpacing);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(sign_);
    rightStack->addLayout(buttons);
    // The button row is taken as item 1, after the scroll area; fitInto reads its height from
    // here.
    buttons_ = rightStack->itemAt(1);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (onAnswer_) onAnswer_(std::nullopt);
    });
    connect(sign_, &QPushButton::clicked, this, [this] {
        // A Sign click without a signature sends no answer.
        if (onAnswer_ && signing_->hasSignature()) onAnswer_(answer());
    });
}

// Works in two passes. First it sets everything to its natural height and measures the header as
// the whole layout's height minus that column. Then it hides the glyph when the column would not
// fit beside it, clamps the column between min(natural, 200) and natural, and gives the scroll
// bar's width back to the window when the column must scroll.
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

    // With room 600 high, a header of 100 and a natural column of 560, the column gets 500 and
    // scrolls.
    const int height = std::clamp(room.height() - header, std::min(natural, kMinimumColumnHeight), natural);
    const bool scrolls = height < natural;
    const int bar = scrolls ? controlsScroll_->verticalScrollBar()->sizeHint().width() : 0;
    // The preview takes what the room's width leaves after the rest of the window and the scroll
    // bar, kept between 240 and 400.
    const int previewWidth =
        preview_ ? std::clamp(room.width() - (base - kPreviewWidth) - bar, kMinimumPreviewWidth, kPreviewWidth) : 0;
    setFixedWidth(base + bar - (preview_ ? kPreviewWidth - previewWidth : 0));
    right_->setFixedSize(kColumnWidth + bar, height);
    controlsScroll_->setFixedSize(kColumnWidth + bar, height - buttons);
    // The controls keep their full content height, at least the viewport's, so the scroll area
    // scrolls the difference.
    controls_->setFixedSize(kColumnWidth, std::max(controls, height - buttons));
    if (preview_) preview_->setFixedSize(previewWidth, height);
    // After a resize the column starts at the top again.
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
    // Without a screen in use the view keeps the natural size from its constructor.
    if (QScreen* screen = screenInUse()) view->fitInto(roomFor(screen->availableGeometry(), kFrameAllowance));
    return QtRequestWindow::wrap(view);
}

}  // namespace inkwarden
