/*
 * Tests SpringFold, which animates a content widget's height and a Chevron's turn between folded
 * and open. The first test samples the static progress curve for its single overshoot, its
 * half-way time and its settling by kSettle. The second drives the animation with SteppedTime,
 * whose clock moves only when the test steps it, and records the turn and the content's maximum
 * height each frame. Opening and folding must pass through values in between, and reversing midway
 * must continue from the current turn. A hidden window must switch to the end state at once.
 */
#include "widgets/spring_fold.hpp"

#include <QAnimationDriver>
#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <chrono>

#include "support/qt_application.hpp"
#include "widgets/chevron.hpp"

namespace {

using namespace std::chrono_literals;
using inkwarden::Chevron;
using inkwarden::SpringFold;

TEST(SpringFoldTest, TheSpringSettlesInTimeWithOneSmallOvershoot) {
    EXPECT_DOUBLE_EQ(SpringFold::progress(0), 0);
    // Damping fraction 0.85: one overshoot of e^(-0.85 pi / sqrt(1 - 0.85^2)) = 0.63 % at pi / 16.55 s.
    double peak = 0;
    double peakAt = 0;
    // A 1 ms scan of 0 to 0.3 s finds the maximum; pi / 16.55 gives about 0.19 s.
    for (double t = 0; t <= 0.3; t += 0.001) {
        if (SpringFold::progress(t) > peak) {
            peak = SpringFold::progress(t);
            peakAt = t;
        }
    }
    EXPECT_NEAR(peak, 1.0063, 0.0005);
    EXPECT_NEAR(peakAt, 0.19, 0.005);
    // Response 0.2 s: half way after a quarter of it, and settled by the end of the animation.
    EXPECT_NEAR(SpringFold::progress(0.05), 0.51, 0.01);
    // kSettle is converted to double seconds, the unit progress takes.
    EXPECT_NEAR(SpringFold::progress(std::chrono::duration<double>(SpringFold::kSettle).count()), 1, 0.001);
}

// Holds one frame's chevron turn and content height, recorded while the fold runs.
struct Sample {
    double turn;
    int height;
};

/// Animation time that moves only when the test steps it, whatever the machine's load.
class SteppedTime : public QAnimationDriver {
public:
    // install replaces the application's animation timer while this object lives, and the
    // destructor gives it back.
    SteppedTime() { install(); }
    ~SteppedTime() override { uninstall(); }
    // Running animations read their time from elapsed, so they see only now_.
    qint64 elapsed() const override { return now_; }
    void step(std::chrono::milliseconds by) {
        // A started animation joins the timer through a queued call.
        QCoreApplication::processEvents();
        now_ += by.count();
        // advance updates every running animation to the new elapsed time.
        advance();
    }

private:
    qint64 now_ = 0;
};

TEST(SpringFoldTest, ThePartGrowsAndFoldsWithTheChevronTurningAlong) {
    testing_support::qtApplication();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* chevron = new Chevron;
    auto* content = new QWidget;
    content->setObjectName("content");
    auto* inner = new QVBoxLayout(content);
    for (int i = 0; i < 4; ++i) inner->addWidget(new QLabel(QStringLiteral("line %1").arg(i)));
    column->addWidget(chevron);
    column->addWidget(content);
    column->addStretch();
    SteppedTime time;
    // Constructing with false leaves the content hidden before the window is shown.
    SpringFold fold(content, chevron, false, nullptr);
    EXPECT_TRUE(content->isHidden());
    window.resize(300, 400);
    window.show();
    // This is read before any animation caps maximumHeight, so it is the fully open height.
    const int full = content->sizeHint().height();

    auto run = [&](bool open) {
        std::vector<Sample> samples;
        fold.setOpen(open);
        EXPECT_TRUE(fold.running());
        EXPECT_TRUE(content->isVisible());
        // The cap of 100 frames, 1.6 s of stepped time, makes a fold that never stops fail the
        // check below instead of hanging.
        for (int frame = 0; frame < 100 && fold.running(); ++frame) {
            time.step(16ms);
            samples.push_back({chevron->turn(), content->maximumHeight()});
        }
        EXPECT_FALSE(fold.running());
        return samples;
    };

    auto opening = run(true);
    bool between = false;
    // At least one frame must lie strictly between the ends for both the turn and the height,
    // which rules out a jump.
    for (const auto& sample : opening) between |= sample.turn > 0.05 && sample.turn < 0.95 && sample.height > 0 &&
                                                   sample.height < full;
    EXPECT_TRUE(between) << "the height and the turn pass through the steps between";
    EXPECT_TRUE(content->isVisible());
    // Once the content is open, the height cap is lifted to QWIDGETSIZE_MAX.
    EXPECT_EQ(content->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(chevron->turn(), 1);

    // Folding midway turns back from where it stands.
    fold.setOpen(false);
    // 48 ms is three frames into folding, so the turn is partway when the direction reverses.
    time.step(48ms);
    fold.setOpen(true);
    const double from = chevron->turn();
    EXPECT_GT(from, 0);
    EXPECT_LT(from, 1);
    time.step(16ms);
    EXPECT_GT(chevron->turn(), from) << "it turns back towards open";
    // One step of kSettle must be enough for the reversed animation to finish.
    time.step(SpringFold::kSettle);
    EXPECT_FALSE(fold.running());
    EXPECT_EQ(chevron->turn(), 1);

    auto folding = run(false);
    // More than two frames shows that folding was animated, not jumped.
    EXPECT_GT(folding.size(), 2u);
    EXPECT_TRUE(content->isHidden());
    EXPECT_EQ(chevron->turn(), 0);

    // Off screen, it jumps.
    window.hide();
    // With the window hidden, setOpen applies the end state at once: no animation runs, the
    // content is shown and the turn is 1.
    fold.setOpen(true);
    EXPECT_FALSE(fold.running());
    EXPECT_FALSE(content->isHidden());
    EXPECT_EQ(chevron->turn(), 1);
}

}  // namespace
