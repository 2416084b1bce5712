/*
 * Forwards each key the settings report as written to the store's `changed` signal on the main
 * thread. The observer holds only the shared link, whose pointer the destructor clears, so it may
 * outlive the store.
 */
#include "state/settings_store.hpp"

#include <mutex>

#include "platform/qt_main_thread.hpp"
#include "state/app_settings.hpp"

namespace inkwarden {

struct SettingsStore::Link {
    std::mutex mutex;
    SettingsStore* store = nullptr;  // guarded
};

SettingsStore::SettingsStore(AppSettings& settings) : link_(std::make_shared<Link>()) {
    link_->store = this;
    settings.observe([link = link_](std::string_view key) {
        auto name = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
        // Posted while the store lives; what is still queued goes with it.
        std::lock_guard hold(link->mutex);
        // Read under the lock the destructor takes, so no new post starts once the store has
        // cleared the pointer.
        if (auto* store = link->store)
            QtMainThread::postTo(*store, [store, name] { Q_EMIT store->changed(name); });
    });
}

SettingsStore::~SettingsStore() {
    std::lock_guard hold(link_->mutex);
    link_->store = nullptr;
}

}  // namespace inkwarden
