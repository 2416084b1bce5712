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
    return options;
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
