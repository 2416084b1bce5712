/*
 * Provides the card the user signs on. Mouse presses and moves feed SignatureInk::addPoint through
 * startStroke and extendStroke; in trackpad mode a TrackpadCapture layer edits strokes_ through
 * the bindings given at construction. Each change to strokes_ repaints and emits strokesChanged.
 * trackpad_ decides which input counts: the mouse handlers ignore presses while it is on, and
 * setTrackpad clears drawing_ so a drag does not carry into trackpad mode. paintEvent draws the
 * card, the signing line, the hint, the ink and the border, in that order.
 */
#include "windows/signature_pad.hpp"

#include "widgets/panel_style.hpp"
#include "widgets/symbol.hpp"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace inkwarden {
namespace {

constexpr double kCornerRadius = 10;
constexpr int kLineInset = 22;
// The signing line sits kLineBottom above the card's bottom: 260 - 36 = 224.
constexpr int kLineBottom = 36;
constexpr int kMarkSize = 11;
constexpr int kMarkSpacing = 6;
constexpr int kTrackpadHintSize = 11;
constexpr int kTrackpadHintBottom = 12;
constexpr int kEmptyHintSize = 12;

QColor black(double opacity) {
    QColor color(Qt::black);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

}  // namespace

SignaturePad::SignaturePad(QWidget* parent) : SignaturePad(TrackpadCapture::Environment{}, parent) {}

SignaturePad::SignaturePad(TrackpadCapture::Environment environment, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("signaturePad"));
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::CrossCursor);
    // setActive goes through setTrackpad, so the capture meets the same availability check as the
    // mouse. editStrokes repaints and signals after each edit, just as the mouse path does.
    capture_ = std::make_unique<TrackpadCapture>(
        this,
        TrackpadCapture::Bindings{
            .active = [this] { return trackpad_; },
            .setActive = [this](bool on) { setTrackpad(on); },
            .editStrokes =
                [this](const std::function<void(Strokes&)>& edit) {
                    edit(strokes_);
                    update();
                    Q_EMIT strokesChanged();
                },
        },
        std::move(environment));
}

SignaturePad::~SignaturePad() = default;

void SignaturePad::setStrokes(Strokes strokes) {
    // Equal strokes change nothing and emit no signal.
    if (strokes == strokes_) return;
    strokes_ = std::move(strokes);
    update();
    Q_EMIT strokesChanged();
}

void SignaturePad::describeTrackpadButton(QAbstractButton& button) const {
    // With a readable touchpad the button is left untouched.
    if (capture_->available()) return;
    button.setEnabled(false);
    button.setToolTip(capture_->unavailableReason());
    button.setAccessibleDescription(capture_->unavailableReason());
}

void SignaturePad::setTrackpad(bool on) {
    // A call that changes nothing emits no trackpadChanged.
    if (on == trackpad_) return;
    // Without a readable touchpad the pad stays with the mouse.
    if (on && !capture_->available()) return;
    trackpad_ = on;
    // A drag in progress ends here: the capture layer takes the clicks from now on.
    drawing_ = false;
    update();
    capture_->update();
    Q_EMIT trackpadChanged(on);
}

void SignaturePad::startStroke(QPointF point) {
    SignatureInk::addPoint(strokes_, point, false, area());
    update();
    Q_EMIT strokesChanged();
}

void SignaturePad::extendStroke(QPointF point) {
    SignatureInk::addPoint(strokes_, point, true, area());
    update();
    Q_EMIT strokesChanged();
}

QString SignaturePad::hint() const {
    if (trackpad_) return tr("Sign on the trackpad with one finger. Press any key when you're done.");
    // Only the outer list is tested, so a list holding just an empty stroke counts as signed and
    // shows no hint.
    if (strokes_.empty() && !capture_->available()) return tr("Draw your signature with the mouse");
    if (strokes_.empty()) return tr("Click here to sign on your trackpad, or draw with the mouse");
    return {};
}

