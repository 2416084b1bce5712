/*
 * Sets the one deadline a connection's request must meet, moved once, when its head has been read.
 */
#include "host/request_deadline.hpp"

#include <algorithm>

namespace inkwarden {

void RequestDeadline::headRead(std::size_t bodyLength, Clock::time_point now) noexcept {
    if (headRead_) return;
    headRead_ = true;
    const auto rate = std::max<std::size_t>(options_.minBodyRate, 1);
    // For example, a 1 MiB body at 262144 bytes a second adds 4000 ms to headTimeout from now. A
    // zero rate counts as 1.
    deadline_ = now + options_.headTimeout + std::chrono::milliseconds(bodyLength * 1000 / rate);
}

std::chrono::milliseconds RequestDeadline::nextWait(Clock::time_point now) const noexcept {
    if (now >= deadline_) return std::chrono::milliseconds::zero();
    return std::min(options_.idleTimeout, std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now));
}

}  // namespace inkwarden
