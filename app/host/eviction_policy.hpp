#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace inkwarden {

/// Who of the connections waiting for their requests may be closed to make room for a newcomer
/// when every slot is taken, and in which order. No I/O: the caller passes the time and says how
/// much of its request each candidate has sent. Confined to the host's runtime thread.
///
/// Spared are a request that has fully arrived (it is served instead) and a head that carries the
/// token (its body is on its way, bound by its own deadline); any other connection may go, the
/// one that has waited longest first, once it has waited `grace`. A client with the token whose
/// head came late (its machine starved of CPU) may widen the grace to twice that lateness, but
/// only when at least `lateHeadQuorum` of the last answered requests came that late: a single late
/// head widens it for no one.
class EvictionPolicy {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        /// A connection that has waited less is a client still on its way.
        std::chrono::milliseconds grace = std::chrono::milliseconds(100);
        /// How far late heads may widen the grace.
        std::chrono::milliseconds maxGrace = std::chrono::seconds(1);
        /// How long an answered request's late head counts.
        std::chrono::milliseconds lateHeadMemory = std::chrono::seconds(10);
        /// How many of the last `kRemembered` answered requests must have come late to widen it.
        std::size_t lateHeadQuorum = 4;
    };

    /// How many answered requests' lateness is remembered.
    static constexpr std::size_t kRemembered = 16;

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

    /// Whether a connection listed as waiting at `listedAt` has waited long enough to go.
    bool oldEnough(Clock::time_point listedAt, Clock::time_point now) const noexcept { return now - listedAt >= grace(now); }

    /// Whether a connection that has sent `arrival` must stay.
    static bool spared(Arrival arrival) noexcept { return arrival != Arrival::incomplete; }

    /// The first of the waiting, from `oldest` on as `after` gives the next, that may go: each old
    /// enough is asked its arrival (the caller may read it first), and the younger ones end the
    /// search. Nodes have `listedAt`; none when nobody may go.
    template <class Node, class After, class Look>
    Node* choose(Node* oldest, Clock::time_point now, After&& after, Look&& arrivalOf) const {
        const auto wait = grace(now);
        for (auto* node = oldest; node;) {
            if (now - node->listedAt < wait) return nullptr;
            auto* next = after(*node);  // `arrivalOf` may take the node out of the line
            if (!spared(arrivalOf(*node))) return node;
            node = next;
        }
        return nullptr;
    }

    /// The grace now: `grace`, or twice the lateness that a quorum of the requests remembered
    /// reached, within `maxGrace`.
    Clock::duration grace(Clock::time_point now) const noexcept;

    /// Notes how long after it was listed as waiting an answered request's head came (zero for
    /// one that came at once). Only requests the token let through are to be noted.
    void noteAnswered(Clock::duration headLate, Clock::time_point now) noexcept;

private:
    struct Late {
        Clock::duration by{};
        Clock::time_point noted{};
    };

    Options options_;
    std::array<Late, kRemembered> remembered_{};
    std::size_t next_ = 0;
    /// Of the entries, how many have been noted (up to `kRemembered`).
    std::size_t count_ = 0;
};

}  // namespace inkwarden
