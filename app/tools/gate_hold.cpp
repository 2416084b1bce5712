/*
 * Keeps the gate's ticket in a shared Held box touched only on the main thread: take admits there,
 * and handOver, release or the destructor resets it, whichever comes first; a later reset of the
 * emptied optional does nothing.
 */
#include "tools/gate_hold.hpp"

namespace inkwarden {

boost::asio::awaitable<GateHold> GateHold::take(MainThread& mainThread, RequestGate& gate) {
    auto admitting = mainThread.call([&gate] {
        auto held = std::make_shared<Held>();
        held->ticket.emplace(gate.admit());
        return held;
    });
    auto held = co_await std::move(admitting);
    co_return GateHold(mainThread, std::move(held));
}

GateHold::~GateHold() {
    if (!held_) return;  // moved from
    if (mainThread_->isCurrent()) {
        held_->ticket.reset();
        return;
    }
    // The box moves into the posted job, so the ticket lives until the main thread runs it.
    mainThread_->post([held = std::move(held_)] { held->ticket.reset(); });
}

boost::asio::awaitable<void> GateHold::release() {
    auto held = held_;
    auto releasing = mainThread_->call([held] { held->ticket.reset(); });
    co_await std::move(releasing);
}

void GateHold::handOver() noexcept {
    held_->ticket.reset();
}

}  // namespace inkwarden
