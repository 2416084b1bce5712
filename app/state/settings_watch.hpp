#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <boost/json/object.hpp>

#include "state/host_status.hpp"
#include "state/settings_writes.hpp"

namespace inkwarden {

/// Follows the settings file while the application runs, so that a hand edit takes effect as
/// the panel's own changes do. At each `check` (a change of the file or its folder, a knock from a
/// second start, the panel opening):
/// - settings that can't be trusted are not used, and the panel's notice says why until they
///   can be trusted again;
/// - a damaged file is kept aside and the settings held before are written in its place (through
///   the settings' writer, off the main thread, tried again until it lands, as on a full disk),
///   so the application and its relays go on with the same port and token; until it lands this
///   process reads the held settings, and its relays find the damaged file and make nothing new.
///   The notice says where the damaged file is, until a later change of the file reads well;
/// - settings that can't be trusted also mark the status, whose header then says that calls are
///   refused;
/// - a changed port or token restarts the host (`restartHost`), and every key that changed is
///   announced to the settings' observers; a file found empty or missing is taken for one being
///   written, and changes nothing.
/// Main thread only.
class SettingsWatch final : public QObject {
    Q_OBJECT

public:
    SettingsWatch(HostStatus& status, SettingsWrites& writes, std::function<void()> restartHost,
                  QObject* parent = nullptr);

    /// Nothing of a mend still on its way is read any longer.
    ~SettingsWatch() override;

    /// Looks at the file now.
    void check();

    /// Records the port and token stored now as the ones the host serves: called as the host is
    /// (re)started, so that the change that caused it does not restart it again.
    void noteServed();

    /// How long a change of the file is left to settle before it is looked at.
    std::chrono::milliseconds settleTime = std::chrono::milliseconds(50);

private:
    /// The port and token this process wrote last, on any thread.
    struct Written {
        std::mutex mutex;
        std::optional<boost::json::object> served;
    };

    void watchPaths();
    void takeWritten();
    void say(std::optional<std::string> notice);
    /// Tells the status which port the HTTP clients' settings were last copied with.
    void showHTTPSettingsPort();
    /// Keeps a damaged file aside and writes the held settings in its place, then looks again.
    void mend();
    /// Takes in a mend that has landed: says where the damaged file is kept.
    void takeMended();

    /// A mend asked for, written off the main thread.
    struct Mend {
        std::mutex mutex;
        bool landed = false;                              // guarded
        std::optional<std::filesystem::path> keptAside;  // guarded
        /// The held settings this process reads meanwhile, each with its ticket.
        std::vector<std::pair<std::string, std::uint64_t>> expected;
    };

    HostStatus& status_;
    SettingsWrites& writes_;
    AppSettings& settings_;
    std::shared_ptr<Mend> mend_;
    /// Said once a mend landed; goes at the next change of the file that reads well.
    bool damageSaid_ = false;
    std::function<void()> restartHost_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
    /// The settings last read intact and trusted.
    boost::json::object held_;
    boost::json::object served_;
    /// The notice this watch set, so that it clears only its own.
    std::optional<std::string> notice_;
    std::shared_ptr<Written> written_ = std::make_shared<Written>();
};

}  // namespace inkwarden
