#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

namespace asio = boost::asio;

namespace detail {

/// An immutable set of task-local bindings; a binding makes a new set.
class TaskLocals {
public:
    const void* find(const void* key) const noexcept;
    std::shared_ptr<const TaskLocals> with(const void* key, std::shared_ptr<const void> value) const;

private:
    std::vector<std::pair<const void*, std::shared_ptr<const void>>> entries_;
};

/// The cancellation state of one task, shared by the task's executor and its handle: the flag,
/// and the handlers of the cancellable operations the task is waiting on.
struct CancelState {
    bool cancelled = false;
    std::uint64_t nextHandlerId = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> handlers;

    /// Sets the flag and runs every registered handler once.
    void cancel();
};

/// What a task carries from one resumption to the next: its locals and its cancellation state.
/// A spawned task's context is owned by a shared_ptr and is cancellable; a context made for a
/// synchronous binding outside any task is neither.
struct TaskContext : std::enable_shared_from_this<TaskContext> {
    TaskContext() = default;

    std::shared_ptr<const TaskLocals> locals;
    bool cancellable = false;
    CancelState cancel;

    // The task executors' holds on this context (see holdContext).
    std::atomic<std::size_t> executorHolds{0};
    std::mutex executorHoldsMutex;
    std::shared_ptr<TaskContext> heldForExecutors;
};

/// The locals of a task that has none, shared by all of them.
const std::shared_ptr<const TaskLocals>& emptyLocals();

/// The context of the task running on this thread, or null outside any task.
TaskContext* currentTaskContext() noexcept;

/// Installs a task's context for the lifetime of the scope and restores the previous one.
class ContextScope {
public:
    explicit ContextScope(TaskContext* context) noexcept;
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    TaskContext* previous_;
};

/// Counted holds on a task context, for the task executors. The first hold keeps the context
/// through its own shared owner and the last one lets it go; the holds between only count.
TaskContext* holdContext(std::shared_ptr<TaskContext> context);
void releaseLastHold(TaskContext* context) noexcept;

// Inline: asio copies and drops a task's executor many times per operation.
inline void retainContext(TaskContext* context) noexcept {
    context->executorHolds.fetch_add(1, std::memory_order_relaxed);
}
inline void releaseContext(TaskContext* context) noexcept {
    if (context->executorHolds.fetch_sub(1, std::memory_order_acq_rel) == 1) releaseLastHold(context);
}

/// One hold on a task context, for as long as it lives.
class ContextHold {
public:
    explicit ContextHold(TaskContext* context) noexcept : context_(context) {
        if (context_) retainContext(context_);
    }
    ContextHold(const ContextHold& other) noexcept : ContextHold(other.context_) {}
    ContextHold(ContextHold&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}
    ContextHold& operator=(const ContextHold&) = delete;
    ContextHold& operator=(ContextHold&&) = delete;
    ~ContextHold() {
        if (context_) releaseContext(context_);
    }

    TaskContext* get() const noexcept { return context_; }

private:
    TaskContext* context_;
};

/// An executor that installs its task's context around every function it runs, so that each
/// resumption of the task's coroutines sees the task's locals and cancellation state.
///
/// Asio wraps it in its polymorphic executor for each handler and each preference it asks of it,
/// and keeps it in place only when it takes three words at most: so the runtime's io_context
/// executor is held directly, any other executor through one counted pointer, and the context by
/// a counted hold.
class TaskExecutor {
    using Plain = asio::io_context::executor_type;
    using Tracked = decltype(asio::prefer(std::declval<const Plain&>(), asio::execution::outstanding_work.tracked));

    /// Any other executor, shared by the copies of one task executor.
    struct SharedInner : boost::intrusive_ref_counter<SharedInner, boost::thread_safe_counter> {
        explicit SharedInner(const asio::any_io_executor& executor) : executor(executor) {}
        const asio::any_io_executor executor;
    };
    using Other = boost::intrusive_ptr<const SharedInner>;
    using Inner = std::variant<Plain, Tracked, Other>;