QRectF SignaturePad::area() const {
    // The card's own rectangle, so addPoint drops any point dragged beyond the widget.
    return QRectF(0, 0, width(), height());
}

void SignaturePad::mousePressEvent(QMouseEvent* event) {
    // Other buttons, and any press in trackpad mode, are accepted and start nothing.
    if (event->button() != Qt::LeftButton || trackpad_) {
        event->accept();
        return;
    }
    drawing_ = true;
    // The release checks this to tell a first click on an empty card from a stroke.
    startedEmpty_ = strokes_.empty();
    pressedAt_ = event->position();
    startStroke(event->position());
}

void SignaturePad::mouseMoveEvent(QMouseEvent* event) {
    if (!drawing_) return;
    extendStroke(event->position());
}

void SignaturePad::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !drawing_) return;
    drawing_ = false;
    const QPointF moved = event->position() - pressedAt_;
    // A press at (100,100) released at (102,101) moves less than 3 on both axes, so on an empty
    // card with a touchpad it counts as a click. A move of 3 or more on either axis keeps the
    // stroke.
    if (startedEmpty_ && capture_->available() && std::abs(moved.x()) < kClickSlop && std::abs(moved.y()) < kClickSlop) {
        // The click's dot goes; the click meant "sign on the trackpad".
        strokes_.clear();
        update();
        Q_EMIT strokesChanged();
        setTrackpad(true);
        return;
    }
    // Emits only when trimLifted removed an empty stroke.
    const auto before = strokes_.size();
    SignatureInk::trimLifted(strokes_);
    if (strokes_.size() != before) Q_EMIT strokesChanged();
}

void SignaturePad::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QRectF card = rect();
    QPainterPath shape;
    shape.addRoundedRect(card, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, Qt::white);
    painter.setClipPath(shape);

    // The signing line: a cross, then a hairline to the right inset, standing on its baseline.
    const QColor lineColor = black(0.25);
    // The cross sits 11 px above the baseline at x 22. The rule runs from 22 + 11 + 6 = 39 to
    // width - 22, one pixel high, just above the baseline.
    const double baseline = height() - kLineBottom;
    const auto mark = symbolPixmap(QStringLiteral("xmark"), lineColor, kMarkSize, devicePixelRatioF());
    painter.drawPixmap(QPointF(kLineInset, baseline - kMarkSize), mark);
    const double ruleLeft = kLineInset + kMarkSize + kMarkSpacing;
    painter.fillRect(QRectF(ruleLeft, baseline - 1, width() - kLineInset - ruleLeft, 1), lineColor);

    if (trackpad_) {
        painter.setFont(panel::font(kTrackpadHintSize, QFont::Medium));
        painter.setPen(black(0.5));
        // The trackpad hint stands on a band that ends 12 px above the card's bottom.
        const QRectF band(0, 0, width(), height() - kTrackpadHintBottom);
        painter.drawText(band, Qt::AlignHCenter | Qt::AlignBottom, hint());
    } else if (strokes_.empty()) {
        painter.setFont(panel::font(kEmptyHintSize));
        painter.setPen(black(0.35));
        painter.drawText(card, Qt::AlignCenter, hint());
    }

    // This uses the same width and round caps as SignatureInk::png, so the card looks like the
    // saved image.
    QPen ink(Qt::black, SignatureInk::kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    ink.setMiterLimit(10);
    painter.strokePath(SignatureInk::path(strokes_), ink);

    // The border lies inside the card's edge.
    painter.setClipping(false);
    // Turning clipping off keeps the rounded clip from cutting the border. The half-width inset
    // keeps it inside the card: a 2 px border is inset 1 with radius 9.
    const double border = trackpad_ ? 2 : 1;
    QPen edge(trackpad_ ? panel::accent(palette()) : black(0.12), border);
    painter.setPen(edge);
    painter.setBrush(Qt::NoBrush);
    const double inset = border / 2;
    painter.drawRoundedRect(card.adjusted(inset, inset, -inset, -inset), kCornerRadius - inset, kCornerRadius - inset);
}

}  // namespace inkwarden
