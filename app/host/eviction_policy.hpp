#pragma once

#include <chrono>
#include <cstddef>

namespace inkwarden {

/// Who of the connections waiting for their requests may be closed to make room for a newcomer
/// when every slot is taken, and in which order. No I/O: the caller passes the time and says how
/// much of its request each candidate has sent. Confined to the host's runtime thread.
///
/// Spared are a request that has fully arrived (it is served instead) and a head that carries the
/// token (its body is on its way, bound by its own deadline); any other connection may go, the
/// one that has waited longest first, once it has waited `grace`. A connection waits from its last
/// sign of life before it was taken (its connect, or its last byte), so that time spent in the
/// listen queue counts: an idle connection that queued that long may go at once, while a client
/// slow to write after its connect (its machine starved of CPU) has the whole grace to do so.
class EvictionPolicy {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        /// A connection that has waited less is a client still on its way.
        std::chrono::milliseconds grace = std::chrono::seconds(2);
    };

    /// What a waiting connection has sent, as far as the host has read it.
    enum class Arrival {
        /// Nothing, part of a head, or a head without the token whose body is still to come.
        incomplete,
        /// A head with the token, its body still to come.
        authorizedHead,
        /// The whole request.
        whole,
        /// Bytes the host has not read yet (it waits for budget): unknown, so spared.
        unread,
    };

    EvictionPolicy() : EvictionPolicy(Options{}) {}
    explicit EvictionPolicy(Options options) : options_(options) {}

    /// Whether room may be made from the waiting at all: while most connections are being
    /// answered, slots free up by themselves soon, and a client slow to send under load is no
    /// attacker. Idle and slow connections go once they hold half the connections.
    static bool mayMakeRoom(std::size_t waiting, std::size_t active) noexcept { return waiting * 2 >= active && waiting > 0; }

    /// Whether a connection that has waited since `waitingSince` may go.
    bool oldEnough(Clock::time_point waitingSince, Clock::time_point now) const noexcept {
        return now - waitingSince >= options_.grace;
    }

    /// Whether a connection that has sent `arrival` must stay.
    static bool spared(Arrival arrival) noexcept { return arrival != Arrival::incomplete; }

    /// The first of the waiting, from `oldest` on as `after` gives the next, that may go: each old
    /// enough is asked its arrival (the caller may read it first), and the younger ones end the
    /// search. Nodes have `listedAt`, since when they wait; none when nobody may go.
    template <class Node, class After, class Look>
    Node* choose(Node* oldest, Clock::time_point now, After&& after, Look&& arrivalOf) const {
        for (auto* node = oldest; node;) {
            if (!oldEnough(node->listedAt, now)) return nullptr;
            auto* next = after(*node);  // `arrivalOf` may take the node out of the line
            if (!spared(arrivalOf(*node))) return node;
            node = next;
        }
        return nullptr;
    }

private:
    Options options_;
};

}  // namespace inkwarden
