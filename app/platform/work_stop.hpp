#pragma once

// The stop that long work checks between its steps, apart from the coroutines that run it: the
// files that include qpdf are built as C++17 by clang (see CMakeLists.txt) and include only this.

#include <atomic>
#include <memory>
#include <stdexcept>

namespace inkwarden {

/// Thrown by `stopIfGivenUp` inside work whose caller no longer waits for it.
class WorkStopped : public std::runtime_error {
public:
    WorkStopped() : std::runtime_error("The work was given up") {}
};

namespace detail {
/// The flag of the work `offThread` runs on this thread; null elsewhere.
inline thread_local const std::atomic<bool>* currentWorkStop = nullptr;
}  // namespace detail

/// Inside work run by `offThread`: throws WorkStopped once its caller gave up waiting for it.
/// Long work calls it between its steps (objects, pages) so that it ends soon after, instead of
/// finishing alone. Anywhere else it does nothing.
inline void stopIfGivenUp() {
    if (detail::currentWorkStop && detail::currentWorkStop->load(std::memory_order_relaxed)) throw WorkStopped();
}

/// What tells work started by `startOffThread` to stop: set it, and the work's next
/// `stopIfGivenUp` throws WorkStopped.
using WorkStop = std::shared_ptr<std::atomic<bool>>;

}  // namespace inkwarden
