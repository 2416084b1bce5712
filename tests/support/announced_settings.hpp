#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_settings.hpp"

namespace testing_support {

/// Every key announced to the observers of `settings` (written, or changed by hand) since the
/// last `clear`, whatever thread announced it. The settings may outlive it.
class AnnouncedSettings {
public:
    explicit AnnouncedSettings(inkwarden::AppSettings& settings) {
        settings.observe([heard = heard_](std::string_view key) {
            std::lock_guard hold(heard->mutex);
            heard->keys.emplace_back(key);
        });
    }

    bool has(const std::string& key) const { return count(key) > 0; }

    std::size_t count(const std::string& key) const {
        std::lock_guard hold(heard_->mutex);
        return static_cast<std::size_t>(std::count(heard_->keys.begin(), heard_->keys.end(), key));
    }

    void clear() {
        std::lock_guard hold(heard_->mutex);
        heard_->keys.clear();
    }

private:
    struct Heard {
        std::mutex mutex;
        std::vector<std::string> keys;
    };
    std::shared_ptr<Heard> heard_ = std::make_shared<Heard>();
};

}  // namespace testing_support
