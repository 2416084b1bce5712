#include "state/settings_watch.hpp"

#include <filesystem>
#include <set>
#include <utility>

#include <QPointer>

#include "platform/settings_trust.hpp"
#include "state/app_settings.hpp"

namespace inkwarden {
namespace {

constexpr const char* kServedKeys[] = {"port", "token"};

boost::json::object served(const boost::json::object& settings) {
    boost::json::object result;
    for (const char* key : kServedKeys) {
        if (auto* value = settings.if_contains(key)) result[key] = *value;
    }
    return result;
}

std::string damagedWhileRunningNotice(const std::filesystem::path& keptAside) {
    return "Your settings file was damaged while Inkwarden ran, so Inkwarden goes on with the settings it had. "
           "The damaged file is kept as " + keptAside.string() + ".";
}

}  // namespace

SettingsWatch::SettingsWatch(HostStatus& status, SettingsWrites& writes, std::function<void()> restartHost,
                             QObject* parent)
    : QObject(parent), status_(status), writes_(writes), settings_(writes.settings()), restartHost_(std::move(restartHost)) {
    const auto& file = settings_.file();
    if (std::error_code missing; !std::filesystem::exists(file.path(), missing)) {
        // A file to watch from the first start on, made as any write makes it. Not made, it is
        // watched once it can be; each check tries again.
        writes_.run([&settings = settings_] { settings.file().update([](boost::json::object&) {}); },
                    [self = QPointer<SettingsWatch>(this)](std::exception_ptr) {
                        if (self) self->watchPaths();
                    });
    }
    held_ = file.read();
    served_ = served(held_);
    showHTTPSettingsPort();
    // The port or token this process writes (a new token, a port of its own) is written for the
    // host, which is started with it already.
    // Read on the writing thread, right after the write (read later, it could be a hand edit),
    // and taken in before the next look at the file.
    settings_.observe([weak = std::weak_ptr<Written>(written_), &settings = settings_](std::string_view key) {
        if (key != "port" && key != "token") return;
        auto written = weak.lock();
        if (!written) return;
        auto now = served(settings.file().read());
        std::lock_guard hold(written->mutex);
        written->served = std::move(now);
    });
    settle_.setSingleShot(true);
    connect(&settle_, &QTimer::timeout, this, &SettingsWatch::check);
    // A write replaces the file (a new one renamed over it): the folder tells of that.
    auto changed = [this] {
        settle_.start(settleTime);
    };
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, changed);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, changed);
    watchPaths();
}

SettingsWatch::~SettingsWatch() {
    if (mend_) {
        for (const auto& [key, ticket] : mend_->expected) settings_.forget(key, ticket);
    }
}

void SettingsWatch::watchPaths() {
    const auto file = settings_.file().path();
    for (const auto& path : {file.parent_path(), file}) {
        const auto name = QString::fromStdString(path.string());
        if (!watcher_.files().contains(name) && !watcher_.directories().contains(name) &&
            std::filesystem::exists(path))
            watcher_.addPath(name);
    }
}

void SettingsWatch::noteServed() {
    takeWritten();
    served_ = served(settings_.file().read());
}

void SettingsWatch::takeWritten() {
    std::lock_guard hold(written_->mutex);
    if (written_->served) served_ = *std::exchange(written_->served, std::nullopt);
}

void SettingsWatch::showHTTPSettingsPort() {
    std::optional<long long> port;
    if (auto* value = held_.if_contains(AppSettings::kHTTPSettingsPort); value && value->is_int64())
        port = value->get_int64();
    status_.setHTTPSettingsPort(port);
}

void SettingsWatch::say(std::optional<std::string> notice) {
    // Another's notice (one from start-up) stays until this watch has something to say.
    if (!notice && status_.notice() != notice_) return;
    notice_ = notice;
    status_.setNotice(std::move(notice));
}

void SettingsWatch::mend() {
    if (mend_) return;
    auto mend = std::make_shared<Mend>();
    // What the mend will store is read meanwhile: the host, the tools and the panel go on with it.
    for (const auto& [key, value] : held_) mend->expected.emplace_back(key, settings_.expect(key, value));
    mend_ = mend;
    // A failure is the writer's to say and to try again (a full disk); once it lands, looked at.
    writes_.runUntilLanded(
        [held = held_, mend, &settings = settings_] {
            auto keptAside = settings.file().replaceIfDamaged(held);
            std::lock_guard hold(mend->mutex);
            mend->landed = true;
            mend->keptAside = std::move(keptAside);
        },
        [self = QPointer<SettingsWatch>(this)] {
            if (self) self->check();
        });
}

void SettingsWatch::takeMended() {
    if (!mend_) return;
    std::optional<std::filesystem::path> keptAside;
    {
        std::lock_guard hold(mend_->mutex);
        if (!mend_->landed) return;
        keptAside = mend_->keptAside;
    }
    for (const auto& [key, ticket] : mend_->expected) settings_.forget(key, ticket);
    mend_.reset();
    if (keptAside) {
        say(damagedWhileRunningNotice(*keptAside));
        damageSaid_ = true;
    }
}

void SettingsWatch::check() {
    takeWritten();
    takeMended();
    watchPaths();
    const auto& file = settings_.file();
    boost::json::object now;
    try {
        settings_.checkTrusted();
        status_.setSettingsTrusted(true);
        if (notice_ && notice_->starts_with("The settings can't be trusted")) say(std::nullopt);
        file.checkIntact();
        now = file.readTrusted();
    } catch (const UntrustedSettings& error) {
        status_.setSettingsTrusted(false);
        say(error.what());
        return;
    } catch (const DamagedSettingsFile&) {
        // Kept aside under the lock, which only the writer waits for.
        mend();
        return;
    } catch (const std::exception&) {
        return;  // the next change or knock tries again
    }
    // An empty file is one being written (or removed): its next change is awaited.
    if (now.empty() && !held_.empty()) return;
    std::set<std::string> changed;
    for (const auto& [key, value] : now) {
        auto* before = held_.if_contains(key);
        if (!before || *before != value) changed.emplace(key);
    }
    for (const auto& [key, value] : held_) {
        if (!now.contains(key)) changed.emplace(key);
    }
    // The file reads well again after a change of its own (the user's fix): the damage is past.
    if (damageSaid_ && !changed.empty()) {
        damageSaid_ = false;
        if (notice_ && notice_->starts_with("Your settings file was damaged")) say(std::nullopt);
    }
    held_ = std::move(now);
    showHTTPSettingsPort();
    auto serving = served(held_);
    // A token appearing where there was none is the one the host made as it started (or a relay
    // made, which the host then read): it is served already.
    if (auto* token = serving.if_contains("token"); token && !served_.contains("token")) served_["token"] = *token;
    if (serving != served_) {
        served_ = std::move(serving);
        if (restartHost_) restartHost_();
    }
    for (const auto& key : changed) settings_.announce(key);
}

}  // namespace inkwarden
