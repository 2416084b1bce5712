#include "mcp/base/transports/stdio_transport.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "logging/no_op_log_handler.hpp"
#include "mcp/base/transports/detail/failure_text.hpp"
#include "mcp/base/mcp_error.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/async/cancellation_error.hpp"

namespace mcp {

namespace asio = boost::asio;

namespace {

MCPError systemError(int code) {
    return MCPError::transportError(std::make_exception_ptr(std::system_error(code, std::generic_category())));
}

void setNonBlocking(int descriptor) {
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) throw systemError(errno);
}

bool wouldBlock(int code) {
    return code == EAGAIN || code == EWOULDBLOCK;
}

ssize_t readRetrying(int descriptor, char* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(descriptor, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t writeRetrying(int descriptor, const char* bytes, std::size_t size) {
    ssize_t n;
    do {
        n = ::write(descriptor, bytes, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

using Watcher = std::shared_ptr<asio::posix::stream_descriptor>;

// The runtime watches a duplicate, so the caller's descriptor is never closed or registered
// twice, even when input and output are one socket. A regular file cannot be watched, but a
// read or write on one never has to wait either.
Watcher watcherFor(const asio::any_io_executor& executor, int descriptor) {
    int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw systemError(errno);
    auto watcher = std::make_shared<asio::posix::stream_descriptor>(executor);
    boost::system::error_code ec;
    watcher->assign(copy, ec);
    if (ec) {
        ::close(copy);
        throw systemError(ec.value());
    }
    return watcher;
}

// Returns when the descriptor is ready or the wait was cancelled; throws CancellationError when
// the task is cancelled, and the system error when the runtime cannot wait on it.
asio::awaitable<void> waitUntilReady(Watcher watcher, asio::posix::descriptor_base::wait_type type) {
    platform::CancellationHandler onCancel([watcher] { watcher->cancel(); });
    platform::checkCancellation();
    boost::system::error_code ec;
    co_await watcher->async_wait(type, asio::redirect_error(asio::use_awaitable, ec));
    platform::checkCancellation();
    if (ec && ec != asio::error::operation_aborted) throw systemError(ec.value());
}

}  // namespace

StdioTransport::StdioTransport(int input, int output, std::optional<logging::Logger> logger)
    : input_(input),
      output_(output),
      logger_(logger ? std::move(*logger) : logging::Logger("mcp.transport.stdio", logging::NoOpLogHandler())) {}

asio::awaitable<void> StdioTransport::connect() {
    if (connected_) co_return;
    setNonBlocking(input_);
    setNonBlocking(output_);
    connected_ = true;
    logger_.debug("Transport connected successfully");
    auto executor = co_await asio::this_coro::executor;
    readTask_ = platform::spawnDetached(executor, readLoop(weak_from_this()));
}

StdioTransport::~StdioTransport() {
    // A read loop waiting for input would otherwise wait on, for a transport nobody holds.
    if (inputWatcher_) inputWatcher_->cancel();
}

asio::awaitable<void> StdioTransport::disconnect() {
    if (!connected_) co_return;
    connected_ = false;
    if (inputWatcher_) inputWatcher_->cancel();
    messages_.finish();
    logger_.debug("Transport disconnected");
}

bool StdioTransport::consume(const char* bytes, std::size_t count, std::string& pending) {
    // Only the bytes of this read are searched: `pending` holds no line feed, so a long line costs
    // its length once, not once per read.
    const char* end = bytes + count;
    const char* at = bytes;
    while (auto* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) {
        std::string_view tail(at, static_cast<std::size_t>(feed - at));
        at = feed + 1;
        if (pending.size() + tail.size() > maxLineBytes) return false;
        std::string line;
        if (pending.empty()) {
            line.assign(tail);
        } else {
            line = std::move(pending);
            line.append(tail);
            pending.clear();
        }
        if (line.empty()) continue;
        logger_.trace("Message received", {{"size", line.size()}});
        messages_.yield(std::move(line));
    }
    pending.append(at, static_cast<std::size_t>(end - at));
    return pending.size() <= maxLineBytes;
}

asio::awaitable<void> StdioTransport::readLoop(std::weak_ptr<StdioTransport> weak) {
    std::vector<char> buffer(readBufferSize, 0);
    std::string pending;
    while (!platform::isCancelled()) {
        auto self = weak.lock();
        if (!self || !self->connected_) break;
        const ssize_t n = readRetrying(self->input_, buffer.data(), buffer.size());
        const int error = errno;
        if (n < 0 && wouldBlock(error)) {
            auto ready = co_await waitForInput(std::move(self), weak);
            if (!ready) co_return;
            continue;
        }
        if (!self->takeRead(n, error, buffer.data(), pending)) co_return;
        // Input that keeps flowing never blocks a read: give the runtime's other work its turn.
        self.reset();
        auto executor = co_await asio::this_coro::executor;
        co_await asio::post(executor, asio::use_awaitable);
    }
    // What is left of an unfinished line is dropped with the loop's state.
    if (auto self = weak.lock()) self->messages_.finish();
}

asio::awaitable<bool> StdioTransport::waitForInput(std::shared_ptr<StdioTransport> self,
                                                   std::weak_ptr<StdioTransport> weak) {
    std::exception_ptr failure;
    try {
        auto executor = co_await asio::this_coro::executor;
        if (!self->inputWatcher_) self->inputWatcher_ = watcherFor(executor, self->input_);
        auto watcher = self->inputWatcher_;
        self.reset();  // held weakly while waiting, so dropping the transport ends the loop
        co_await waitUntilReady(std::move(watcher), asio::posix::descriptor_base::wait_read);
    } catch (const platform::CancellationError&) {
        // The next pass's cancellation test ends the loop.
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return true;
    self = weak.lock();
    if (self) {
        self->logger_.error("Read error occurred", {{"error", detail::failureText(failure)}});
        self->messages_.finish();
    }
    co_return false;
}

bool StdioTransport::takeRead(ssize_t count, int error, const char* bytes, std::string& pending) {
    if (count < 0) {
        if (!platform::isCancelled()) {
            logger_.error("Read error occurred", {{"error", std::error_code(error, std::generic_category()).message()}});
        }
        messages_.finish();
        return false;
    }
    if (count == 0) {
        logger_.notice("EOF received");
        messages_.finish();
        return false;
    }
    if (!consume(bytes, static_cast<std::size_t>(count), pending)) {
        // A peer that never ends its line would grow the buffer without bound.
        logger_.error("Read error: line exceeds the limit", {{"limit", maxLineBytes}});
        messages_.finish(std::make_exception_ptr(MCPError::internalError("Message too large")));
        return false;
    }
    return true;
}

asio::awaitable<void> StdioTransport::send(std::string data) {
    if (!connected_) throw systemError(ENOTCONN);
    data.push_back('\n');
    if (writing_) {
        platform::OneShot<void> turn;
        writeQueue_.push_back(turn);
        co_await turn.wait();
    }
    writing_ = true;
    std::exception_ptr failure;
    try {
        co_await writeAll(data);
    } catch (...) {
        failure = std::current_exception();
    }
    // The next sender's turn, whatever became of this one.
    if (writeQueue_.empty()) {
        writing_ = false;
    } else {
        auto next = std::move(writeQueue_.front());
        writeQueue_.pop_front();
        next.resume();
    }
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> StdioTransport::writeAll(const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = writeRetrying(output_, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) continue;
        int code = errno;
        if (!wouldBlock(code)) throw systemError(code);
        if (!outputWatcher_) outputWatcher_ = watcherFor(co_await asio::this_coro::executor, output_);
        co_await waitUntilReady(outputWatcher_, asio::posix::descriptor_base::wait_write);
    }
}

}  // namespace mcp
