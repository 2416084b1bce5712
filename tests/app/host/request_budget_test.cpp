#include "host/request_budget.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace inkwarden {
namespace {

/// `placed` ones are for a connection that holds one of the host's places, which may use the reserve.
enum class Op { read, hold, endReading, parse, release, trimOnRelease, ended, readPlaced, holdPlaced, parsePlaced };

struct Step {
    Op op;
    int account;
    std::size_t bytes;
    bool expected;  // what the call answers (for hold: nothing, always true)
    std::size_t held;
};

void play(const char* name, std::size_t limit, const std::vector<Step>& steps, std::size_t reserve = 0,
          std::size_t smallRequest = 0) {
    SCOPED_TRACE(name);
    RequestBudget budget(limit, reserve, smallRequest);
    std::array<RequestBudget::Account, 6> accounts{};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const auto& step = steps[i];
        auto& account = accounts[static_cast<std::size_t>(step.account)];
        bool answer = true;
        switch (step.op) {
            case Op::read: answer = budget.mayRead(account); break;
            case Op::hold: budget.hold(account, step.bytes); break;
            case Op::endReading: answer = budget.endReading(account); break;
            case Op::parse: answer = budget.chargeParse(account, step.bytes); break;
            case Op::release: answer = budget.release(account).freed; break;
            case Op::trimOnRelease: answer = budget.release(account).trimMemory; break;
            case Op::ended: answer = budget.connectionEnded(); break;
            case Op::readPlaced: answer = budget.mayRead(account, true); break;
            case Op::holdPlaced: budget.hold(account, step.bytes, true); break;
            case Op::parsePlaced: answer = budget.chargeParse(account, step.bytes, true); break;
        }
        EXPECT_EQ(answer, step.expected);
        EXPECT_EQ(budget.held(), step.held);
    }
}

// Past the limit one connection at a time reads on, and every connection's first read is made;
// the one reading on lets the next go once it ends its reading.
TEST(RequestBudgetTest, PastTheLimitOneConnectionReadsOn) {
    play("UnderTheLimitAllRead", 100,
         {{Op::read, 0, 0, true, 0}, {Op::hold, 0, 40, true, 40}, {Op::read, 1, 0, true, 40}, {Op::hold, 1, 50, true, 90},
          {Op::read, 0, 0, true, 90}, {Op::read, 1, 0, true, 90}});
    play("OneReadsOnTheOthersWait", 100,
         {{Op::hold, 0, 60, true, 60}, {Op::hold, 1, 60, true, 120}, {Op::read, 0, 0, true, 120},
          {Op::read, 1, 0, false, 120}, {Op::read, 0, 0, true, 120}, {Op::endReading, 1, 0, false, 120},
          {Op::endReading, 0, 0, true, 120}, {Op::read, 1, 0, true, 120}, {Op::read, 0, 0, false, 120}});
    play("AFirstReadIsAlwaysMade", 100,
         {{Op::hold, 0, 150, true, 150}, {Op::read, 0, 0, true, 150}, {Op::read, 1, 0, true, 150},
          {Op::read, 2, 0, true, 150}, {Op::hold, 2, 10, true, 160}, {Op::read, 2, 0, false, 160}});
    play("GivenBackTheOthersReadAgain", 100,
         {{Op::hold, 0, 80, true, 80}, {Op::hold, 1, 30, true, 110}, {Op::read, 0, 0, true, 110},
          {Op::read, 1, 0, false, 110}, {Op::release, 0, 0, true, 30}, {Op::read, 1, 0, true, 30}});
}

// What a body costs once parsed is charged too; past the limit one parse at a time goes on.
TEST(RequestBudgetTest, PastTheLimitOneParseGoesOn) {
    play("WithinTheLimit", 100, {{Op::parse, 0, 60, true, 60}, {Op::parse, 1, 40, true, 100}});
    play("OnePastTheOtherWaits", 100,
         {{Op::parse, 0, 60, true, 60}, {Op::parse, 1, 60, true, 120}, {Op::parse, 2, 10, false, 120},
          {Op::parse, 2, 0, true, 120}, {Op::release, 0, 0, true, 60}, {Op::parse, 2, 10, true, 70}});
    play("TheOnePastGivesWayOnRelease", 100,
         {{Op::parse, 0, 150, true, 150}, {Op::parse, 1, 10, false, 150}, {Op::release, 0, 0, true, 0},
          {Op::parse, 1, 150, true, 150}});
    play("ReadAndParseAddUp", 100,
         {{Op::hold, 0, 30, true, 30}, {Op::parse, 0, 50, true, 80}, {Op::release, 0, 0, true, 0},
          {Op::release, 0, 0, false, 0}});
}

