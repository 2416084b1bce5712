/*
 * Checks DrainPolicy's two rules: room is made once the draining count reaches maxDraining, and a
 * drain ends `limit` after it starts.
 */
#include "host/drain_policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace inkwarden {
namespace {

using namespace std::chrono_literals;

TEST(DrainPolicyTest, TheOldestGoesOnceTheDrainingFillTheirRoom) {
    struct Case {
        std::size_t maxDraining, draining;
        bool makesRoom;
    };
    // With maxDraining 0, even one draining connection makes room; 3 of 3 and 7 of 3 make room,
    // while 2 of 3 does not.
    const Case cases[] = {{3, 0, false}, {3, 2, false}, {3, 3, true}, {3, 7, true}, {0, 0, false}, {0, 1, true}, {1, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.draining) + " of " + std::to_string(c.maxDraining));
        DrainPolicy policy({.limit = 2s, .maxDraining = c.maxDraining});
        EXPECT_EQ(policy.makesRoom(c.draining), c.makesRoom);
    }
}

TEST(DrainPolicyTest, ADrainEndsAtItsLimit) {
    const auto since = DrainPolicy::Clock::time_point{} + 50s;
    DrainPolicy policy({.limit = 1500ms, .maxDraining = 4, .turnBytes = 1000});
    EXPECT_EQ(policy.ends(since), since + 1500ms);
}

}  // namespace
}  // namespace inkwarden
