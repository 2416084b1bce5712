/*
 * Counts the bytes that every connection's request holds, split between the reserve for small
 * requests and the rest. set moves an account's charge between the two totals. mayRead and
 * chargeParse each let one account at a time go past the outer limit, kept in reading_ and
 * parsing_ until endReading or release clears them. release also watches for bursts, so the host
 * trims memory as a burst winds down, and connectionEnded trims again once nothing is held.
 */
#include "host/request_budget.hpp"

namespace inkwarden {

bool RequestBudget::fitsReserve(const Account& account, std::size_t charge) const noexcept {
    // The account's own reserve charge is taken out before the new one is added. For example, with
    // a reserve of 1000, 900 held of which 200 is this account's, and a new charge of 300
    // (smallRequest being at least 300), the sum is 700 + 300 = 1000, which fits.
    return charge <= smallRequest_ && smallHeld_ - (account.small ? account.charged : 0) + charge <= reserve_;
}

void RequestBudget::set(Account& account, std::size_t charge, bool small) noexcept {
    (account.small ? smallHeld_ : held_) -= account.charged;
    account.small = small;
    account.charged = charge;
    (small ? smallHeld_ : held_) += charge;
}

bool RequestBudget::mayRead(Account& account, bool mayUseReserve) noexcept {
    // Below the outer limit anyone reads. An account with nothing charged still makes its first
    // read, and the one already reading past the limit reads on.
    if (held_ < outerLimit() || account.charged == 0 || reading_ == &account) return true;
    // A small request's next read makes it large at most once: it then waits as the large ones.
    if (mayUseReserve && account.small) return true;
    if (reading_) return false;
    reading_ = &account;
    return true;
}

void RequestBudget::hold(Account& account, std::size_t bytes, bool mayUseReserve) noexcept {
    set(account, bytes, mayUseReserve && fitsReserve(account, bytes));
}

bool RequestBudget::endReading(const Account& account) noexcept {
    if (reading_ != &account) return false;
    reading_ = nullptr;
    return true;
}

bool RequestBudget::chargeParse(Account& account, std::size_t cost, bool mayUseReserve) noexcept {
    if (cost == 0) return true;
    const auto charge = account.charged + cost;
    if (mayUseReserve && fitsReserve(account, charge)) {
        set(account, charge, true);
        return true;
    }
    // A charge that leaves the reserve moves into the outer total, so its old reserve part counts
    // there too.
    const auto outer = held_ + (account.small ? account.charged : 0);
    if (outer + cost > outerLimit()) {
        if (parsing_) return false;
        parsing_ = &account;
    }
    set(account, charge, false);
    return true;
}

RequestBudget::Released RequestBudget::release(Account& account) noexcept {
    if (parsing_ == &account) parsing_ = nullptr;
    if (account.charged == 0) return {};
    set(account, 0, false);
    Released released{true, false};
    // A burst is any time when more than a quarter of the limit is held outside the reserve, and
    // it ends when that falls below a sixteenth. For example, with a 64 MiB limit, a burst starts
    // above 16 MiB and ends below 4 MiB.
    if (held_ > limit_ / 4) burst_ = true;
    if (burst_ && held_ < limit_ / 16) {
        burst_ = false;
        burstTail_ = true;
        released.trimMemory = true;
    }
    return released;
}

bool RequestBudget::connectionEnded() noexcept {
    if (!burstTail_ || held() != 0) return false;
    burstTail_ = false;
    return true;
}

}  // namespace inkwarden
