/*
 * Keeps the waiting calls in a list keyed by a counter. Each registration removes its entry by key
 * when destroyed, and `cancel` abandons a call only when its id and client match exactly one
 * entry.
 */
#include "host/waiting_calls.hpp"

#include <algorithm>

namespace inkwarden {

WaitingCalls::Registration WaitingCalls::add(mcp::ID id, std::optional<std::string> client,
                                             std::shared_ptr<CallAbandonment> abandonment) {
    // Keys start at 1 and grow, so a key is never handed out twice.
    const auto key = ++nextKey_;
    calls_.push_back({key, std::move(id), std::move(client), std::move(abandonment)});
    return Registration(*this, key);
}

bool WaitingCalls::cancel(const mcp::ID& id, const std::optional<std::string>& client) {
    Call* named = nullptr;
    for (auto& call : calls_) {
        if (call.id != id || call.client != client) continue;
        // A second match makes the name ambiguous, so nothing is abandoned.
        if (named) return false;
        named = &call;
    }
    if (!named || !named->abandonment) return false;
    // Abandoning runs listeners that may end other calls; hold it past the list's changes.
    auto abandonment = named->abandonment;
    abandonment->abandon();
    return true;
}

void WaitingCalls::remove(std::uint64_t key) {
    std::erase_if(calls_, [key](const Call& call) { return call.key == key; });
}

}  // namespace inkwarden
