#include "host/request_budget.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace inkwarden {
namespace {

enum class Op { read, hold, endReading, parse, release, trimOnRelease, ended };

struct Step {
    Op op;
    int account;
    std::size_t bytes;
    bool expected;  // what the call answers (for hold: nothing, always true)
    std::size_t held;
};

void play(const char* name, std::size_t limit, const std::vector<Step>& steps) {
    SCOPED_TRACE(name);
    RequestBudget budget(limit);
    std::array<RequestBudget::Account, 4> accounts{};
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
