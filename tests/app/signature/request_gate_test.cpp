/*
 * Tests a gate that admits one interactive request at a time and hands its tool exactly one
 * GateOutcome. A request ends when the user answers or closes the window, when the 300-second
 * deadline passes, when the caller leaves, or when the gate quits. FakeWindow writes every call
 * the gate makes on it into a shared WindowLog, so a test can still read that log after the gate
 * has released the window. Request wraps one call: it keeps the content's finish callback so a
 * test can answer, and it collects outcomes so a test can count them. Time moves only when a test
 * advances the ManualScheduler, so each deadline fires exactly where a case puts it.
 */
#include "signature/request_gate.hpp"

#include "signature/tool_error.hpp"
#include "support/test_main_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace inkwarden {
namespace {

using namespace std::chrono_literals;
using testing_support::ManualScheduler;

/// What happened to one fake window, kept after the window itself is gone.
struct WindowLog {
    int shown = 0;
    int closed = 0;
    bool released = false;
    // Whatever the gate installed through setCloseHandler. Tests call it to play the user closing
    // the window, and an empty value after an ending shows that the gate dropped it.
    std::function<void()> closeHandler;
    bool holdsNotice = true;            // whether the window can show that its caller left
    std::function<void()> dismissNotice;  // set while it shows the notice
};

// Does nothing but record. The destructor's mark goes into the shared log, so a test can see when
// the gate lets go of its pointer.
class FakeWindow final : public RequestWindow {
public:
    explicit FakeWindow(std::shared_ptr<WindowLog> log) : log_(std::move(log)) {}
    ~FakeWindow() override { log_->released = true; }

    void setCloseHandler(std::function<void()> handler) override { log_->closeHandler = std::move(handler); }
    void show() override { ++log_->shown; }
    void close() override { ++log_->closed; }
    // Keeps the dismissal callback only when the log allows a notice. Returning false is how the
    // test for a window that cannot hold the notice makes the gate close it instead.
    bool showCallerLeft(std::function<void()> dismissed) override {
        if (log_->holdsNotice) log_->dismissNotice = std::move(dismissed);
        return log_->holdsNotice;
    }

private:
    std::shared_ptr<WindowLog> log_;
};

/// One yes-or-no request through the gate, as a tool would make it.
struct Request {
    // Shared with the FakeWindow, so it outlives the window the gate owns.
    std::shared_ptr<WindowLog> log = std::make_shared<WindowLog>();
    RequestGate::Finish<bool> answer;  // the content's finish callback, which holds the request
    // One entry per delivered outcome. Every test expects at most one.
    std::vector<GateOutcome<bool>> outcomes;

    /// Starts the request as a call whose caller can leave; `callerLeaves` then tells it.
    void startAbandonable(RequestGate& gate) {
        // Swaps in this request's abandon source only around start and then restores the outer
        // one, so only this request starts with `caller` as the current source.
        auto* outer = std::exchange(detail::currentAbandon, &caller);
        start(gate);
        detail::currentAbandon = outer;
    }
    void callerLeaves() { caller.fire(); }
    detail::MainThreadAbandon caller;

