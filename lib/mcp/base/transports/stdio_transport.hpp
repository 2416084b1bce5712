#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "logging/logger.hpp"
#include "mcp/base/transport.hpp"
#include "platform/async/async_stream.hpp"
#include "platform/async/one_shot.hpp"
#include "platform/async/task.hpp"

namespace mcp {

/// Newline-delimited JSON-RPC over two file descriptors: each message is one line of UTF-8 JSON
/// ended by a line feed. For a server started by its client these are standard input and output.
///
/// The descriptors are the caller's: the transport makes them non-blocking but never closes
/// them. A read or write that would block waits until the descriptor is ready, so an idle
/// transport costs nothing; regular files work too, as they never make one wait.
/// Confined to one runtime thread; the read loop is a task on it that holds the transport weakly.
class StdioTransport final : public Transport, public std::enable_shared_from_this<StdioTransport> {
public:
    /// The size of the one read buffer.
    static constexpr std::size_t readBufferSize = 4096;
    /// The longest line a peer may send; past it the message stream fails.
    static constexpr std::size_t defaultMaxLineBytes = 16 * 1024 * 1024;

    /// Reads from `input` and writes to `output`. Without a logger it logs to one labelled
    /// "mcp.transport.stdio" that discards everything.
    StdioTransport(int input, int output, std::optional<logging::Logger> logger = std::nullopt);

    ~StdioTransport() override;
    StdioTransport(const StdioTransport&) = delete;
    StdioTransport& operator=(const StdioTransport&) = delete;

    logging::Logger logger() const override { return logger_; }

    /// Makes both descriptors non-blocking (input first) and starts the read loop without waiting
    /// for input. Throws MCPError (transport error wrapping the system error) when `fcntl` fails,
    /// leaving the transport unconnected. A second call does nothing.
    boost::asio::awaitable<void> connect() override;

    /// Ends the message stream normally; the read loop stops before its next read. Does nothing
    /// when not connected. Not meant to be followed by another `connect`.
    boost::asio::awaitable<void> disconnect() override;

    /// Writes `data` and a line feed, all of it, waiting whenever the descriptor would block.
    /// Throws MCPError (transport error wrapping ENOTCONN) when not connected, wrapping the system
    /// error when a write fails, and CancellationError when cancelled while waiting. `data` must
    /// hold no line feed of its own. Concurrent sends are written one after another, each whole.
    boost::asio::awaitable<void> send(std::string data) override;

    /// One element per non-empty line received, without its line feed; every call gives the same
    /// stream. It ends normally at end of input, at a read error, and at `disconnect`; a last line
    /// without a line feed is dropped. A line longer than `maxLineBytes` fails it with MCPError
    /// internal error "Message too large", and nothing more is read.
    platform::AsyncStream<std::string> receive() override { return messages_; }

    bool isConnected() const noexcept { return connected_; }

    /// Read as each read is handled.
    std::size_t maxLineBytes = defaultMaxLineBytes;

private:
    static boost::asio::awaitable<void> readLoop(std::weak_ptr<StdioTransport> weak);
    /// Waits until the input can be read, holding the transport only until the wait starts. False
    /// when the wait failed; the failure is then reported and the stream finished.
    static boost::asio::awaitable<bool> waitForInput(std::shared_ptr<StdioTransport> self,
                                                     std::weak_ptr<StdioTransport> weak);
    /// Handles one read's outcome (`count` bytes, or -1 with `error`). False when reading is
    /// over: end of input, a read error or a line over the limit, with the stream finished.
    bool takeRead(ssize_t count, int error, const char* bytes, std::string& pending);
    /// Hands on every line the bytes complete and keeps the unfinished rest in `pending`. False
    /// when a line, finished or not, is longer than `maxLineBytes`.
    bool consume(const char* bytes, std::size_t count, std::string& pending);
    boost::asio::awaitable<void> writeAll(const std::string& bytes);

    int input_;
    int output_;
    logging::Logger logger_;
    bool connected_ = false;
    platform::AsyncStream<std::string> messages_;
    std::optional<platform::Task<void>> readTask_;
    // Sends wait here in turn, so a send paused on a full pipe is never interleaved with another.
    bool writing_ = false;
    std::deque<platform::OneShot<void>> writeQueue_;
    // Made at the first wait on each descriptor.
    std::shared_ptr<boost::asio::posix::stream_descriptor> inputWatcher_;
    std::shared_ptr<boost::asio::posix::stream_descriptor> outputWatcher_;
};

}  // namespace mcp