// Of a limit of 100, 20 are kept for requests of at most 10 that hold a place: while the large ones
// wait for the other 80, such a request reads and is parsed at once. One that grows past 10, or
// finds the reserve full, is charged as the large ones are; a connection without a place, as a
// parked head, never takes the reserve.
TEST(RequestBudgetTest, ASmallRequestNeverWaitsBehindLargeOnes) {
    play("SmallGoOnWhileLargeWait", 100,
         {{Op::hold, 0, 80, true, 80}, {Op::parse, 0, 40, true, 120}, {Op::parse, 1, 5, false, 120},
          {Op::parsePlaced, 2, 5, true, 125}, {Op::holdPlaced, 3, 4, true, 129}, {Op::readPlaced, 3, 0, true, 129},
          {Op::parsePlaced, 3, 5, true, 134}, {Op::read, 1, 0, true, 134}, {Op::hold, 1, 4, true, 138},
          {Op::read, 0, 0, true, 138}, {Op::read, 1, 0, false, 138}, {Op::readPlaced, 3, 0, true, 138}},
         20, 10);
    play("WithoutAPlaceNoReserve", 100,
         {{Op::hold, 0, 80, true, 80}, {Op::read, 0, 0, true, 80}, {Op::hold, 1, 4, true, 84},
          {Op::read, 1, 0, false, 84}, {Op::read, 2, 0, true, 84}, {Op::hold, 2, 4, true, 88}, {Op::read, 2, 0, false, 88},
          {Op::release, 1, 0, true, 84}, {Op::holdPlaced, 2, 4, true, 84}, {Op::readPlaced, 2, 0, true, 84}},
         20, 10);
    play("GrownLargeItLeavesTheReserve", 100,
         {{Op::holdPlaced, 0, 8, true, 8}, {Op::parsePlaced, 0, 30, true, 38}, {Op::hold, 1, 60, true, 98},
          {Op::parsePlaced, 2, 10, true, 108}, {Op::parsePlaced, 3, 10, true, 118}, {Op::release, 0, 0, true, 80},
          {Op::parse, 4, 25, true, 105}, {Op::parse, 5, 5, false, 105}},
         20, 10);
    play("AFullReserveSendsThemToWait", 100,
         {{Op::parsePlaced, 0, 10, true, 10}, {Op::parsePlaced, 1, 10, true, 20}, {Op::hold, 2, 80, true, 100},
          {Op::parse, 2, 30, true, 130}, {Op::parsePlaced, 3, 5, false, 130}, {Op::release, 0, 0, true, 120},
          {Op::parsePlaced, 3, 5, true, 125}},
         20, 10);
}

// The allocator is told to give memory back once a burst of large requests is over, and once
// more when the connections of its tail have all ended; not for a small load.
TEST(RequestBudgetTest, TellsWhenABurstIsOver) {
    play("SmallLoadNeverTrims", 1600,
         {{Op::hold, 0, 300, true, 300}, {Op::trimOnRelease, 0, 0, false, 0}, {Op::ended, 0, 0, false, 0}});
    play("ABurstThenItsTail", 1600,
         {{Op::hold, 0, 800, true, 800}, {Op::hold, 1, 500, true, 1300}, {Op::hold, 2, 50, true, 1350},
          {Op::trimOnRelease, 0, 0, false, 550}, {Op::trimOnRelease, 1, 0, true, 50}, {Op::ended, 1, 0, false, 50},
          {Op::release, 2, 0, true, 0}, {Op::ended, 2, 0, true, 0}, {Op::ended, 2, 0, false, 0}});
}

}  // namespace
}  // namespace inkwarden
