#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mcp/base/id.hpp"
#include "platform/call_abandonment.hpp"

namespace inkwarden {

/// The tool calls in progress, by their JSON-RPC id and the name their client gave, so that a
/// client's "notifications/cancelled" (which reaches a server of its own, on a connection of its
/// own) can end the call it names. Runtime thread only.
class WaitingCalls {
public:
    WaitingCalls() = default;
    WaitingCalls(const WaitingCalls&) = delete;
    WaitingCalls& operator=(const WaitingCalls&) = delete;

    /// Keeps one call known while it lives.
    class Registration {
    public:
        Registration(WaitingCalls& calls, std::uint64_t key) : calls_(&calls), key_(key) {}
        Registration(Registration&& other) noexcept : calls_(std::exchange(other.calls_, nullptr)), key_(other.key_) {}
        Registration& operator=(Registration&&) = delete;
        ~Registration() {
            if (calls_) calls_->remove(key_);
        }

    private:
        WaitingCalls* calls_;
        std::uint64_t key_;
    };

    /// Knows the call `id` of `client` (none: a client that gave no name) until the registration
    /// goes.
    [[nodiscard]] Registration add(mcp::ID id, std::optional<std::string> client,
                                   std::shared_ptr<CallAbandonment> abandonment);

    /// Abandons the call `id` of `client` when exactly one such call is known; ids are chosen by
    /// clients, so two of the same name and id leave both alone. True when one was abandoned.
    bool cancel(const mcp::ID& id, const std::optional<std::string>& client);

    std::size_t size() const noexcept { return calls_.size(); }

private:
    struct Call {
        std::uint64_t key;
        mcp::ID id;
        std::optional<std::string> client;
        std::shared_ptr<CallAbandonment> abandonment;
    };

    void remove(std::uint64_t key);

    std::uint64_t nextKey_ = 0;
    // Few at once (one window at a time): a list is the cheapest to search.
    std::vector<Call> calls_;
};

}  // namespace inkwarden
