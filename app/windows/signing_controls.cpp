/*
 * Builds the column of signing controls: the pad, a row with Use Trackpad and Clear, and, only
 * when offered, a company-text row and a stamp row, each with a check box ticked at the start. The
 * pad's strokesChanged and each box's toggled run refresh, which greys Clear when there is no ink,
 * dims the company text and fades the stamp for an unticked box, and then pass the change on as
 * this widget's own signal. companyText, includeStamp and hasSignature read the boxes and the pad
 * when the window asks, so they always match what is shown.
 */
#include "windows/signing_controls.hpp"

#include "widgets/panel_style.hpp"
#include "widgets/stamp_preview.hpp"
#include "widgets/text_card.hpp"
#include "windows/request_header.hpp"
#include "windows/signature_pad.hpp"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace inkwarden {
namespace {

constexpr int kSmallButtonSpacing = 8;
constexpr int kOptionSpacing = 10;
constexpr int kOptionGap = 8;
constexpr int kTextCardPaddingX = 10;
constexpr int kTextCardPaddingY = 6;
constexpr int kTextCardRadius = 6;
constexpr int kStampWidth = 120;
constexpr int kStampHeight = 70;
constexpr double kStampOffOpacity = 0.35;

/// A row of its own widget, so a window or a test can find it by name.
QHBoxLayout* optionRow(QVBoxLayout* column, const char* name) {
    // The row is a named widget, not a bare layout, so it can be found with findChild.
    auto* row = new QWidget;
    row->setObjectName(QString::fromLatin1(name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kOptionSpacing);
    column->addWidget(row);
    return layout;
}

}  // namespace

SigningControls::SigningControls(Offer offer, TrackpadCapture::Environment trackpad, QWidget* parent)
    : QWidget(parent), offer_(std::move(offer)), pad_(new SignaturePad(std::move(trackpad))) {
    // The pad goes in first so it heads the column, and the option rows follow in the order built.
    column_ = columnIn(this, "signingControls", kRequestSpacing);
    column_->addWidget(pad_);
    buildPadButtons();
    if (offer_.companyText) buildCompanyTextRow(*offer_.companyText);
    if (offer_.stamp) buildStampRow(*offer_.stamp);
    connect(pad_, &SignaturePad::strokesChanged, this, [this] {
        refresh();
        Q_EMIT strokesChanged();
    });
    // Sets the starting look before any stroke or toggle happens.
    refresh();
}

void SigningControls::buildPadButtons() {
    auto* tools = new QHBoxLayout;
    tools->setSpacing(kSmallButtonSpacing);
    useTrackpad_ = new QPushButton(tr("Use Trackpad"));
    useTrackpad_->setObjectName(QStringLiteral("useTrackpadButton"));
    clear_ = new QPushButton(tr("Clear"));
    clear_->setObjectName(QStringLiteral("clearButton"));
    for (auto* button : {useTrackpad_, clear_}) {
        // Not auto-default, so Return does not press these buttons and stays free for the window's
        // Sign.
        button->setAutoDefault(false);
        // Tab focus only: a click on these buttons leaves the focus where it was.
        button->setFocusPolicy(Qt::TabFocus);
        tools->addWidget(button);
    }
    tools->addStretch();
    column_->addLayout(tools);
    // Where no touchpad can be read the button stays, greyed, and says why.
    pad_->describeTrackpadButton(*useTrackpad_);
    connect(useTrackpad_, &QPushButton::clicked, pad_, [this] { pad_->setTrackpad(true); });
    // Clears by setting an empty set of strokes on the pad.
    connect(clear_, &QPushButton::clicked, pad_, [this] { pad_->setStrokes({}); });
}

void SigningControls::buildCompanyTextRow(const QString& text) {
    auto* row = optionRow(column_, "companyTextRow");
    row->setAlignment(Qt::AlignTop);
    addCompanyText_ = new QCheckBox(tr("Add company text"));
    addCompanyText_->setObjectName(QStringLiteral("addCompanyText"));
    // The option starts on; the user unticks it to leave the text out.
    addCompanyText_->setChecked(true);
    // The company text as it will print under the ink, on a softly filled card.
    companyText_ = new TextCard(text, panel::quaternary(palette()), kTextCardRadius);
    companyText_->setObjectName(QStringLiteral("companyText"));
    companyText_->setFont(SignatureInk::captionFont());
    companyText_->setWordWrap(false);
    companyText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    companyText_->setContentsMargins(kTextCardPaddingX, kTextCardPaddingY, kTextCardPaddingX, kTextCardPaddingY);
    companyText_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A line too long for the row ends in "…" here; the signature still prints it whole.
    companyText_->setLineWidth(kWidth - addCompanyText_->sizeHint().width() - kOptionGap - 3 * kOptionSpacing -
                               2 * kTextCardPaddingX);
    row->addWidget(addCompanyText_, 0, Qt::AlignTop);
    row->addSpacing(kOptionGap);
    row->addStretch();
    row->addWidget(companyText_, 0, Qt::AlignTop);
    connect(addCompanyText_, &QCheckBox::toggled, this, [this] {
        refresh();
        Q_EMIT optionsChanged();
    });
}

void SigningControls::buildStampRow(const QImage& stamp) {
    auto* row = optionRow(column_, "stampRow");
    addStamp_ = new QCheckBox(tr("Add company stamp"));
    addStamp_->setObjectName(QStringLiteral("addStamp"));
    addStamp_->setChecked(true);
    stamp_ = new StampPreview(stamp);
    stamp_->setObjectName(QStringLiteral("stampPreview"));
    stamp_->setFixedSize(kStampWidth, kStampHeight);
    // The effect belongs to the preview; refresh finds it again through graphicsEffect and sets
    // its opacity.
    stamp_->setGraphicsEffect(new QGraphicsOpacityEffect(stamp_));
    row->addWidget(addStamp_, 0, Qt::AlignVCenter);
    row->addSpacing(kOptionGap);
    row->addStretch();
    row->addWidget(stamp_, 0, Qt::AlignVCenter);
    connect(addStamp_, &QCheckBox::toggled, this, [this] {
        refresh();
        Q_EMIT optionsChanged();
    });
}

std::optional<QString> SigningControls::companyText() const {
    // Gives none when no text was offered (there is no box then) or when the box is unticked.
    if (addCompanyText_ && addCompanyText_->isChecked()) return offer_.companyText;
    return std::nullopt;
}

std::vector<QWidget*> SigningControls::focusChain() const {
    // The pad buttons come first, then the option boxes in the order they are laid out, leaving
    // out any that were not built.
    std::vector<QWidget*> chain{useTrackpad_, clear_};
    if (addCompanyText_) chain.push_back(addCompanyText_);
    if (addStamp_) chain.push_back(addStamp_);
    return chain;
}

bool SigningControls::includeStamp() const { return addStamp_ && addStamp_->isChecked(); }

bool SigningControls::hasSignature() const { return isSignature(pad_->strokes()); }

bool SigningControls::isSignature(const Strokes& strokes) {
    // These bounds are set from the first point, through any, not from these zeros.
    double left = 0, right = 0, top = 0, bottom = 0;
    bool any = false;
    for (const auto& stroke : strokes) {
        for (const QPointF& point : stroke) {
            left = any ? std::min(left, point.x()) : point.x();
            right = any ? std::max(right, point.x()) : point.x();
            top = any ? std::min(top, point.y()) : point.y();
            bottom = any ? std::max(bottom, point.y()) : point.y();
            any = true;
        }
    }
    // Example: a click that spans 3×2 points fails, since 3 < 10; a stroke 40 across and 4 down
    // passes on its width alone. Strokes with no points give false.
    return any && std::max(right - left, bottom - top) >= kLeastSpan;
}

void SigningControls::refresh() {
    // Clear follows any ink, not a full signature, so a dot can still be cleared.
    clear_->setEnabled(SignatureInk::hasInk(pad_->strokes()));
    if (companyText_)
        panel::setTextColor(companyText_, addCompanyText_->isChecked() ? panel::primary(palette())
                                                                        : panel::tertiary(palette()));
    // An unticked stamp stays visible but faded to kStampOffOpacity.
    if (stamp_)
        static_cast<QGraphicsOpacityEffect*>(stamp_->graphicsEffect())
            ->setOpacity(addStamp_->isChecked() ? 1.0 : kStampOffOpacity);
}

}  // namespace inkwarden
