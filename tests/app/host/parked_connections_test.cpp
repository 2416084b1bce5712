#include "host/parked_connections.hpp"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <string>
#include <vector>

namespace inkwarden {
namespace {

using namespace std::chrono_literals;
using Clock = ParkedConnections::Clock;

const Clock::time_point kStart = Clock::time_point{} + 1000s;

/// A parked connection as the test describes it: connected and taken at the given times (from
/// kStart), its head begun (then or later) or not.
struct Parked {
    std::string name;
    Clock::duration connected;
    Clock::duration taken;
    /// When its head began; none while it has sent nothing.
    std::optional<Clock::duration> begun;
};

struct Fixture {
    std::list<Connection> connections;
    std::map<const Connection*, std::string> names;
    ParkedConnections parked{{.silentGrace = 2s, .headTimeout = 10s, .maxParked = 3}};

    /// Parks each of `line` as the host does: silent at first when its head begins later.
    explicit Fixture(const std::vector<Parked>& line) {
        for (const auto& entry : line) {
            auto& connection = connections.emplace_back(Descriptor(-1), HostRequestReader::Limits{});
            connection.accepted = kStart + entry.taken;
            names[&connection] = entry.name;
            if (entry.begun && *entry.begun <= entry.taken) parked.parkBegun(connection);
            else parked.parkSilent(connection, kStart + entry.connected);
        }
        for (std::size_t i = 0; i < line.size(); ++i)
            if (line[i].begun && *line[i].begun > line[i].taken) parked.parkBegun(at(i));
    }
    Connection& at(std::size_t index) { return *std::next(connections.begin(), static_cast<long>(index)); }
    std::string name(const Connection* connection) { return connection ? names[connection] : ""; }
};

// A silent connection goes the grace after its connect, however long it queued before it was
// taken; a begun head goes its deadline after it was taken, however late it began; nobody before
// their time, and the timer is set for the next.
TEST(ParkedConnectionsTest, EachGoesWhenItsTimeComes) {
    const std::vector<Parked> line = {
        {"queued", 0s, 1500ms, std::nullopt},
        {"slow", 1s, 1s, 1s},
        {"silent", 1s, 1s, std::nullopt},
        {"late", 0s, 0s, 1500ms},
    };
    Fixture fixture(line);
    struct Step {
        Clock::duration now;
        std::vector<std::string> due;
        std::optional<Clock::duration> next;  // after those due went
    };
    const std::vector<Step> steps = {
        {1999ms, {}, 2s}, {2s, {"queued"}, 3s}, {3s, {"silent"}, 10s}, {9999ms, {}, 10s}, {10s, {"late"}, 11s},
        {12s, {"slow"}, std::nullopt},
    };
    ASSERT_EQ(fixture.parked.nextDue(), kStart + 2s);
    for (const auto& step : steps) {
        SCOPED_TRACE(std::chrono::duration<double>(step.now).count());
        std::vector<std::string> due;
        while (auto* connection = fixture.parked.due(kStart + step.now)) {
            due.push_back(fixture.name(connection));
            fixture.parked.remove(*connection);
        }
        EXPECT_EQ(due, step.due);
        const auto next = fixture.parked.nextDue();
        EXPECT_EQ(next, step.next ? std::optional(kStart + *step.next) : std::nullopt);
    }
    EXPECT_EQ(fixture.parked.size(), 0u);
}

// When room is wanted, a begun head goes before any silent connection, the oldest of each first.
TEST(ParkedConnectionsTest, ABegunHeadGoesFirstWhenRoomIsWanted) {
    struct Case {
        const char* name;
        std::vector<Parked> line;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {"SilentOnly", {{"a", 1s, 1s, {}}, {"b", 0s, 2s, {}}}, {"b", "a"}},
        {"BegunOnly", {{"a", 0s, 1s, 1s}, {"b", 0s, 0s, 0s}}, {"b", "a"}},
        {"BegunBeforeOlderSilent", {{"old", 0s, 0s, {}}, {"head", 5s, 5s, 5s}, {"newer", 6s, 6s, {}}}, {"head", "old", "newer"}},
        {"ASilentOneThatBegins", {{"a", 0s, 0s, {}}, {"b", 1s, 1s, {}}, {"c", 2s, 2s, 3s}}, {"c", "a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture(c.line);
        EXPECT_EQ(fixture.parked.full(), c.line.size() >= 3);
        std::vector<std::string> order;
        while (auto* connection = fixture.parked.firstToGo()) {
            order.push_back(fixture.name(connection));
            fixture.parked.remove(*connection);
        }
        EXPECT_EQ(order, c.order);
        EXPECT_FALSE(fixture.parked.full());
    }
}

// The heads that have begun count what they hold together: past the bound the oldest goes, and a
// head counts anew as it grows; silent ones hold nothing.
TEST(ParkedConnectionsTest, BegunHeadsHoldABoundedAmountTogether) {
    std::list<Connection> connections;
    ParkedConnections parked{{.maxHeldBytes = 10000}};
    const auto begin = [&](std::size_t bytes) -> Connection& {
        auto& connection = connections.emplace_back(Descriptor(-1), HostRequestReader::Limits{});
        connection.reader.feed(std::string(bytes, 'h'));
        parked.parkBegun(connection);
        return connection;
    };
    auto& silent = connections.emplace_back(Descriptor(-1), HostRequestReader::Limits{});
    parked.parkSilent(silent, kStart);
    auto& oldest = begin(4000);
    auto& grows = begin(4000);
    EXPECT_FALSE(parked.holdsTooMuch());
    auto& newest = begin(4000);
    EXPECT_TRUE(parked.holdsTooMuch());
    EXPECT_EQ(parked.firstToGo(), &oldest);
    parked.remove(oldest);
    EXPECT_FALSE(parked.holdsTooMuch());
    EXPECT_EQ(parked.heldBytes(), grows.reader.heldBytes() + newest.reader.heldBytes());

    grows.reader.feed(std::string(3000, 'h'));
    parked.parkBegun(grows);
    EXPECT_TRUE(parked.holdsTooMuch());
    EXPECT_EQ(parked.firstToGo(), &grows);
    parked.remove(grows);
    parked.remove(newest);
    EXPECT_EQ(parked.heldBytes(), 0u);
    EXPECT_EQ(parked.firstToGo(), &silent);
}

}  // namespace
}  // namespace inkwarden
