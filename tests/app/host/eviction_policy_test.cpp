#include "host/eviction_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace inkwarden {
namespace {

using namespace std::chrono_literals;
using Arrival = EvictionPolicy::Arrival;
using Clock = EvictionPolicy::Clock;

const Clock::time_point kStart = Clock::time_point{} + 1000s;

EvictionPolicy::Options options() {
    EvictionPolicy::Options options;
    options.grace = 100ms;
    options.maxGrace = 1s;
    options.lateHeadMemory = 10s;
    options.lateHeadQuorum = 4;
    return options;
}

struct Noted {
    Clock::duration late;
    Clock::duration at;  // after kStart
};

// The grace widens only when a quorum of the requests remembered came late, and never past its
// bound: one late head among prompt ones, or late heads long forgotten, leave it as it is.
TEST(EvictionPolicyTest, OnlyAQuorumOfLateHeadsWidensTheGrace) {
    const std::vector<Noted> prompt(12, Noted{0ms, 0s});
    const auto with = [](std::vector<Noted> notes, std::vector<Noted> more) {
        notes.insert(notes.end(), more.begin(), more.end());
        return notes;
    };
    struct Case {
        const char* name;
        std::vector<Noted> notes;
        Clock::duration now;
        Clock::duration expected;
        EvictionPolicy::Options options = ::inkwarden::options();
    };
    auto lowBound = options();
    lowBound.maxGrace = 10ms;
    const std::vector<Case> cases = {
        {"NothingNoted", {}, 0s, 100ms},
        {"PromptHeadsOnly", prompt, 1s, 100ms},
        {"OneLateHeadAmongPromptOnes", with(prompt, {{900ms, 0s}}), 1s, 100ms},
        {"OneLateHeadAlone", {{900ms, 0s}}, 1s, 100ms},
        {"ThreeLateHeads", with(prompt, {{300ms, 0s}, {300ms, 0s}, {300ms, 0s}}), 1s, 100ms},
        {"AQuorumOfLateHeads", with(prompt, {{300ms, 0s}, {400ms, 0s}, {300ms, 0s}, {350ms, 0s}}), 1s, 600ms},
        {"TheQuorumsLeastLatenessCounts", with(prompt, {{900ms, 0s}, {900ms, 0s}, {900ms, 0s}, {200ms, 0s}}), 1s, 400ms},
        {"SlightlyLateHeadsKeepTheGrace", with(prompt, {{10ms, 0s}, {10ms, 0s}, {10ms, 0s}, {10ms, 0s}}), 1s, 100ms},
        {"WidenedAtMostToTheBound", {{2s, 0s}, {3s, 0s}, {2s, 0s}, {4s, 0s}}, 1s, 1s},
        {"ABoundBelowTheGraceKeepsTheGrace", {{2s, 0s}, {3s, 0s}, {2s, 0s}, {4s, 0s}}, 1s, 100ms, lowBound},
        {"ForgottenAfterTheirMemory", {{300ms, 0s}, {300ms, 0s}, {300ms, 0s}, {300ms, 5s}}, 11s, 100ms},
        {"RememberedWithinTheirMemory", {{300ms, 0s}, {300ms, 0s}, {300ms, 0s}, {300ms, 5s}}, 9s, 600ms},
        {"PushedOutByPromptOnes", with({{300ms, 0s}, {300ms, 0s}, {300ms, 0s}, {300ms, 0s}}, with(prompt, {{0ms, 0s}})), 1s, 100ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EvictionPolicy policy(c.options);
        for (const auto& note : c.notes) policy.noteAnswered(note.late, kStart + note.at);
        EXPECT_EQ(policy.grace(kStart + c.now), c.expected);
        EXPECT_TRUE(policy.oldEnough(kStart + c.now - c.expected, kStart + c.now));
        EXPECT_FALSE(policy.oldEnough(kStart + c.now - c.expected + 1ms, kStart + c.now));
    }
}

struct Node {
    std::string name;
    Clock::time_point listedAt;
    Arrival arrival;
    Node* next = nullptr;
};

// Longest-waiting first; a whole request and a head with the token stay, as does what could not
// be read; any other connection goes once it has waited the grace, and a younger one ends the
// search.
TEST(EvictionPolicyTest, ChoosesTheLongestWaitingThatIsNeitherWholeNorAuthorized) {
    struct Waiting {
        Clock::duration waited;
        Arrival arrival;
    };
    struct Case {
        const char* name;
        std::vector<Waiting> line;  // oldest first
        std::string expected;       // the index of the one chosen; empty for none
    };
    const std::vector<Case> cases = {
        {"NobodyWaits", {}, ""},
        {"TheOldestIncomplete", {{5s, Arrival::incomplete}, {3s, Arrival::incomplete}}, "0"},
        {"AWholeRequestIsSpared", {{5s, Arrival::whole}, {3s, Arrival::incomplete}}, "1"},
        {"AnAuthorizedHeadIsSpared", {{5s, Arrival::authorizedHead}, {3s, Arrival::incomplete}}, "1"},
        {"UnreadBytesAreSpared", {{5s, Arrival::unread}, {3s, Arrival::incomplete}}, "1"},
        {"AllSpared", {{5s, Arrival::whole}, {3s, Arrival::authorizedHead}, {1s, Arrival::unread}}, ""},
        {"YoungerThanTheGrace", {{50ms, Arrival::incomplete}}, ""},
        {"AtTheGrace", {{100ms, Arrival::incomplete}}, "0"},
        {"TheYoungEndTheSearch", {{5s, Arrival::whole}, {50ms, Arrival::incomplete}, {40ms, Arrival::incomplete}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto now = kStart + 60s;
        std::vector<Node> nodes;
        for (std::size_t i = 0; i < c.line.size(); ++i)
            nodes.push_back({std::to_string(i), now - c.line[i].waited, c.line[i].arrival});
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
        std::vector<std::string> asked;
        EvictionPolicy policy(options());
        const auto after = [](Node& node) { return node.next; };
        auto* chosen = policy.choose(nodes.empty() ? nullptr : &nodes.front(), now, after, [&](Node& node) {
            asked.push_back(node.name);
            return node.arrival;
        });
        EXPECT_EQ(chosen ? chosen->name : "", c.expected);
        // Nobody younger than the grace is asked (asking may read from its connection).
        for (const auto& name : asked) EXPECT_GE(now - nodes[std::stoul(name)].listedAt, 100ms) << name;
    }
}

TEST(EvictionPolicyTest, RoomIsMadeFromTheWaitingOnceTheyHoldHalfTheConnections) {
    struct Case {
        std::size_t waiting, active;
        bool expected;
    };
    const Case cases[] = {{0, 0, false}, {0, 4, false}, {1, 4, false}, {2, 4, true}, {4, 4, true}, {128, 256, true}, {127, 256, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.waiting) + " of " + std::to_string(c.active));
        EXPECT_EQ(EvictionPolicy::mayMakeRoom(c.waiting, c.active), c.expected);
    }
}

}  // namespace
}  // namespace inkwarden
