#include "platform/http/fetch_blocking.hpp"

#include "platform/async/task.hpp"

#include <boost/asio/io_context.hpp>

namespace platform::http {

namespace asio = boost::asio;

namespace {

void runOn(asio::io_context& io, const std::function<asio::awaitable<void>(asio::any_io_executor)>& operation,
           std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto task = spawnDetached(io.get_executor(), operation(io.get_executor()));
    while (!task.isFinished() && io.run_one_until(deadline) != 0) {
    }
    if (!task.isFinished()) {
        task.cancel();
        // Cancelled, the task closes its connections and ends within a few turns.
        io.run_for(std::chrono::seconds(1));
        throw HttpError(HttpError::Kind::timedOut, "The request timed out");
    }
    // What the finished task left ready (its sockets' closing) runs now, not in the next call.
    io.poll();
    task.get();
}

}  // namespace

void runBlocking(const std::function<asio::awaitable<void>(asio::any_io_executor)>& operation,
                 std::chrono::steady_clock::duration limit) {
    // One context per thread, made once: setting one up (its epoll, eventfd and timer descriptors)
    // cost as much as a whole loopback request. A call made from inside another one on the same
    // thread gets one of its own, since the outer call is running this one.
    thread_local asio::io_context io;
    if (io.get_executor().running_in_this_thread()) {
        asio::io_context nested;
        runOn(nested, operation, limit);
        return;
    }
    // A context that ran out of work stays stopped until restarted.
    io.restart();
    runOn(io, operation, limit);
}

BufferedResponse fetchBlocking(Request request, BlockingOptions options) {
    // The request's own deadline ends the exchange with its own error; the limit is a safety net.
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    if (!request.deadline || *request.deadline > deadline) request.deadline = deadline;
    BufferedResponse reply;
    runBlocking(
        [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            Client client(executor, options.client);
            reply = co_await client.fetch(std::move(request), options.maxBodyBytes);
        },
        options.limit + std::chrono::seconds(1));
    return reply;
}

}  // namespace platform::http
