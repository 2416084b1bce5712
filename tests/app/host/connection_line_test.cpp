#include "host/connection_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace inkwarden {
namespace {

struct Node {
    char name;
    Node* previous = nullptr;
    Node* next = nullptr;
    ConnectionLine<Node>* line = nullptr;
};

/// The names oldest first, checked against the walk newest first.
std::string order(const ConnectionLine<Node>& line) {
    std::string forward, backward;
    for (auto* node = line.oldest; node; node = node->next) forward += node->name;
    for (auto* node = line.newest; node; node = node->previous) backward.insert(backward.begin(), node->name);
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward.size(), line.size);
    return forward;
}

TEST(ConnectionLineTest, KeepsTheOrderOfJoiningWhoeverLeaves) {
    struct Case {
        const char* name;
        std::string leaving;  // in this order, after a, b, c, d joined
        std::string expected;
    };
    const Case cases[] = {
        {"NobodyLeaves", "", "abcd"},     {"TheOldest", "a", "bcd"},      {"TheNewest", "d", "abc"},
        {"OneInTheMiddle", "b", "acd"},   {"TwoInTheMiddle", "cb", "ad"}, {"AllButOne", "adb", "c"},
        {"Everyone", "dbca", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Node> nodes{{'a'}, {'b'}, {'c'}, {'d'}};
        ConnectionLine<Node> line;
        for (auto& node : nodes) line.push(node);
        for (char name : c.leaving) line.remove(nodes[static_cast<std::size_t>(name - 'a')]);
        EXPECT_EQ(order(line), c.expected);
        for (const auto& node : nodes) EXPECT_EQ(node.line != nullptr, c.expected.find(node.name) != std::string::npos);
        // One that left may join again, as the newest.
        if (!c.leaving.empty()) {
            line.push(nodes[static_cast<std::size_t>(c.leaving[0] - 'a')]);
            EXPECT_EQ(order(line), c.expected + c.leaving[0]);
        }
    }
}

}  // namespace
}  // namespace inkwarden
