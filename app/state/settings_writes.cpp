#include "state/settings_writes.hpp"

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <utility>

#include "platform/settings_file.hpp"
#include "platform/settings_trust.hpp"
#include "platform/worker_thread.hpp"
#include "state/activity.hpp"
#include "state/app_settings.hpp"

namespace inkwarden {

/// The way back from a worker to this object, which may be gone by the time the worker ends:
/// the main thread outlives the object, but not the process's last work.
struct SettingsWrites::Link {
    std::mutex mutex;
    std::condition_variable changed;
    MainThread* mainThread = nullptr;  // guarded: workers post through it
    bool writing = false;              // guarded: a worker's write has not ended yet
    bool failed = false;               // guarded: the last write that ended failed
    bool ending = false;               // guarded: the owner is ending, a retry waits no more
    SettingsWrites* writes = nullptr;  // main thread only

    void post(MainThread::Job job) {
        std::lock_guard lock(mutex);
        if (mainThread) mainThread->post(std::move(job));
    }

    void endWriting(bool failure) {
        std::lock_guard lock(mutex);
        writing = false;
        failed = failure;
        changed.notify_all();
    }

    /// True when the write that was running, if any, failed.
    bool awaitWriting() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !writing; });
        return failed;
    }

    /// Waits `time`, or less once the owner ends.
    void pause(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, time, [this] { return ending; });
    }
};

namespace {

std::string failureReason(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const UntrustedSettings& untrusted) {
        return untrusted.what();  // says itself what to mend
    } catch (const DamagedSettingsFile& damaged) {
        return damaged.what();
    } catch (const SettingsTooLarge& tooLarge) {
        return std::string("Your settings couldn't be saved. ") + tooLarge.what() + ".";
    } catch (const SettingsLocked& locked) {
        return "Your settings couldn't be saved while another program keeps them locked (" + locked.lockFile().string() +
               ").";
    } catch (const std::system_error& failure) {
        // A file's error names the file, then what the system says.
        return std::string("Your settings couldn't be saved: ") + failure.what() + ".";
    } catch (const std::exception& failure) {
        return std::string("Your settings couldn't be saved: ") + failure.what();
    } catch (...) {
        return "Your settings couldn't be saved.";
    }
}

/// A write that fails so fails each time it is tried again.
bool failsForGood(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SettingsTooLarge&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string failureNotice(std::exception_ptr error) {
    return failureReason(error) + " Inkwarden tries again until they are.";
}

void tell(std::vector<SettingsWrites::Done>& waiting, std::exception_ptr error) {
    for (auto& done : std::exchange(waiting, {})) {
        if (done) done(error);
    }
}

}  // namespace

SettingsWrites::SettingsWrites(MainThread& mainThread, HostStatus& status, AppSettings& settings)
    : status_(status), settings_(settings), link_(std::make_shared<Link>()) {
    link_->mainThread = &mainThread;
    link_->writes = this;
}

SettingsWrites::~SettingsWrites() {
    link_->writes = nullptr;
    {
        std::lock_guard lock(link_->mutex);
        link_->mainThread = nullptr;
        link_->ending = true;
        link_->changed.notify_all();
    }
    if (queue_.empty() && !running_) return;
    // What was asked for is still written, after the write running now (again when it failed);
    // the owner's folders and environment last until then.
    struct Last {
        Write write;
        std::shared_ptr<Stored> stored;
        std::string failure;
    };
    auto last = std::make_shared<std::vector<Last>>();
    const bool runningMayFail = running_.has_value();
    if (running_) last->push_back({running_->write, running_->stored, {}});
    for (auto& job : queue_) last->push_back({std::move(job.write), std::move(job.stored), {}});
    queue_.clear();
    auto finished = std::make_shared<std::promise<void>>();
    auto ended = finished->get_future();
    startOffThread(
        [last, link = link_, runningMayFail] {
            const bool runningFailed = link->awaitWriting();
            for (std::size_t i = 0; i < last->size(); ++i) {
                auto& job = (*last)[i];
                if (i == 0 && runningMayFail && !runningFailed) continue;  // landed meanwhile
                try {
                    job.write();
                } catch (...) {
                    job.failure = failureReason(std::current_exception());
                }
            }
        },
        std::make_shared<std::atomic<bool>>(false),
        [finished](platform::detail::Outcome<void>, auto&&) { finished->set_value(); });
    ended.wait();
    for (const auto& job : *last) {
        if (job.failure.empty()) continue;
        const auto what = job.stored ? "the setting \"" + job.stored->key + "\"" : std::string("a change of the settings");
        const auto line = "Inkwarden quit before " + what + " could be saved. " + job.failure;
        std::fprintf(stderr, "%s\n", line.c_str());
        Activity::note(line);
        // Nothing of this object is read as stored any longer.
        if (job.stored) settings_.forget(job.stored->key, job.stored->ticket);
    }
}

