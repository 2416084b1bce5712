#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/async/task_local.hpp"

namespace inkwarden {

/// Tells the work of one call that nobody waits for its answer any more (the caller's connection
/// closed, or the caller cancelled the call). Bound around the call as a task-local, so the tasks
/// the call starts see it too; waits that can end early (a window on the main thread) listen for
/// it. Runtime thread only.
class CallAbandonment {
public:
    /// The abandonment bound around the task running on this thread; null outside any call.
    static std::shared_ptr<CallAbandonment> current() { return local().get(); }

    /// Awaits `body` with `abandonment` bound.
    template <class R>
    static boost::asio::awaitable<R> bind(std::shared_ptr<CallAbandonment> abandonment, boost::asio::awaitable<R> body) {
        return local().withValue(std::move(abandonment), std::move(body));
    }

    bool isAbandoned() const noexcept { return abandoned_; }

    /// True once the call has its answer: abandoning it then changes nothing.
    bool isSettled() const noexcept { return settled_; }
    void settle() noexcept {
        settled_ = true;
        firstListener_ = nullptr;
    }

    /// Runs `start` once, when the first listener is added before the call settles: only a call
    /// with a listener can be abandoned, so what finds out (a watch on the caller's connection)
    /// need not run for the rest. `start` may abandon the call; the new listener then runs.
    void whenFirstListened(std::function<void()> start) { firstListener_ = std::move(start); }

    /// Runs every listener once; later listeners run as they are added.
    void abandon() {
        if (settled_ || std::exchange(abandoned_, true)) return;
        auto listeners = std::move(listeners_);
        listeners_.clear();
        for (auto& [id, listener] : listeners) listener();
    }

    /// Runs `listener` when the call is abandoned while this object lives, or at once when it
    /// already is. `listener` must only start the ending (post work), never resume a coroutine.
    class Listening {
    public:
        Listening(std::shared_ptr<CallAbandonment> abandonment, std::function<void()> listener)
            : abandonment_(std::move(abandonment)) {
            if (abandonment_->abandoned_) {
                listener();
                return;
            }
            id_ = ++abandonment_->nextID_;
            abandonment_->listeners_.emplace_back(id_, std::move(listener));
            if (auto start = std::exchange(abandonment_->firstListener_, nullptr)) start();
        }
        ~Listening() {
            auto& listeners = abandonment_->listeners_;
            std::erase_if(listeners, [this](const auto& entry) { return entry.first == id_; });
        }
        Listening(const Listening&) = delete;
        Listening& operator=(const Listening&) = delete;

    private:
        std::shared_ptr<CallAbandonment> abandonment_;
        std::uint64_t id_ = 0;
    };

private:
    static const platform::TaskLocal<std::shared_ptr<CallAbandonment>>& local() {
        static const platform::TaskLocal<std::shared_ptr<CallAbandonment>> value;
        return value;
    }

    bool abandoned_ = false;
    bool settled_ = false;
    std::uint64_t nextID_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners_;
    std::function<void()> firstListener_;
};

}  // namespace inkwarden
