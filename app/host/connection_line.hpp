#pragma once

#include <cstddef>

namespace inkwarden {

/// Connections in the order they joined, oldest first. Intrusive, so joining and leaving cost
/// nothing: a node holds `previous`, `next` and `line` (the line it is in, or null) and is in one
/// line at most. Holds no node; confined to one thread.
template <class Node>
struct ConnectionLine {
    Node* oldest = nullptr;
    Node* newest = nullptr;
    std::size_t size = 0;

    /// Adds `node`, in no line yet, as the newest.
    void push(Node& node) noexcept {
        node.line = this;
        node.previous = newest;
        node.next = nullptr;
        if (newest) newest->next = &node;
        else oldest = &node;
        newest = &node;
        ++size;
    }

    /// Takes out `node`, which is in this line.
    void remove(Node& node) noexcept {
        if (node.previous) node.previous->next = node.next;
        else oldest = node.next;
        if (node.next) node.next->previous = node.previous;
        else newest = node.previous;
        node.previous = node.next = nullptr;
        node.line = nullptr;
        --size;
    }
};

}  // namespace inkwarden