    static Inner wrap(const Plain& inner) noexcept { return Inner(std::in_place_type<Plain>, inner); }
    static Inner wrap(const Tracked& inner) noexcept { return Inner(std::in_place_type<Tracked>, inner); }
    static Inner wrap(const asio::any_io_executor& inner) {
        if (const auto* plain = inner.target<Plain>()) return wrap(*plain);
        if (const auto* tracked = inner.target<Tracked>()) return wrap(*tracked);
        return Inner(std::in_place_type<Other>, new SharedInner(inner));
    }

    template <class Visitor>
    decltype(auto) visit(Visitor&& visitor) const {
        if (const auto* plain = std::get_if<Plain>(&inner_)) return visitor(*plain);
        if (const auto* tracked = std::get_if<Tracked>(&inner_)) return visitor(*tracked);
        return visitor(std::get_if<Other>(&inner_)->get()->executor);
    }

public:
    TaskExecutor(const asio::any_io_executor& inner, std::shared_ptr<TaskContext> context)
        : inner_(wrap(inner)), context_(holdContext(std::move(context))) {}

    TaskExecutor(const TaskExecutor& other) noexcept : inner_(other.inner_), context_(other.context_) {
        if (context_) retainContext(context_);
    }
    TaskExecutor(TaskExecutor&& other) noexcept
        : inner_(std::move(other.inner_)), context_(std::exchange(other.context_, nullptr)) {}
    /// Copy and move alike: the argument is made first, then traded.
    TaskExecutor& operator=(TaskExecutor other) noexcept {
        std::swap(inner_, other.inner_);
        std::swap(context_, other.context_);
        return *this;
    }
    ~TaskExecutor() {
        if (context_) releaseContext(context_);
    }

    asio::any_io_executor inner() const {
        return visit([](const auto& inner) { return asio::any_io_executor(inner); });
    }
    TaskContext* context() const noexcept { return context_; }

    template <class Property>
    auto query(const Property& property) const
        -> decltype(asio::query(std::declval<const asio::any_io_executor&>(), property)) {
        using Answer = decltype(asio::query(std::declval<const asio::any_io_executor&>(), property));
        return visit([&](const auto& inner) -> Answer { return asio::query(inner, property); });
    }

    template <class Property>
    auto require(const Property& property) const
        -> std::enable_if_t<asio::can_require<const asio::any_io_executor&, const Property&>::value,
                            TaskExecutor> {
        return visit([&](const auto& inner) { return TaskExecutor(asio::require(inner, property), context_); });
    }

    template <class Property>
    auto prefer(const Property& property) const
        -> std::enable_if_t<asio::can_prefer<const asio::any_io_executor&, const Property&>::value,
                            TaskExecutor> {
        return visit([&](const auto& inner) { return TaskExecutor(asio::prefer(inner, property), context_); });
    }

    template <class Function>
    void execute(Function&& function) const {
        visit([&](const auto& inner) {
            inner.execute([context = ContextHold(context_), function = std::forward<Function>(function)]() mutable {
                ContextScope scope(context.get());
                std::move(function)();
            });
        });
    }

    friend bool operator==(const TaskExecutor& a, const TaskExecutor& b) noexcept {
        if (a.context_ != b.context_ || a.inner_.index() != b.inner_.index()) return false;
        if (const auto* plain = std::get_if<Plain>(&a.inner_)) return *plain == *std::get_if<Plain>(&b.inner_);
        if (const auto* tracked = std::get_if<Tracked>(&a.inner_)) return *tracked == *std::get_if<Tracked>(&b.inner_);
        return std::get_if<Other>(&a.inner_)->get()->executor == std::get_if<Other>(&b.inner_)->get()->executor;
    }
    friend bool operator!=(const TaskExecutor& a, const TaskExecutor& b) noexcept { return !(a == b); }

private:
    // What a requirement or a preference gives, for the same context: one more hold on it.
    template <class Executor>
    TaskExecutor(const Executor& inner, TaskContext* context) : inner_(wrap(inner)), context_(context) {
        if (context_) retainContext(context_);
    }

    Inner inner_;
    TaskContext* context_ = nullptr;
};

static_assert(sizeof(TaskExecutor) <= 3 * sizeof(void*), "asio would hold a larger executor on the heap");

/// The executor below any task wrapping, so that a new task never runs inside another's context.
asio::any_io_executor unwrapExecutor(const asio::any_io_executor& executor);

}  // namespace detail
}  // namespace platform
