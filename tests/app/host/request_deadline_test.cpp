/*
 * Checks RequestDeadline, which gives a connection one deadline for its head, counted from its
 * accept, and once a head is read, a fresh one from that moment: the head timeout again plus the
 * body length at the least rate. nextWait answers the shorter of the idle timeout and the time
 * left, or zero once the deadline has passed.
 */
#include "host/request_deadline.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace inkwarden {
namespace {

using namespace std::chrono_literals;
using Clock = RequestDeadline::Clock;

TEST(RequestDeadlineTest, TheHeadHasOneDeadlineTheBodyOneAfterItsLength) {
    const auto accepted = Clock::time_point{} + 100s;
    const RequestDeadline::Options options{.headTimeout = 10s, .minBodyRate = 1000, .idleTimeout = 3s};
    struct Head {
        Clock::duration at;  // after the connection
        std::size_t bodyLength;
    };
    struct Case {
        const char* name;
        std::optional<Head> head;
        std::optional<Head> laterHead;  // a second note changes nothing
        Clock::duration now;
        Clock::duration deadline;  // after the connection
        std::chrono::milliseconds wait;
    };
    // Worked: a head read at 2s with a 5000-byte body at 1000 bytes a second gets 2s + 10s + 5s =
    // 17s; at 3s the 3s idle limit beats the 14s left.
    const Case cases[] = {
        {"HeadAwaitedIdleLimitFirst", std::nullopt, std::nullopt, 1s, 10s, 3s},
        {"HeadAwaitedDeadlineFirst", std::nullopt, std::nullopt, 8500ms, 10s, 1500ms},
        {"HeadAwaitedDeadlinePassed", std::nullopt, std::nullopt, 10s, 10s, 0ms},
        {"LongPastTheDeadline", std::nullopt, std::nullopt, 60s, 10s, 0ms},
        {"NoBodyGetsTheHeadTimeoutAgain", Head{9s, 0}, std::nullopt, 18s, 19s, 1s},
        {"ABodyGetsItsLengthAtTheLeastRate", Head{2s, 5000}, std::nullopt, 3s, 17s, 3s},
        {"TheBodyDeadlinePassed", Head{2s, 5000}, std::nullopt, 17s, 17s, 0ms},
        {"ASecondHeadChangesNothing", Head{2s, 5000}, Head{4s, 50000}, 16s, 17s, 1s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestDeadline deadline(options, accepted);
        if (c.head) deadline.headRead(c.head->bodyLength, accepted + c.head->at);
        // Only the first head read sets the deadline; this one, with ten times the body, leaves it
        // at 17s.
        if (c.laterHead) deadline.headRead(c.laterHead->bodyLength, accepted + c.laterHead->at);
        EXPECT_EQ(deadline.deadline(), accepted + c.deadline);
        EXPECT_EQ(deadline.nextWait(accepted + c.now), c.wait);
    }
}

TEST(RequestDeadlineTest, ARateOfZeroCountsAsOneBytePerSecond) {
    const auto accepted = Clock::time_point{} + 100s;
    RequestDeadline deadline({.headTimeout = 1s, .minBodyRate = 0, .idleTimeout = 60s}, accepted);
    // Five bytes at one byte a second add 5s to the 1s head timeout, so a zero rate still gives a
    // finite deadline.
    deadline.headRead(5, accepted);
    EXPECT_EQ(deadline.deadline(), accepted + 6s);
}

}  // namespace
}  // namespace inkwarden
