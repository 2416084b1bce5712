#include "state/settings_writes.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <utility>

#include "platform/settings_trust.hpp"
#include "platform/worker_thread.hpp"
#include "state/app_settings.hpp"

namespace inkwarden {

/// The way back from a worker to this object, which may be gone by the time the worker ends:
/// the main thread outlives the object, but not the process's last work.
struct SettingsWrites::Link {
    std::mutex mutex;
    std::condition_variable written;
    MainThread* mainThread = nullptr;  // guarded: workers post through it
    bool writing = false;              // guarded: a worker's write has not ended yet
    SettingsWrites* writes = nullptr;  // main thread only

    void post(MainThread::Job job) {
        std::lock_guard lock(mutex);
        if (mainThread) mainThread->post(std::move(job));
    }

    void endWriting() {
        std::lock_guard lock(mutex);
        writing = false;
        written.notify_all();
    }

    void awaitWriting() {
        std::unique_lock lock(mutex);
        written.wait(lock, [this] { return !writing; });
    }
};

namespace {

std::string failureNotice(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const UntrustedSettings& untrusted) {
        return untrusted.what();  // says itself what to mend
    } catch (const DamagedSettingsFile& damaged) {
        return damaged.what();
    } catch (const SettingsLocked& locked) {
        return "Your settings couldn't be saved while another program keeps them locked (" + locked.lockFile().string() +
               ").";
    } catch (const std::exception& failure) {
        return std::string("Your settings couldn't be saved: ") + failure.what();
    } catch (...) {
        return "Your settings couldn't be saved.";
    }
}

}  // namespace

SettingsWrites::SettingsWrites(MainThread& mainThread, HostStatus& status)
    : status_(status), link_(std::make_shared<Link>()) {
    link_->mainThread = &mainThread;
    link_->writes = this;
}

SettingsWrites::~SettingsWrites() {
    link_->writes = nullptr;
    {
        std::lock_guard lock(link_->mutex);
        link_->mainThread = nullptr;
    }
    if (queue_.empty() && !running_) return;
    // What was asked for is still written, after the write running now; the owner's folders and
    // environment last until then.
    auto writes = std::make_shared<std::deque<Job>>(std::exchange(queue_, {}));
    auto finished = std::make_shared<std::promise<void>>();
    auto ended = finished->get_future();
    startOffThread(
        [writes, link = link_] {
            link->awaitWriting();
            for (auto& job : *writes) {
                try {
                    job.write();
                } catch (const std::exception&) {
                    // Nobody is left to tell.
                }
            }
        },
        std::make_shared<std::atomic<bool>>(false),
        [finished](platform::detail::Outcome<void>, auto&&) { finished->set_value(); });
    ended.wait();
}

void SettingsWrites::run(Write write, Done done) {
    queue_.push_back({std::move(write), std::move(done), nullptr});
    if (!running_) startNext();
}

void SettingsWrites::store(std::string_view key, boost::json::value value, Done done) {
    const auto ticket = AppSettings::expect(key, value);
    if (!queue_.empty() && queue_.back().stored && queue_.back().stored->key == key) {
        auto& last = queue_.back();
        last.stored->value = std::move(value);
        last.stored->ticket = ticket;
        if (done) {
            last.done = [first = std::move(last.done), done = std::move(done)](std::exception_ptr error) {
                if (first) first(error);
                done(error);
            };
        }
        return;
    }
    auto stored = std::make_shared<Stored>(Stored{std::string(key), std::move(value), ticket});
    // Forgotten on the writer's thread, so that no read is left seeing it should this object end first.
    queue_.push_back({[stored] {
                          try {
                              AppSettings::store(stored->key, stored->value);
                          } catch (...) {
                              AppSettings::forget(stored->key, stored->ticket);
                              throw;
                          }
                          AppSettings::forget(stored->key, stored->ticket);
                      },
                      std::move(done), stored});
    if (!running_) startNext();
}

void SettingsWrites::startNext() {
    if (queue_.empty()) return;
    running_ = true;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    {
        std::lock_guard lock(link_->mutex);
        link_->writing = true;
    }
    startOffThread(std::move(job.write), std::make_shared<std::atomic<bool>>(false),
                   [link = link_, done = std::move(job.done)](platform::detail::Outcome<void> outcome, Write&&) mutable {
                       link->endWriting();
                       link->post([link, done = std::move(done), error = outcome.error()]() mutable {
                           if (link->writes) link->writes->ended(std::move(done), error);
                       });
                   });
}

void SettingsWrites::ended(Done done, std::exception_ptr error) {
    running_ = false;
    if (error) {
        notice_ = failureNotice(error);
        status_.setNotice(notice_);
    } else if (notice_) {
        // Another's notice (a damaged file kept aside) stays.
        if (status_.notice() == notice_) status_.setNotice(std::nullopt);
        notice_.reset();
    }
    if (done) done(error);
    startNext();
}

}  // namespace inkwarden
