/*
 * Drives WaitingCalls through add and cancel. add registers a call under an id and an optional
 * client name with a shared CallAbandonment and returns a handle; cancel marks that abandonment
 * only when exactly one live entry matches. Destroying the handle removes its call, as the second
 * test shows once the second handle leaves its scope.
 */
#include "host/waiting_calls.hpp"

#include <gtest/gtest.h>

namespace inkwarden {
namespace {

TEST(WaitingCallsTest, CancelEndsTheOneCallNamedByIdAndClient) {
    struct Case {
        const char* name;
        mcp::ID id;
        std::optional<std::string> client;
        bool ends;
    };
    // A numeric 7 and the text "7" are different ids, and a missing client name matches no call
    // registered under a name.
    const Case cases[] = {
        {"SameIdAndClient", mcp::ID(7), "Claude", true},
        {"AnotherClient", mcp::ID(7), "Other", false},
        {"NoClientName", mcp::ID(7), std::nullopt, false},
        {"AnotherId", mcp::ID(8), "Claude", false},
        {"SameDigitsAsText", mcp::ID("7"), "Claude", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitingCalls calls;
        auto abandonment = std::make_shared<CallAbandonment>();
        // `known` must stay alive through the cancel, since the call it registered is the one each
        // case tries to end.
        auto known = calls.add(mcp::ID(7), "Claude", abandonment);
        EXPECT_EQ(calls.cancel(c.id, c.client), c.ends);
        EXPECT_EQ(abandonment->isAbandoned(), c.ends);
    }
}

TEST(WaitingCallsTest, TwoCallsOfTheSameIdAndClientAreBothLeftAlone) {
    WaitingCalls calls;
    auto first = std::make_shared<CallAbandonment>();
    auto second = std::make_shared<CallAbandonment>();
    auto knownFirst = calls.add(mcp::ID(1), std::nullopt, first);
    {
        auto knownSecond = calls.add(mcp::ID(1), std::nullopt, second);
        // Two matches leave the target ambiguous, so cancel refuses and marks neither call.
        EXPECT_FALSE(calls.cancel(mcp::ID(1), std::nullopt));
        EXPECT_FALSE(first->isAbandoned());
        EXPECT_FALSE(second->isAbandoned());
    }
    // Once the second call has ended, the first is the one named.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls.cancel(mcp::ID(1), std::nullopt));
    EXPECT_TRUE(first->isAbandoned());
}

}  // namespace
}  // namespace inkwarden
