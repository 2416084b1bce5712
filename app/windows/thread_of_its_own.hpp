#pragma once

#include "platform/work_stop.hpp"

#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace inkwarden {

/// Runs `fn` on a thread of its own and waits for it. mimalloc gives a thread's memory back whole
/// only once the thread has ended: reading or drawing a page of many parts frees some hundred MiB
/// that would otherwise stay with the thread that did it, beside what the next such work takes.
/// A `releaseFreeMemory` after one or more such runs hands it back; until then the next thread
/// reuses it. `fn` sees the caller's work stop; what it throws is thrown here. For work that
/// takes far longer than starting a thread.
template <class F>
std::invoke_result_t<F&> onThreadOfItsOwn(F fn) {
    const auto* stop = detail::currentWorkStop;
    std::optional<std::invoke_result_t<F&>> result;
    std::exception_ptr error;
    std::thread([&] {
        detail::currentWorkStop = stop;
        try {
            result.emplace(fn());
        } catch (...) {
            error = std::current_exception();
        }
    }).join();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

}  // namespace inkwarden
