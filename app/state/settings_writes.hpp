#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "platform/main_thread.hpp"
#include "state/app_settings.hpp"
#include "state/host_status.hpp"

namespace inkwarden {

/// The main thread's one writer of the settings file. A write waits for the file's lock (up to a
/// second while another program holds it), so none runs on the main thread: each runs off it,
/// after every write asked for before it, and the main thread goes on at once. How a write ended
/// comes back on the main thread, to the `done` it was asked with (a null exception_ptr when it
/// was written), once: at its first end.
///
/// A write that fails (the lock held by another program, a full disk) and that nobody asked to
/// hear of is tried again every `retryAfter`, holding back the writes asked for after it, until
/// it lands, or, for a stored value, until a later `store` of the same key takes its place;
/// meanwhile the status's notice says so. One asked for with a `done` is its asker's to mend
/// (an AI client told that nothing was kept), and one that could never land (settings larger
/// than Inkwarden reads) ends at once: the notice says why until a later write lands. Main
/// thread only. Its end makes each write still asked for once more and waits for them; one that
/// fails then is said on standard error and in the application's log.
class SettingsWrites {
public:
    using Write = std::function<void()>;
    using Done = std::function<void(std::exception_ptr)>;

    SettingsWrites(MainThread& mainThread, HostStatus& status, AppSettings& settings);
    ~SettingsWrites();
    SettingsWrites(const SettingsWrites&) = delete;
    SettingsWrites& operator=(const SettingsWrites&) = delete;

    /// Runs `write` off the main thread once the writes asked for before have ended.
    void run(Write write, Done done = {});

    /// Runs `write` as `run` does, tried again as a write nobody waits for until it lands; then
    /// `landed` is called, on the main thread. One that could never land ends without it.
    void runUntilLanded(Write write, std::function<void()> landed);

    /// Stores `value` under `key` (AppSettings::store) as `run` does; until the write has ended,
    /// this process reads `value` there (AppSettings::expect), so the panel shows what was chosen.
    /// When the last write still waiting stores the same key, it stores this value instead and
    /// tells both `done`s: typing while another program holds the lock makes one write, not one
    /// per key press. A failed store of the same key still waiting to be tried again is dropped.
    void store(std::string_view key, boost::json::value value, Done done = {});

    /// The settings written to, which the main thread also reads through this writer.
    AppSettings& settings() const noexcept { return settings_; }

    /// True while a write is queued, running or waiting to be tried again.
    bool busy() const noexcept { return running_ || !queue_.empty(); }

    /// How long a failed write waits before it is tried again.
    std::chrono::milliseconds retryAfter = std::chrono::seconds(2);

private:
    /// What a `store` stores, settled on the main thread until its write starts.
    struct Stored {
        std::string key;
        boost::json::value value;
        std::uint64_t ticket = 0;
    };
    struct Job {
        Write write;
        /// Those not told yet how the write ended.
        std::vector<Done> waiting;
        std::shared_ptr<Stored> stored;
        /// Tried again when it fails: nobody asked to hear how it ends, or only that it landed.
        bool retry = true;
        bool tellFailures = true;
        bool failed = false;
    };
    struct Link;

    void startNext();
    void ended(std::exception_ptr error);
    void retryLater();

    HostStatus& status_;
    AppSettings& settings_;
    std::shared_ptr<Link> link_;
    std::deque<Job> queue_;
    /// The job being written, off the main thread.
    std::optional<Job> running_;
    /// A failed job waits at the head of the queue until then.
    bool retrying_ = false;
    /// The notice a failed write set, so that only it is cleared by a later success.
    std::optional<std::string> notice_;
};

}  // namespace inkwarden
