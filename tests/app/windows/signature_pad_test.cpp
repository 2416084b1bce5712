/*
 * Checks SignaturePad, the widget a signature is drawn on. Mouse drags become strokes in pad
 * coordinates, and points off the pad split a stroke. A plain click on an empty pad switches to
 * trackpad mode, where ink comes from a touchpad through the capture layer until a key is pressed.
 * The tests drive the pad with synthetic mouse events and a fake touchpad source under a manual
 * scheduler. They read back the strokes, mode, hint, signals and border colour. Without a readable
 * touchpad the pad stays in mouse mode.
 */
#include "windows/signature_pad.hpp"

#include "support/fake_touchpad_source.hpp"
#include "support/qt_application.hpp"
#include "support/signing_fixtures.hpp"
#include "support/test_main_thread.hpp"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace inkwarden {
namespace {

class SignaturePadTest : public testing::Test {
protected:
    SignaturePadTest() { pad.show(); }

    void drag(QPoint from, std::vector<QPoint> path) { testing_support::dragMouse(&pad, from, path); }

    QApplication& app = testing_support::qtApplication();  // before the first widget
    // Declared before pad, which keeps its address. Members are built in order and destroyed in
    // reverse, so pad goes first.
    testing_support::ManualScheduler scheduler;
    // A touchpad that can be read: the click-to-trackpad rule applies only with one.
    SignaturePad pad{TrackpadCapture::Environment{std::make_unique<testing_support::FakeTouchpadSource>(), &scheduler}};
};

TEST_F(SignaturePadTest, ClickOnEmptyPadStartsTrackpadMode) {
    struct Case {
        const char* name;
        Strokes before;
        std::vector<QPoint> path;  // after pressing at (100, 100)
        bool trackpad;
        std::size_t strokes;
    };
    const Strokes ink = {{{10, 10}, {50, 50}}};
    // Each case presses at (100,100). Moves under 3 points in both x and y stay a click, even
    // after wandering off and returning to (101,102). A move of 3 in either axis draws a stroke.
    // On a pad that already has ink, a click adds a dot, so one stroke becomes two.
    const std::vector<Case> cases = {
        {"press and release", {}, {}, true, 0},
        {"under three points both ways", {}, {{102, 102}}, true, 0},
        {"wanders off and comes back", {}, {{160, 100}, {160, 160}, {101, 102}}, true, 0},
        {"three points right is a stroke", {}, {{103, 100}}, false, 1},
        {"three points down is a stroke", {}, {{100, 103}}, false, 1},
        {"click on a pad with ink is a dot", ink, {}, false, 2},
    };
    for (const auto& test : cases) {
        // The pad is shared across cases, so each case first resets the mode and the ink.
        pad.setTrackpad(false);
        pad.setStrokes(test.before);
        drag({100, 100}, test.path);
        EXPECT_EQ(pad.trackpad(), test.trackpad) << test.name;
        EXPECT_EQ(pad.strokes().size(), test.strokes) << test.name;
    }
}

TEST_F(SignaturePadTest, DragDrawsInPadCoordinates) {
    drag({20, 30}, {{40, 50}, {60, 55}});
    ASSERT_EQ(pad.strokes().size(), 1u);
    // The stroke holds exactly the positions the mouse passed, so pad and widget coordinates
    // coincide.
    EXPECT_EQ(pad.strokes()[0], (Stroke{{20, 30}, {40, 50}, {60, 55}}));
    drag({200, 100}, {{220, 100}});
    // A 20-point drag from a fresh press is a second stroke, not a switch to trackpad mode.
    EXPECT_EQ(pad.strokes().size(), 2u);
    EXPECT_FALSE(pad.trackpad());
}

TEST_F(SignaturePadTest, InkLeavingThePadIsDroppedAndSplitsTheStroke) {
    // On the 460 x 260 pad, (40,-20) lies above, (700,30) to the right and (90,400) below. The
    // first point back on the pad, (80,30), starts the second stroke.
    drag({20, 30}, {{40, 30}, {40, -20}, {700, 30}, {80, 30}, {90, 40}, {90, 400}});
    EXPECT_EQ(pad.strokes(), (Strokes{{{20, 30}, {40, 30}}, {{80, 30}, {90, 40}}}));
}

TEST_F(SignaturePadTest, HintFollowsModeAndInk) {
    const QString clickHint = "Click here to sign on your trackpad, or draw with the mouse";
    const QString trackpadHint = "Sign on the trackpad with one finger. Press any key when you're done.";
    EXPECT_EQ(pad.hint(), clickHint);
    drag({20, 30}, {{60, 60}});
    // Once ink exists the hint clears, and it comes back when the strokes are emptied.
    EXPECT_EQ(pad.hint(), QString());
    pad.setStrokes({});
    EXPECT_EQ(pad.hint(), clickHint);
    pad.setTrackpad(true);
    EXPECT_EQ(pad.hint(), trackpadHint);
}

TEST_F(SignaturePadTest, TrackpadModeTakesNoMouseInk) {
    pad.setTrackpad(true);
    drag({20, 30}, {{60, 60}});
    EXPECT_TRUE(pad.strokes().empty());
    // The capture layer feeds the ink instead.
    pad.startStroke({10, 10});
    pad.extendStroke({20, 20});
    pad.extendStroke({30, 25});
    EXPECT_EQ(pad.strokes(), (Strokes{{{10, 10}, {20, 20}, {30, 25}}}));
}

TEST_F(SignaturePadTest, SignalsChanges) {
    QSignalSpy strokes(&pad, &SignaturePad::strokesChanged);
    QSignalSpy trackpad(&pad, &SignaturePad::trackpadChanged);
    QTest::mouseClick(&pad, Qt::LeftButton, {}, {50, 50});
    // A click on an empty pad first draws its dot, then removes it as the click turns into
    // trackpad mode.
    EXPECT_GE(strokes.count(), 2);  // the dot, then its removal
    ASSERT_EQ(trackpad.count(), 1);
    EXPECT_TRUE(trackpad.at(0).at(0).toBool());
    pad.setTrackpad(true);
    // Setting the mode the pad already has emits nothing more.
    EXPECT_EQ(trackpad.count(), 1);
}

TEST_F(SignaturePadTest, BorderShowsTrackpadMode) {
    // The border's colour at the left edge's middle: faint grey in mouse mode, the accent in
    // trackpad mode.
    auto edge = [this] { return pad.grab().toImage().pixelColor(0, SignaturePad::kHeight / 2); };
    const QColor mouse = edge();
    pad.setTrackpad(true);
    const QColor trackpad = edge();
    EXPECT_NE(mouse, trackpad);
    EXPECT_GT(mouse.lightness(), 200);
    EXPECT_LT(trackpad.lightness(), 230);
    EXPECT_NE(trackpad.red(), trackpad.blue());  // a colour, not grey
}

TEST(SignaturePadTrackpadTest, ClickOnEmptyPadWritesWithTheFingerUntilAKey) {
    testing_support::qtApplication();
    testing_support::ManualScheduler scheduler;
    auto source = std::make_unique<testing_support::FakeTouchpadSource>();
    auto* touchpad = source.get();
    SignaturePad pad(TrackpadCapture::Environment{std::move(source), &scheduler});
    pad.show();

    QTest::mouseClick(&pad, Qt::LeftButton, {}, {200, 100});
    ASSERT_TRUE(pad.trackpad());
    // Capture starts asynchronously, so the test waits until the fake touchpad reports it has been
    // taken.
    ASSERT_TRUE(QTest::qWaitFor([&] { return touchpad->taken(); }, 5000));

    // A 100 x 60 touchpad fills the pad's height: 260 * 100 / 60 wide, centred.
    touchpad->land(1, {0, 1});
    // Touchpad coordinates run from 0 to 1 with y upward. (0,1) maps to x = (460 - 433.33)/2 ≈
    // 13.33 at the pad's top, and (0.5,0.5) maps to the centre (230,130).
    touchpad->move(1, {0.5, 0.5});
    touchpad->lift(1);
    const double width = 260.0 * 100 / 60;
    const double left = (460 - width) / 2;
    ASSERT_EQ(pad.strokes().size(), 1u);
    ASSERT_EQ(pad.strokes()[0].size(), 2u);
    EXPECT_NEAR(pad.strokes()[0][0].x(), left, 1e-9);
    EXPECT_NEAR(pad.strokes()[0][0].y(), 0, 1e-9);
    EXPECT_NEAR(pad.strokes()[0][1].x(), 230, 1e-9);
    EXPECT_NEAR(pad.strokes()[0][1].y(), 130, 1e-9);

    // Clicks meanwhile draw nothing; a key ends the mode.
    QTest::mouseClick(&pad, Qt::LeftButton, {}, {50, 50});
    EXPECT_EQ(pad.strokes().size(), 1u);
    // The key goes to the capture's view. Ending the mode releases the touchpad, which the wait
    // below confirms.
    QTest::keyClick(pad.capture().view(), Qt::Key_A);
    EXPECT_FALSE(pad.trackpad());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !touchpad->taken(); }, 5000));
    // With ink on the pad, no hint is shown once the mode ends.
    EXPECT_EQ(pad.hint(), QString());
}

