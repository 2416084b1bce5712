/*
 * Remembers the head lateness of the last kRemembered answers in a ring and widens the eviction
 * grace from those noted within lateHeadMemory.
 */
#include "host/eviction_policy.hpp"

#include <algorithm>
#include <functional>

namespace inkwarden {

EvictionPolicy::Clock::duration EvictionPolicy::grace(Clock::time_point now) const noexcept {
    Clock::duration base = options_.grace;
    const auto quorum = std::max<std::size_t>(options_.lateHeadQuorum, 1);
    if (quorum > count_) return base;
    std::array<Clock::duration, kRemembered> lateness{};
    std::size_t recent = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (now - remembered_[i].noted < options_.lateHeadMemory) lateness[recent++] = remembered_[i].by;
    }
    if (recent < quorum) return base;
    // The lateness at least `quorum` of them reached.
    std::nth_element(lateness.begin(), lateness.begin() + (quorum - 1), lateness.begin() + recent, std::greater<>());
    const auto widened = std::max(base, 2 * lateness[quorum - 1]);
    return std::min<Clock::duration>(widened, std::max(options_.maxGrace, options_.grace));
}

void EvictionPolicy::noteAnswered(Clock::duration headLate, Clock::time_point now) noexcept {
    remembered_[next_] = {headLate, now};
    next_ = (next_ + 1) % kRemembered;
    count_ = std::min(count_ + 1, kRemembered);
}

}  // namespace inkwarden
