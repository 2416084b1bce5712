#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>

class QVariantAnimation;

namespace inkwarden {

class Chevron;

/// Opens and folds one part of the panel inside a spring animation of response 0.2 s and
/// damping fraction 0.85: the part's height runs from nothing to its full height (or back) and
/// its chevron turns with it. A change while one runs starts from where the part stands. The
/// part of a window not on screen jumps to its end. Main thread only.
class SpringFold : public QObject {
    Q_OBJECT

public:
    /// How long the spring runs before it is taken as settled (its swing under 0.1 %).
    static constexpr std::chrono::milliseconds kSettle{300};

    /// `chevron` may be null. Starts open or folded without animation.
    SpringFold(QWidget* content, Chevron* chevron, bool open, QObject* parent = nullptr);

    /// Folds or opens; nothing when it already is, or is on its way, there.
    void setOpen(bool open);
    bool isOpen() const noexcept { return open_; }
    bool running() const;

    /// The spring's way from 0 to 1 after `seconds`, from rest: it overshoots 1 a little, once.
    static double progress(double seconds);

private:
    void apply(double value);
    void settle();
    int fullHeight() const;

    QPointer<QWidget> content_;
    QPointer<Chevron> chevron_;
    QVariantAnimation* animation_;
    bool open_;
    double value_;
};

}  // namespace inkwarden
