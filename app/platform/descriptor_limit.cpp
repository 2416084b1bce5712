/*
 * Lifts the soft open-descriptor limit to the hard limit, doing nothing when getrlimit fails.
 */
#include "platform/descriptor_limit.hpp"

#include <sys/resource.h>

namespace inkwarden {

void raiseDescriptorLimit() noexcept {
    rlimit limit{};
    // A soft limit already at or above the hard one is left alone, and a failing setrlimit is
    // ignored.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace inkwarden