void SettingsWrites::run(Write write, Done done) {
    const bool retry = !done;
    queue_.push_back({std::move(write), {std::move(done)}, nullptr, retry});
    startNext();
}

void SettingsWrites::runUntilLanded(Write write, std::function<void()> landed) {
    Job job{std::move(write), {[landed = std::move(landed)](std::exception_ptr error) {
                if (!error && landed) landed();
            }},
            nullptr};
    job.tellFailures = false;
    queue_.push_back(std::move(job));
    startNext();
}

void SettingsWrites::store(std::string_view key, boost::json::value value, Done done) {
    const auto ticket = settings_.expect(key, value);
    if (!queue_.empty() && queue_.back().stored && queue_.back().stored->key == key) {
        auto& last = queue_.back();
        last.stored->value = std::move(value);
        last.stored->ticket = ticket;
        // The value it now holds is the asker's of this call.
        last.retry = !done;
        last.waiting.push_back(std::move(done));
        return;
    }
    // A value that failed and waits to be tried again gives way to the new one: nothing of it
    // was written, and the new one lands after whatever was asked for in between.
    std::erase_if(queue_, [key](const Job& job) { return job.failed && job.stored && job.stored->key == key; });
    auto stored = std::make_shared<Stored>(Stored{std::string(key), std::move(value), ticket});
    // Forgotten on the writer's thread once written, so that no read is left seeing it should this
    // object end first. Until then it is read as chosen, also while it fails and waits.
    queue_.push_back({[stored, &settings = settings_] {
                          settings.store(stored->key, stored->value);
                          settings.forget(stored->key, stored->ticket);
                      },
                      {}, stored, !done});
    queue_.back().waiting.push_back(std::move(done));
    startNext();
}

void SettingsWrites::startNext() {
    if (running_ || retrying_ || queue_.empty()) return;
    running_ = std::move(queue_.front());
    queue_.pop_front();
    {
        std::lock_guard lock(link_->mutex);
        link_->writing = true;
    }
    startOffThread(running_->write, std::make_shared<std::atomic<bool>>(false),
                   [link = link_](platform::detail::Outcome<void> outcome, Write&&) {
                       auto error = outcome.error();
                       link->endWriting(error != nullptr);
                       link->post([link, error] {
                           if (link->writes) link->writes->ended(error);
                       });
                   });
}

void SettingsWrites::ended(std::exception_ptr error) {
    auto job = std::move(*running_);
    running_.reset();
    if (error && job.retry && !failsForGood(error)) {
        notice_ = failureNotice(error);
        status_.setNotice(notice_);
        if (job.tellFailures) tell(job.waiting, error);
        // Tried again first: what was asked for later may build on it.
        job.failed = true;
        queue_.push_front(std::move(job));
        retryLater();
        return;
    }
    if (error) {
        notice_ = failureReason(error);
        status_.setNotice(notice_);
        // What failed is no longer read as stored; its asker says what became of it.
        if (job.stored) settings_.forget(job.stored->key, job.stored->ticket);
        tell(job.waiting, error);
        startNext();
        return;
    }
    if (notice_) {
        // Another's notice (a damaged file kept aside) stays.
        if (status_.notice() == notice_) status_.setNotice(std::nullopt);
        notice_.reset();
    }
    tell(job.waiting, nullptr);
    startNext();
}

void SettingsWrites::retryLater() {
    retrying_ = true;
    startOffThread([link = link_, wait = retryAfter] { link->pause(wait); }, std::make_shared<std::atomic<bool>>(false),
                   [link = link_](platform::detail::Outcome<void>, auto&&) {
                       link->post([link] {
                           if (!link->writes) return;
                           link->writes->retrying_ = false;
                           link->writes->startNext();
                       });
                   });
}

}  // namespace inkwarden
