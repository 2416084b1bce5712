#pragma once

#include "platform/main_thread.hpp"
#include "signature/request_gate.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>

namespace inkwarden {

/// The request gate held by one tool call from before it reads the files it was passed until its
/// window takes the gate over, or the call fails first. A call refused as busy so reads nothing,
/// and only one call at a time holds files in memory.
///
/// Taken and handed over on the main thread; the hold itself lives in the call's task on the
/// runtime thread, and frees the gate (through the main thread) when it goes without handing over.
class GateHold {
public:
    /// Admits the call on the main thread. Throws the gate's busy ToolError (the quit text once
    /// the application quits).
    static boost::asio::awaitable<GateHold> take(MainThread& mainThread, RequestGate& gate);

    GateHold(GateHold&&) noexcept = default;
    GateHold& operator=(GateHold&&) = delete;
    ~GateHold();

    /// Awaits `work`; when it fails, frees the gate (on the main thread, awaited) before passing
    /// the error on, so a client told of the failure finds the gate free when it asks again.
    template <class T>
    boost::asio::awaitable<T> freeingOnFailure(boost::asio::awaitable<T> work);

    /// Main thread only, in the job that opens the call's window: frees the gate for the window's
    /// own admission, which follows in the same job, so no other call can come between.
    void handOver() noexcept;

private:
    /// Frees the gate now, on the main thread; later calls do nothing.
    boost::asio::awaitable<void> release();

    struct Held {
        std::optional<RequestGate::Ticket> ticket;  // main thread only
    };

    GateHold(MainThread& mainThread, std::shared_ptr<Held> held) : mainThread_(&mainThread), held_(std::move(held)) {}

    MainThread* mainThread_;
    std::shared_ptr<Held> held_;
};

template <class T>
boost::asio::awaitable<T> GateHold::freeingOnFailure(boost::asio::awaitable<T> work) {
    std::exception_ptr failure;
    try {
        co_return co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await release();
    std::rethrow_exception(failure);
}

}  // namespace inkwarden