TEST(SignaturePadTrackpadTest, WithoutATouchpadThePadStaysWithTheMouse) {
    testing_support::qtApplication();
    testing_support::ManualScheduler scheduler;
    auto source = std::make_unique<testing_support::FakeTouchpadSource>();
    // With available false the touchpad cannot be read, so the pad must work by mouse alone.
    source->available = false;
    auto* touchpad = source.get();
    SignaturePad pad(TrackpadCapture::Environment{std::move(source), &scheduler});
    pad.show();
    EXPECT_FALSE(pad.capture().available());
    EXPECT_FALSE(pad.capture().unavailableReason().isEmpty());
    EXPECT_EQ(pad.hint(), "Draw your signature with the mouse");

    // A click is a dot, not a switch; the mouse draws on at once.
    QTest::mouseClick(&pad, Qt::LeftButton, {}, {50, 50});
    EXPECT_FALSE(pad.trackpad());
    testing_support::dragMouse(&pad, {100, 100}, {{140, 120}, {180, 110}});
    EXPECT_FALSE(pad.trackpad());
    ASSERT_FALSE(pad.strokes().empty());
    EXPECT_EQ(pad.strokes().back().size(), 3u);

    // Asking for trackpad mode without a touchpad leaves the pad in mouse mode and never starts
    // the source.
    pad.setTrackpad(true);
    EXPECT_FALSE(pad.trackpad());
    QCoreApplication::processEvents();
    EXPECT_FALSE(pad.capture().view()->capturing());
    EXPECT_EQ(touchpad->starts(), 0);
}

}  // namespace
}  // namespace inkwarden