    void start(RequestGate& gate) {
        // The first argument is false, which is the result that cases without a confirmation
        // expect. The factory stores the finish callback in `answer` and returns a FakeWindow on
        // the shared log; the last lambda records each outcome.
        gate.run<bool>(
            false,
            [this](RequestGate::Finish<bool> finish) {
                answer = std::move(finish);
                return std::make_unique<FakeWindow>(log);
            },
            [this](GateOutcome<bool> outcome) { outcomes.push_back(outcome); });
    }
    void userCloses() const {
        // Does nothing once the gate has cleared the handler, so a close after the ending stays
        // harmless.
        if (log->closeHandler) log->closeHandler();
    }
};

struct GateFixture : ::testing::Test {
    ManualScheduler scheduler;
    // Declared after the scheduler, because members are built in declaration order and the gate is
    // built on it.
    RequestGate gate{scheduler};
};

using GateTest = GateFixture;

// Each case drives one ending, then checks the same aftermath: one outcome with the expected
// result and time-out flag, a free gate, one close, and no handler left.
TEST_F(GateTest, EachEndingDeliversExactlyOneOutcome) {
    struct Case {
        const char* name;
        std::function<void(Request&, ManualScheduler&)> events;
        bool result;
        bool timedOut;
    };
    const Case cases[] = {
        {"Confirmed", [](Request& r, ManualScheduler&) { r.answer(true); }, true, false},
        {"Declined", [](Request& r, ManualScheduler&) { r.answer(false); }, false, false},
        {"ClosedByUser", [](Request& r, ManualScheduler&) { r.userCloses(); }, false, false},
        {"ClosedJustBeforeDeadline",
         [](Request& r, ManualScheduler& s) {
             // 299 s is inside the deadline, so this close still counts as the user's and the
             // outcome is not a time-out.
             s.advance(299s);
             r.userCloses();
         },
         false, false},
        {"NobodyAnswers", [](Request&, ManualScheduler& s) { s.advance(300s); }, false, true},
        {"AnswerThenCloseInOneTurn",
         [](Request& r, ManualScheduler&) {
             // Only the first ending counts. The answer wins, and the close in the same turn must
             // not add a second outcome or a second close.
             r.answer(true);
             r.userCloses();
         },
         true, false},
        {"AnswerJustBeforeDeadline",
         [](Request& r, ManualScheduler& s) {
             // One millisecond before 300 s the deadline has not fired, so the answer gives true
             // and no time-out.
             s.advance(300s - 1ms);
             r.answer(true);
         },
         true, false},
        {"AnswerAfterDeadlineIgnored",
         [](Request& r, ManualScheduler& s) {
             // At exactly 300 s the deadline has already ended the request, so the answer and the
             // close after it change nothing.
             s.advance(300s);
             r.answer(true);
             r.userCloses();
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scheduler and gate for each case, so a deadline left over from one case cannot
        // reach the next.
        ManualScheduler scheduler;
        RequestGate gate{scheduler};
        Request request;
        request.start(gate);
        EXPECT_TRUE(gate.isOpen());
        EXPECT_EQ(request.log->shown, 1);

        c.events(request, scheduler);
        scheduler.advance(1h);  // a deadline that is left over must not act again

        ASSERT_EQ(request.outcomes.size(), 1u);
        EXPECT_EQ(request.outcomes[0].result, c.result);
        EXPECT_EQ(request.outcomes[0].timedOut, c.timedOut);
        EXPECT_EQ(gate.timedOut(), c.timedOut);
        EXPECT_FALSE(gate.isOpen());
        EXPECT_EQ(request.log->closed, 1);
        EXPECT_FALSE(request.log->closeHandler) << "the close handler outlived the request";
    }
}

TEST_F(GateTest, ACallerThatLeftFreesTheGateAtOnceAndLeavesANoticeUntilDismissedOrReplaced) {
    struct Case {
        const char* name;
        std::function<void(Request& first, RequestGate& gate, Request& next)> after;
    };
    const Case cases[] = {
        {"UserDismisses", [](Request& first, RequestGate&, Request&) { first.log->dismissNotice(); }},
        {"NextRequestReplacesIt", [](Request&, RequestGate& gate, Request& next) { next.start(gate); }},
        {"QuitClosesIt", [](Request&, RequestGate& gate, Request&) { gate.quit(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualScheduler scheduler;
        RequestGate gate{scheduler};
        Request first, next;
        // The caller leaving must end the wait at once, before the user does anything.
        first.startAbandonable(gate);
        first.callerLeaves();

        ASSERT_EQ(first.outcomes.size(), 1u) << "the caller's wait ends at once";
        EXPECT_FALSE(first.outcomes[0].result);
        EXPECT_FALSE(gate.isOpen()) << "the notice holds nothing";
        EXPECT_TRUE(gate.showsNotice());
        EXPECT_EQ(first.log->closed, 0) << "the window stays, as the notice";
        EXPECT_TRUE(first.log->dismissNotice);
        EXPECT_FALSE(first.log->closeHandler) << "closing the notice must not end a request";
        first.answer(true);  // the user answers in what was on screen: nobody waits for it
        EXPECT_EQ(first.outcomes.size(), 1u);

        // One of three ways to take the notice down; each must close the first window once and
        // release it.
        c.after(first, gate, next);
        EXPECT_FALSE(gate.showsNotice());
        EXPECT_EQ(first.log->closed, 1);
        EXPECT_TRUE(first.log->released);
        scheduler.advance(1h);  // the first deadline finds nothing to do
        EXPECT_EQ(first.log->closed, 1);
        EXPECT_EQ(first.outcomes.size(), 1u);
    }
    // A new request admitted while the notice was up shows its own window.
    ManualScheduler scheduler;
    RequestGate gate{scheduler};
    Request first, next;
    first.startAbandonable(gate);
    first.callerLeaves();
    // Admitted while the first request's notice is still on screen.
    next.start(gate);
    EXPECT_TRUE(gate.isOpen());
    EXPECT_EQ(next.log->shown, 1);
    // A late dismissal of the replaced notice leaves the new window alone.
    first.log->dismissNotice();
    EXPECT_EQ(next.log->closed, 0);
    next.answer(true);
    ASSERT_EQ(next.outcomes.size(), 1u);
    EXPECT_TRUE(next.outcomes[0].result);
}

// With holdsNotice false the window refuses the notice, so the gate closes it and shows no notice
// at all.
TEST_F(GateTest, AWindowThatCannotHoldTheNoticeClosesWhenItsCallerLeaves) {
    Request request;
    request.log->holdsNotice = false;
    request.startAbandonable(gate);
    request.callerLeaves();
    EXPECT_EQ(request.outcomes.size(), 1u);
    EXPECT_FALSE(gate.isOpen());
    EXPECT_FALSE(gate.showsNotice());
    EXPECT_EQ(request.log->closed, 1);
}

// The gate owns the window and destroys it when the request ends, not when the gate itself goes
// away.
TEST_F(GateTest, WindowIsReleasedOnceFinished) {
    Request request;
    request.start(gate);
    EXPECT_FALSE(request.log->released);
    request.answer(true);
    EXPECT_TRUE(request.log->released);
}

// A second request while one is open is refused with a ToolError carrying busyText. Its factory
// never runs, so nothing is shown, and the first window stays up.
TEST_F(GateTest, SecondRequestIsBusyAndLeavesTheFirstWindowUp) {
    Request first;
    first.start(gate);

    Request second;
    try {
        second.start(gate);
        ADD_FAILURE() << "the second request was admitted";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.message(), RequestGate::busyText);
    }
    EXPECT_EQ(second.log->shown, 0);
    EXPECT_EQ(first.log->closed, 0);
    EXPECT_TRUE(gate.isOpen());

    // Once the first request ends, the gate admits again.
    first.answer(true);
    Request third;
    third.start(gate);
    EXPECT_EQ(third.log->shown, 1);
    third.answer(false);
}

// The time-out flag stays set after the deadline and clears only when the next request is
// admitted.
TEST_F(GateTest, NextAdmissionClearsTheTimeOutFlag) {
    Request late;
    late.start(gate);
    scheduler.advance(300s);
    ASSERT_TRUE(gate.timedOut());

    Request next;
    next.start(gate);
    EXPECT_FALSE(gate.timedOut());
    next.userCloses();
    ASSERT_EQ(next.outcomes.size(), 1u);
    EXPECT_FALSE(next.outcomes[0].timedOut);
}

TEST_F(GateTest, TicketFreesTheGateWhenItsHolderThrows) {
    try {
        // The ticket from admit holds the gate open for its scope, and unwinding through the throw
        // must free it.
        auto ticket = gate.admit();
        EXPECT_TRUE(gate.isOpen());
        throw std::runtime_error("rendering failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(gate.isOpen());

    // A window that cannot be built frees the gate too.
    EXPECT_THROW(gate.run<bool>(
                     false, [](RequestGate::Finish<bool>) -> std::unique_ptr<RequestWindow> {
                         // The factory throws before any window exists, so the gate must free
                         // itself and must not call the outcome callback.
                         throw std::runtime_error("no display");
                     },
                     [](GateOutcome<bool>) { ADD_FAILURE() << "an outcome without a window"; }),
                 std::runtime_error);
    EXPECT_FALSE(gate.isOpen());
}

// approvalAnswer gives the confirmation as a bool but throws timeOutText on a time-out.
// requiredAnswer gives the value, or throws cancelText when there is none, or timeOutText when the
// empty result came from the deadline.
TEST(GateAnswerTest, MapsOutcomesToResultsAndTexts) {
    EXPECT_TRUE(approvalAnswer({true, false}));
    EXPECT_FALSE(approvalAnswer({false, false}));
    try {
        approvalAnswer({false, true});
        ADD_FAILURE() << "a timed-out approval read as a refusal";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.message(), RequestGate::timeOutText);
    }

    EXPECT_EQ(requiredAnswer<int>({std::optional<int>(7), false}), 7);
    for (bool timedOut : {false, true}) {
        try {
            requiredAnswer<int>({std::nullopt, timedOut});
            ADD_FAILURE() << "no answer read as an answer";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.message(), timedOut ? RequestGate::timeOutText : RequestGate::cancelText);
        }
    }
    // The time-out text must include this phrase.
    EXPECT_NE(std::string(RequestGate::timeOutText).find("away from their computer."), std::string::npos);
}

TEST_F(GateTest, QuittingEndsTheOpenWindowWithItsOwnText) {
    Request request;
    request.start(gate);
    gate.quit();
    ASSERT_EQ(request.outcomes.size(), 1u);
    EXPECT_TRUE(request.outcomes[0].quit);
    EXPECT_EQ(request.log->closed, 1);
    EXPECT_FALSE(gate.isOpen());
    // A yes-or-no window is no refusal then, and a window that yields nothing no cancellation.
    auto thrown = [](const std::function<void()>& fn) {
        try {
            fn();
        } catch (const ToolError& error) {
            return error.message();
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(thrown([&] { approvalAnswer(request.outcomes[0]); }), RequestGate::quitText);
    // An empty outcome with its last flag set reads as quitText, not cancelText.
    EXPECT_EQ(thrown([] { requiredAnswer(GateOutcome<std::optional<int>>{std::nullopt, false, true}); }),
              RequestGate::quitText);
    // After quit, admit throws quitText, so no new request can open.
    EXPECT_EQ(thrown([&] { gate.admit(); }), RequestGate::quitText) << "nothing opens while quitting";
    // The deadline that comes later changes nothing.
    scheduler.advance(300s);
    EXPECT_EQ(request.outcomes.size(), 1u);
    EXPECT_FALSE(gate.timedOut());
}

// Quit marks no outcome that was already delivered; it only stops later admissions.
TEST_F(GateTest, QuittingWithNoWindowOpenOnlyStopsAdmissions) {
    Request answered;
    answered.start(gate);
    answered.answer(true);
    gate.quit();
    ASSERT_EQ(answered.outcomes.size(), 1u);
    EXPECT_FALSE(answered.outcomes[0].quit);
    EXPECT_TRUE(answered.outcomes[0].result);
}

}  // namespace
}  // namespace inkwarden
