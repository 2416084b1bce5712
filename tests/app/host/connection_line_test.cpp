#include "host/connection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace inkwarden {
namespace {

// A connection taken later may have shown life earlier (it queued longer): the line keeps the
// oldest first, whatever order they join in, so that room is made from the one that waited longest.
TEST(ConnectionLineTest, KeepsTheLongestWaitingFirstWhateverOrderTheyJoinIn) {
    const auto start = Connection::Clock::now();
    struct Case {
        const char* name;
        std::vector<int> joined;  // seconds before now each was listed since, in the order they join
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"InOrder", {3, 2, 1}, {3, 2, 1}},
        {"NewestFirst", {1, 2, 3}, {3, 2, 1}},
        {"OneOlderInTheMiddle", {4, 2, 5, 1}, {5, 4, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::list<Connection> connections;
        WaitingLine line;
        for (int seconds : c.joined) {
            auto& connection = connections.emplace_back(Descriptor(-1), HostRequestReader::Limits{});
            line.push(connection, start - std::chrono::seconds(seconds));
        }
        std::vector<int> order;
        for (auto* at = line.oldest(); at; at = line.after(*at))
            order.push_back(static_cast<int>(std::chrono::round<std::chrono::seconds>(start - at->listedAt).count()));
        EXPECT_EQ(order, c.expected);
        // Listed once only.
        line.push(connections.front(), start);
        EXPECT_EQ(line.size(), c.joined.size());
        while (auto* oldest = line.oldest()) line.remove(*oldest);
    }
}

}  // namespace
}  // namespace inkwarden
