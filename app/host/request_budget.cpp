#include "host/request_budget.hpp"

namespace inkwarden {

bool RequestBudget::mayRead(Account& account) noexcept {
    if (held_ < limit_ || account.charged == 0 || reading_ == &account) return true;
    if (reading_) return false;
    reading_ = &account;
    return true;
}

void RequestBudget::hold(Account& account, std::size_t bytes) noexcept {
    held_ = held_ - account.charged + bytes;
    account.charged = bytes;
}

bool RequestBudget::endReading(const Account& account) noexcept {
    if (reading_ != &account) return false;
    reading_ = nullptr;
    return true;
}

bool RequestBudget::chargeParse(Account& account, std::size_t cost) noexcept {
    if (cost == 0) return true;
    if (held_ + cost > limit_) {
        if (parsing_) return false;
        parsing_ = &account;
    }
    held_ += cost;
    account.charged += cost;
    return true;
}

RequestBudget::Released RequestBudget::release(Account& account) noexcept {
    if (parsing_ == &account) parsing_ = nullptr;
    if (account.charged == 0) return {};
    held_ -= account.charged;
    account.charged = 0;
    Released released{true, false};
    if (held_ > limit_ / 4) burst_ = true;
    if (burst_ && held_ < limit_ / 16) {
        burst_ = false;
        burstTail_ = true;
        released.trimMemory = true;
    }
    return released;
}

bool RequestBudget::connectionEnded() noexcept {
    if (!burstTail_ || held_ != 0) return false;
    burstTail_ = false;
    return true;
}

}  // namespace inkwarden
