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
///
/// Of the limit, `reserve` is kept for small requests, those that cost at most `smallRequest`
/// in all: a request that may use it (one that holds one of the host's places) is charged there
/// while it is small and the reserve has room, so it never waits behind large ones; the others
/// wait once they hold the rest of the limit.
class RequestBudget {
public:
    /// What one connection holds of the budget. Belongs to the connection; gives nothing back by
    /// itself (see `release`).
    struct Account {
        std::size_t charged = 0;
        /// Its charge is counted in the reserve.
        bool small = false;
    };

    explicit RequestBudget(std::size_t limit, std::size_t reserve = 0, std::size_t smallRequest = 0)
        : limit_(limit), reserve_(reserve < limit ? reserve : limit), smallRequest_(smallRequest) {}

    /// The bytes held now, in the reserve and out of it.
    std::size_t held() const noexcept { return held_ + smallHeld_; }

    /// Whether `account` may read now; past the limit, it becomes the one connection reading on
    /// when no other is. With `mayUseReserve`, a small request reads on.
    bool mayRead(Account& account, bool mayUseReserve = false) noexcept;

    /// Sets what `account` holds while its request is read.
    void hold(Account& account, std::size_t bytes, bool mayUseReserve = false) noexcept;

    /// Ends `account`'s reading past the limit; true when it was the one, so that waiters may go on.
    bool endReading(const Account& account) noexcept;

    /// Charges what a body costs once parsed, unless it would go past the limit while another
    /// parse is already past it: then false, and the caller waits for budget given back. With
    /// `mayUseReserve`, a request that stays small is charged to the reserve while it has room.
    bool chargeParse(Account& account, std::size_t cost, bool mayUseReserve = false) noexcept;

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
    /// What the requests out of the reserve may hold before they wait.
    std::size_t outerLimit() const noexcept { return limit_ - reserve_; }
    /// Whether `account`, charged `charge` in all, fits in the reserve.
    bool fitsReserve(const Account& account, std::size_t charge) const noexcept;
    /// Charges `account` `charge` in all, in the reserve or out of it.
    void set(Account& account, std::size_t charge, bool small) noexcept;

    std::size_t limit_;
    std::size_t reserve_;
    std::size_t smallRequest_;
    /// Held out of the reserve.
    std::size_t held_ = 0;
    /// Held in the reserve.
    std::size_t smallHeld_ = 0;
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
