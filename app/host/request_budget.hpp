#pragma once

#include <cstddef>

namespace inkwarden {

/// The memory all requests held at once may take, shared by every connection. No I/O and no
/// waiting: it says who may go on, and the host makes the others wait until budget is given back.
/// Confined to the host's runtime thread.
///
/// A connection's account holds what its request reader holds (the bytes read and the room
/// allocated for them), and then what its body costs once parsed. Past the limit one connection
/// at a time reads on, and one parse at a time goes on, so that one request always ends; a
/// connection's first read is always made, as most requests come whole in it. The allocator keeps
/// what a burst of large requests freed: once a burst is over, and again once the connections
/// that held memory then have all ended, the host is told to give free memory back.
class RequestBudget {
public:
    /// What one connection holds of the budget. Belongs to the connection; gives nothing back by
    /// itself (see `release`).
    struct Account {
        std::size_t charged = 0;
    };

    explicit RequestBudget(std::size_t limit) : limit_(limit) {}

    /// The bytes held now.
    std::size_t held() const noexcept { return held_; }

    /// Whether `account` may read now; past the limit, it becomes the one connection reading on
    /// when no other is.
    bool mayRead(Account& account) noexcept;

    /// Sets what `account` holds while its request is read.
    void hold(Account& account, std::size_t bytes) noexcept;

    /// Ends `account`'s reading past the limit; true when it was the one, so that waiters may go on.
    bool endReading(const Account& account) noexcept;

    /// Charges what a body costs once parsed, unless it would go past the limit while another
    /// parse is already past it: then false, and the caller waits for budget given back.
    bool chargeParse(Account& account, std::size_t cost) noexcept;

    /// What giving an account back came to.
    struct Released {
        /// Budget was given back: waiters may go on.
        bool freed = false;
        /// A burst is over: the allocator should give free memory back.
        bool trimMemory = false;
    };

    /// Gives back all `account` holds, and its parse past the limit if it had one.
    Released release(Account& account) noexcept;

    /// Called as a connection ends: true when the last connection of a burst has ended and the
    /// allocator should give free memory back once more.
    bool connectionEnded() noexcept;

private:
    std::size_t limit_;
    std::size_t held_ = 0;
    /// The one account reading past the limit.
    const Account* reading_ = nullptr;
    /// The one account whose parse went past the limit, until it is given back.
    const Account* parsing_ = nullptr;
    /// Set while large requests come in, until most of their memory is given back.
    bool burst_ = false;
    /// Set when a burst is over, until the requests held then have ended too.
    bool burstTail_ = false;
};

}  // namespace inkwarden
