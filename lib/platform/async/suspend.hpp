#pragma once

#include "platform/async/task_context.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/intrusive/list.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::detail {

/// Resumes one suspended coroutine with a value by posting to the coroutine's own executor, so
/// the resumer always finishes its own turn first.
template <class V>
using Resume = std::function<void(V)>;

/// One suspended coroutine's handler, kept outside the io_context (in a one-shot, a stream, a
/// task's waiters). Linked into its context's ParkedWaits while it waits.
///
/// Safe-mode hook, not auto-unlink: the hook's own destructor would unlink without the list's
/// lock, so the owner unlinks under the lock first.
struct Parked : boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::safe_link>> {
    virtual ~Parked() = default;
    /// Moves the handler out; the registry's lock is held.
    virtual std::shared_ptr<void> takeLocked() = 0;
};

struct ParkedList {
    std::mutex mutex;
    bool closed = false;
    boost::intrusive::list<Parked, boost::intrusive::constant_time_size<false>> waits;

    void link(Parked& parked) { waits.push_front(parked); }
    void unlink(Parked& parked) {
        if (parked.is_linked()) waits.erase(waits.iterator_to(parked));
    }
};

/// The waits parked on one execution context. A parked handler holds its coroutine and the
/// coroutine often holds what parks it (its one-shot, its stream), a cycle the context cannot
/// see: when the context shuts down, the handlers are destroyed as its own pending operations
/// are, so the coroutines unwind instead of leaking, and a late resume does nothing.
class ParkedWaits : public asio::execution_context::service {
public:
    inline static asio::execution_context::id id;

    explicit ParkedWaits(asio::execution_context& context)
        : asio::execution_context::service(context), list_(std::make_shared<ParkedList>()) {}

    const std::shared_ptr<ParkedList>& list() const noexcept { return list_; }

private:
    void shutdown() override {
        for (;;) {
            std::shared_ptr<void> handler;
            {
                std::lock_guard lock(list_->mutex);
                list_->closed = true;
                if (list_->waits.empty()) return;
                auto& parked = list_->waits.front();
                list_->unlink(parked);
                handler = parked.takeLocked();
            }
            // Destroyed unlocked: the unwinding may drop other parked waits.
        }
    }

    std::shared_ptr<ParkedList> list_;
};

template <class Handler>
class ParkedHandler final : public Parked {
public:
    ParkedHandler(std::shared_ptr<ParkedList> list, Handler handler, const asio::any_io_executor& executor)
        : list_(std::move(list)), handler_(std::move(handler)) {
        // A task's own executor only installs the task's context before it runs the handler:
        // the resume does that itself and posts below it, which spares asio's copies of the
        // task executor (one counted hold each) for every requirement of the post.
        if (const auto* task = executor.target<TaskExecutor>()) {
            target_ = task->inner();
            context_ = task->context();
        } else {
            target_ = executor;
        }
        std::lock_guard lock(list_->mutex);
        if (!list_->closed) list_->link(*this);
    }
    ~ParkedHandler() override {
        // Once taken, the wait is off the list for good: no lock needed to leave it.
        if (taken_.load(std::memory_order_acquire)) return;
        std::lock_guard lock(list_->mutex);
        list_->unlink(*this);
    }

    /// Takes the handler and posts it with `value`; nothing once it was taken (resumed, or its
    /// context shut down). Under the list's lock, which the context's shutdown takes before the
    /// context ends: the context never ends while this thread still posts to it.
    template <class V>
    void resume(V value) {
        std::lock_guard lock(list_->mutex);
        list_->unlink(*this);
        auto handler = std::exchange(handler_, std::nullopt);
        taken_.store(true, std::memory_order_release);
        if (handler) post(std::move(*handler), std::move(value));
    }

    std::shared_ptr<void> takeLocked() override {
        std::shared_ptr<void> handler;
        if (handler_) handler = std::make_shared<Handler>(std::move(*handler_));
        handler_.reset();
        // Last: the owner may free this wait as soon as it sees the flag.
        taken_.store(true, std::memory_order_release);
        return handler;
    }

private:
    /// Posts the taken handler to the waiter's executor, with the waiter's task context.
    template <class V>
    void post(Handler handler, V value) const {
        if (!context_) {
            asio::post(target_, [handler = std::move(handler), value = std::move(value)]() mutable {
                std::move(handler)(std::move(value));
            });
            return;
        }
        // The handler holds its coroutine and so the task's context; the hold keeps the context
        // past the handler's end until the scope is left.
        asio::post(target_, [context = ContextHold(context_), handler = std::move(handler),
                             value = std::move(value)]() mutable {
            ContextScope scope(context.get());
            std::move(handler)(std::move(value));
        });
    }

    std::shared_ptr<ParkedList> list_;
    std::optional<Handler> handler_;
    asio::any_io_executor target_;
    TaskContext* context_ = nullptr;
    std::atomic<bool> taken_{false};
};

/// Suspends the calling coroutine and hands `init` the function that resumes it.
///
/// Bind the result to a local before awaiting it: g++ 12 destroys a capturing lambda that is a
/// temporary of a co_await expression twice.
template <class V, class Init>
asio::awaitable<V> suspend(Init init) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(V)>(
        [init = std::move(init)](auto handler) mutable {
            using Handler = decltype(handler);
            auto executor = asio::get_associated_executor(handler);
            auto& context = asio::query(executor, asio::execution::context);
            auto list = asio::use_service<ParkedWaits>(context).list();
            auto parked = std::make_shared<ParkedHandler<Handler>>(std::move(list), std::move(handler), executor);
            Resume<V> resume = [parked](V value) { parked->resume(std::move(value)); };
            init(std::move(resume));
        },
        asio::use_awaitable);
}

}  // namespace platform::detail
