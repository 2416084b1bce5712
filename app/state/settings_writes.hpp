#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "platform/main_thread.hpp"
#include "state/host_status.hpp"

namespace inkwarden {

/// The main thread's one writer of the settings file. A write waits for the file's lock (up to a
/// second while another program holds it), so none runs on the main thread: each runs off it,
/// after every write asked for before it, and the main thread goes on at once. How a write ended
/// comes back on the main thread, to the `done` it was asked with (a null exception_ptr when it
/// was written); a failure also shows as the status's notice until a later write succeeds.
///
/// Main thread only. Its end waits for the writes already asked for, which then run on their
/// own, but nobody hears how they ended.
class SettingsWrites {
public:
    using Write = std::function<void()>;
    using Done = std::function<void(std::exception_ptr)>;

    SettingsWrites(MainThread& mainThread, HostStatus& status);
    ~SettingsWrites();
    SettingsWrites(const SettingsWrites&) = delete;
    SettingsWrites& operator=(const SettingsWrites&) = delete;

    /// Runs `write` off the main thread once the writes asked for before have ended.
    void run(Write write, Done done = {});

    /// Stores `value` under `key` (AppSettings::store) as `run` does; until the write has ended,
    /// this process reads `value` there (AppSettings::expect), so the panel shows what was chosen.
    /// When the last write still waiting stores the same key, it stores this value instead and
    /// tells both `done`s: typing while another program holds the lock makes one write, not one
    /// per key press.
    void store(std::string_view key, boost::json::value value, Done done = {});

    /// True while a write is queued or running.
    bool busy() const noexcept { return running_ || !queue_.empty(); }

private:
    /// What a `store` stores, settled on the main thread until its write starts.
    struct Stored {
        std::string key;
        boost::json::value value;
        std::uint64_t ticket = 0;
    };
    struct Job {
        Write write;
        Done done;
        std::shared_ptr<Stored> stored;
    };
    struct Link;

    void startNext();
    void ended(Done done, std::exception_ptr error);

    HostStatus& status_;
    std::shared_ptr<Link> link_;
    std::deque<Job> queue_;
    bool running_ = false;
    /// The notice a failed write set, so that only it is cleared by a later success.
    std::optional<std::string> notice_;
};

}  // namespace inkwarden
