/*
 * Drives a fold with a QVariantAnimation whose 300 ms run is shaped by a custom easing curve that
 * evaluates a damped spring, so the value travels between 0 and 1 and overshoots slightly. Each
 * value step goes to apply, which turns the chevron by the raw value and caps the content's
 * maximum height at the clamped fraction of its measured full height. When the run ends, or when
 * the window is not visible, settle snaps the value to 0 or 1, lifts the height cap and shows or
 * hides the content.
 */
#include "widgets/spring_fold.hpp"

#include <QEasingCurve>
#include <QLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "widgets/chevron.hpp"

namespace inkwarden {
namespace {

constexpr double kResponse = 0.2;
constexpr double kDampingFraction = 0.85;

// The easing curve sees the animation's share of time; the spring runs in seconds.
qreal springCurve(qreal share) {
    const double seconds = share * std::chrono::duration<double>(SpringFold::kSettle).count();
    // At share 1 the curve returns exactly 1, because the spring formula only approaches 1 by
    // then, so the animation lands on its end value.
    return share >= 1 ? 1 : SpringFold::progress(seconds);
}

}  // namespace

double SpringFold::progress(double seconds) {
    // An underdamped spring released from rest at 0 towards 1.
    const double natural = 2 * std::numbers::pi / kResponse;
    const double decay = kDampingFraction * natural;
    const double damped = natural * std::sqrt(1 - kDampingFraction * kDampingFraction);
    return 1 - std::exp(-decay * seconds) *
                   (std::cos(damped * seconds) + decay / damped * std::sin(damped * seconds));
}

SpringFold::SpringFold(QWidget* content, Chevron* chevron, bool open, QObject* parent)
    : QObject(parent), content_(content), chevron_(chevron), animation_(new QVariantAnimation(this)), open_(open),
      value_(open ? 1 : 0) {
    animation_->setDuration(static_cast<int>(kSettle.count()));
    QEasingCurve curve;
    curve.setCustomType(springCurve);
    animation_->setEasingCurve(curve);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        apply(value.toDouble());
    });
    connect(animation_, &QVariantAnimation::finished, this, [this] { settle(); });
    settle();
}

bool SpringFold::running() const {
    return animation_->state() == QAbstractAnimation::Running;
}

void SpringFold::setOpen(bool open) {
    if (open == open_) return;
    open_ = open;
    animation_->stop();
    const bool onScreen = content_ && content_->window()->isVisible();
    if (!onScreen) {
        settle();
        return;
    }
    // A part that is folding stays visible until settle hides it at the end; a part that is
    // opening must be shown before it can grow.
    if (content_) content_->setVisible(true);
    animation_->setStartValue(value_);
    animation_->setEndValue(open ? 1.0 : 0.0);
    apply(value_);
    animation_->start();
}

int SpringFold::fullHeight() const {
    if (!content_) return 0;
    if (auto* layout = content_->layout()) {
        // A folded part was never laid out: it spans its parent's width, as it will when open.
        const QWidget* parent = content_->parentWidget();
        const int width = parent ? parent->contentsRect().width() : content_->width();
        // Without height-for-width, the layout's size hint gives the height, whatever the width.
        return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    }
    return content_->sizeHint().height();
}

void SpringFold::apply(double value) {
    value_ = value;
    if (chevron_) chevron_->setTurn(value);
    if (!content_) return;
    // The overshoot turns the chevron past its quarter; the part itself never grows past its size.
    content_->setMaximumHeight(static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * fullHeight())));
}

void SpringFold::settle() {
    if (running()) return;
    value_ = open_ ? 1 : 0;
    if (chevron_) chevron_->setTurn(value_);
    if (!content_) return;
    // Lifting the cap lets the open part follow later changes to its content, instead of staying
    // at the height measured during the run.
    content_->setMaximumHeight(QWIDGETSIZE_MAX);
    content_->setVisible(open_);
}

}  // namespace inkwarden
