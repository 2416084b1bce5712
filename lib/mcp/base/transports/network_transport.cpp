/*
 * Implements a newline-framed message transport over one NetworkConnection, together with the
 * heartbeat frame codec and the configuration constants. `connect` lets one attempt run at a time,
 * and `connectOnce` retries `attemptConnection` with backoff waits. A ready state spawns the
 * receive loop and, when enabled, the heartbeat loop on the executor that `connect` captured. The
 * receive loop appends each read to a buffer, and `consume` cuts it into messages for `messages_`
 * while skipping heartbeat frames. Read and send failures may clear `connected_` and spawn
 * reconnect tasks kept in `reconnections_`. `disconnect` sets `stopping_`, which the loops and
 * pending reconnections check so they stop quietly.
 */
#include "mcp/base/transports/network_transport.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <system_error>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "logging/no_op_log_handler.hpp"
#include "mcp/base/mcp_error.hpp"
#include "mcp/base/transports/detail/failure_text.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/describe.hpp"

namespace mcp {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using State = NetworkConnectionState;

namespace {

// Holds the same four bytes as Heartbeat::magicBytes, as a view for comparing with received text;
// the explicit length keeps the view from ending early at any byte.
constexpr std::string_view magic{"\xF0\x9F\x92\x93", 4};
// From the fifth consecutive empty read on, noteEmptyReads warns and checks the connection state.
constexpr int emptyReadWarningCount = 5;

// Durations from settings: NaN and negatives wait nothing, nothing waits longer than a day, so
// the conversion to a chrono duration never overflows.
Clock::duration scaled(double units, Clock::duration unit) {
    // `!(units > 0)` also catches NaN, because every comparison with NaN is false.
    if (!(units > 0)) return Clock::duration::zero();
    constexpr double day = 24 * 60 * 60;
    // With a backoff of 0.75 and a one-second unit, the result is 0.75 s; an interval of 1e12
    // seconds is capped at 86400 s.
    double seconds = std::min(units * std::chrono::duration<double>(unit).count(), day);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A date as the platform writes one by default: "2001-01-01 00:16:40 +0000".
std::string dateText(double secondsSinceReference) {
    double unixSeconds = secondsSinceReference + NetworkTransport::Heartbeat::referenceDateOffset;
    // A NaN or infinite value cannot be cast to time_t, so it prints as "?".
    if (!std::isfinite(unixSeconds)) return "?";
    // floor sends negative fractions to the earlier second: -0.5 becomes -1, not 0.
    std::time_t time = static_cast<std::time_t>(std::floor(unixSeconds));
    std::tm parts{};
    if (!::gmtime_r(&time, &parts)) return "?";
    char text[64];
    // gmtime_r yields UTC fields, which is why the offset is written as a fixed +0000.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

bool brokenConnection(const std::error_code& error) {
    // Only these two errors make `send` start a reconnection; any other send error just throws.
    return error == std::errc::not_connected || error == std::errc::connection_reset;
}

// Gathers the three arguments of the receive completion so one OneShot can carry them back to
// receiveData.
struct ReadResult {
    std::optional<std::string> content;
    bool isComplete = false;
    std::optional<std::error_code> error;
};

}  // namespace

// --- Heartbeat ---

NetworkTransport::Heartbeat::Heartbeat()
    : timestamp_(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
                 referenceDateOffset) {}

std::uint64_t NetworkTransport::Heartbeat::milliseconds() const noexcept {
    double count = timestamp_ * 1000.0;
    // NaN, and times before the reference date, give 0.
    if (!(count > 0)) return 0;
    // This is 2^64 as a double. At or above it the cast to uint64 would be undefined, so the count
    // saturates instead.
    if (count >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    // The cast truncates: a timestamp of 1.2345 s gives 1234 ms.
    return static_cast<std::uint64_t>(count);
}

std::array<std::uint8_t, 12> NetworkTransport::Heartbeat::rawValue() const noexcept {
    std::array<std::uint8_t, 12> bytes{};
    std::copy(magicBytes.begin(), magicBytes.end(), bytes.begin());
    auto count = milliseconds();
    // Little-endian order: a count of 1000 (0x3E8) puts 0xE8 in byte 4, 0x03 in byte 5 and zeros
    // in bytes 6 to 11.
    for (int i = 0; i < 8; ++i) bytes[4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    return bytes;
}

std::string NetworkTransport::Heartbeat::data() const {
    auto bytes = rawValue();
    return std::string(bytes.begin(), bytes.end());
}

bool NetworkTransport::Heartbeat::isHeartbeat(std::string_view bytes) {
    return bytes.size() >= magic.size() && bytes.substr(0, magic.size()) == magic;
}

std::optional<NetworkTransport::Heartbeat> NetworkTransport::Heartbeat::fromRawValue(std::string_view bytes) {
    if (bytes.size() < size || !isHeartbeat(bytes)) return std::nullopt;
    std::uint64_t count = 0;
    // Each byte goes through uint8_t before widening, so a char with its high bit set cannot
    // sign-extend into the upper bits.
    for (int i = 0; i < 8; ++i) count |= std::uint64_t(static_cast<std::uint8_t>(bytes[4 + i])) << (8 * i);
    // Only whole milliseconds survive the round trip through data(), which is why equality and
    // hashing compare milliseconds() rather than timestamps.
    return Heartbeat(static_cast<double>(count) / 1000.0);
}

std::optional<NetworkTransport::Heartbeat> NetworkTransport::Heartbeat::from(std::string_view bytes) {
    if (bytes.size() < size) return std::nullopt;
    return fromRawValue(bytes);
}

// --- Configurations ---

const NetworkTransport::HeartbeatConfiguration NetworkTransport::HeartbeatConfiguration::defaults{true, 15.0};
// The disabled configuration keeps the default interval, so only `enabled` differs from defaults.
const NetworkTransport::HeartbeatConfiguration NetworkTransport::HeartbeatConfiguration::disabled{false, 15.0};
const NetworkTransport::ReconnectionConfiguration NetworkTransport::ReconnectionConfiguration::defaults{true, 5, 1.5};
const NetworkTransport::ReconnectionConfiguration NetworkTransport::ReconnectionConfiguration::disabled{false, 5, 1.5};
const NetworkTransport::BufferConfiguration NetworkTransport::BufferConfiguration::defaults{10 * 1024 * 1024};
// With no limit, receiveData asks for up to the int64 maximum per read.
const NetworkTransport::BufferConfiguration NetworkTransport::BufferConfiguration::unlimited{std::nullopt};

double NetworkTransport::ReconnectionConfiguration::backoffDelay(std::int64_t attempt) const {
    // With a multiplier of 1.5, attempts 1, 2 and 3 wait 0.5 s, 0.75 s and 1.125 s.
    return 0.5 * std::pow(backoffMultiplier, static_cast<double>(attempt) - 1.0);
}

// --- Lifecycle ---

std::shared_ptr<NetworkTransport> NetworkTransport::create(std::shared_ptr<NetworkConnection> connection,
                                                           std::optional<logging::Logger> logger,
                                                           HeartbeatConfiguration heartbeatConfig,
                                                           ReconnectionConfiguration reconnectionConfig,
                                                           BufferConfiguration bufferConfig) {
    // Plain new is used because make_shared cannot reach the private constructor. Shared ownership
    // is required, since the class calls shared_from_this and weak_from_this.
    return std::shared_ptr<NetworkTransport>(new NetworkTransport(std::move(connection), std::move(logger),
                                                                  heartbeatConfig, reconnectionConfig, bufferConfig));
}

// Without a logger, a no-op handler is installed, so logger_ can always be called.
NetworkTransport::NetworkTransport(std::shared_ptr<NetworkConnection> connection, std::optional<logging::Logger> logger,
                                   HeartbeatConfiguration heartbeatConfig, ReconnectionConfiguration reconnectionConfig,
                                   BufferConfiguration bufferConfig)
    : heartbeatConfig(heartbeatConfig),
      reconnectionConfig(reconnectionConfig),
      bufferConfig(bufferConfig),
      connection_(std::move(connection)),
      logger_(logger ? std::move(*logger) : logging::Logger("mcp.transport.network", logging::NoOpLogHandler())) {}

Clock::duration NetworkTransport::backoffWait(std::int64_t attempt) const {
    // The wait counts in timing.backoffUnit, so tests that shorten the unit shorten every backoff.
    return scaled(reconnectionConfig.backoffDelay(attempt), timing.backoffUnit);
}

asio::awaitable<void> NetworkTransport::connect() {
    if (connected_) co_return;
    // One connect at a time: the send and receive paths may both reconnect, and two attempts on
    // the one connection would steal each other's state reports.
    if (connecting_) {
        // The waiter is resumed or failed below with the running attempt's outcome.
        platform::OneShot<void> outcome;
        connectWaiters_.push_back(outcome);
        co_await outcome.wait();
        co_return;
    }
    // The caller's executor is kept for the tasks that handleConnectionReady and startReconnection
    // spawn later.
    executor_ = co_await asio::this_coro::executor;
    connecting_ = true;
    std::exception_ptr failure;
    try {
        co_await connectOnce();
    } catch (...) {
        failure = std::current_exception();
    }
    // connecting_ is cleared before waiters wake, so a later connect starts its own attempt;
    // exchange hands over the waiters and leaves the list empty.
    connecting_ = false;
    for (auto& waiter : std::exchange(connectWaiters_, {})) {
        if (failure) waiter.fail(failure);
        else waiter.resume();
    }
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> NetworkTransport::connectOnce() {
    // Clearing stopping_ lets a transport that was disconnected connect again.
    stopping_ = false;
    reconnectAttempt_ = 0;
    // With maxAttempts 5 this makes one first attempt plus up to five retries; the sixth failure
    // is rethrown at the check below.
    while (!connected_ && reconnectAttempt_ <= reconnectionConfig.maxAttempts) {
        std::exception_ptr failure;
        try {
            co_await attemptConnection();
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // A cancellation propagates at once, without retrying.
        if (platform::isCancelled()) std::rethrow_exception(failure);
        if (stopping_ || !reconnectionConfig.enabled || reconnectAttempt_ >= reconnectionConfig.maxAttempts)
            std::rethrow_exception(failure);
        auto attempt = ++reconnectAttempt_;
        logger_.debug([&] {
            return "Attempting reconnection (" + std::to_string(attempt) + "/" +
                   std::to_string(reconnectionConfig.maxAttempts) + ")...";
        });
        co_await platform::sleepFor(backoffWait(attempt));
        // Runs after the backoff sleep and before attemptConnection starts the connection again.
        connection_->cancel();
    }
    if (connected_) co_return;
    // Reached only when the loop never runs: with maxAttempts -1, `0 <= -1` is false and the
    // message reads "after 0 attempts".
    throw MCPError::internalError("Failed to connect after " + std::to_string(reconnectAttempt_) + " attempts");
}

asio::awaitable<void> NetworkTransport::attemptConnection() {
    platform::AsyncStream<State> states;
    // The handler finishes the stream after a ready, failed or cancelled state, the three states
    // that end the loop below.
    connection_->setStateUpdateHandler([states](State state) {
        states.yield(state);
        if (state.kind == State::Kind::ready || state.kind == State::Kind::failed ||
            state.kind == State::Kind::cancelled)
            states.finish();
    });
    // No handler stays installed after the attempt, whatever its end.
    struct RemoveHandler {
        std::weak_ptr<NetworkConnection> connection;
        // A weak_ptr keeps the guard from extending the connection's life. The destructor runs on
        // return, on throw, and when the coroutine is destroyed.
        ~RemoveHandler() {
            if (auto c = connection.lock()) c->setStateUpdateHandler({});
        }
    } removeHandler{connection_};
    // The handler is installed before start, so the first state reports reach the stream.
    connection_->start();
    for (;;) {
        auto state = co_await states.next();
        if (!state) {
            // Only a cancelled wait ends the states without a terminal one: never success.
            platform::checkCancellation();
            throw MCPError::internalError("Connection cancelled");
        }
        switch (state->kind) {
            case State::Kind::setup: logger_.debug("Connection setup..."); break;
            case State::Kind::preparing: logger_.debug("Connection preparing..."); break;
            case State::Kind::waiting:
                logger_.debug([&] { return "Connection waiting: " + state->error.message(); });
                break;
            // handleConnectionReady runs before returning, so connected_ is already true when the
            // caller of connect resumes.
            case State::Kind::ready: handleConnectionReady(); co_return;
            case State::Kind::failed:
                logger_.error([&] { return "Connection failed: " + state->error.message(); });
                // The connection's own error propagates, so connectOnce can retry and finally
                // rethrow it.
                throw std::system_error(state->error);
            case State::Kind::cancelled:
                logger_.warning("Connection cancelled");
                throw MCPError::internalError("Connection cancelled");
            // Unknown states keep the loop waiting.
            default: logger_.warning("Unknown connection state"); break;
        }
    }
}

void NetworkTransport::handleConnectionReady() {
    // Resetting the count gives later receive failures the full retry budget.
    connected_ = true;
    reconnectAttempt_ = 0;
    logger_.debug("Network transport connected successfully");
    // The strong pointer keeps the transport alive while the receive loop runs; the heartbeat gets
    // only a weak one.
    platform::spawnDetached(executor_, receiveLoop(shared_from_this()));
    if (heartbeatConfig.enabled) startHeartbeat();
}

void NetworkTransport::startHeartbeat() {
    // Without this cancel, a reconnection would leave two heartbeat loops running.
    if (heartbeatTask_) heartbeatTask_->cancel();
    heartbeatTask_ = platform::spawnDetached(executor_, heartbeatLoop(weak_from_this()));
}

asio::awaitable<void> NetworkTransport::heartbeatLoop(std::weak_ptr<NetworkTransport> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    try {
        // Errors from the first sleep, cancellation included, are swallowed; the loop condition
        // then sees the cancellation.
        co_await platform::sleepFor(self->timing.firstHeartbeatDelay);
    } catch (...) {
    }
    while (!platform::isCancelled()) {
        // The loop also ends after the connection drops; the next ready state starts a new loop.
        if (self->stopping_ || !self->connected_) break;
        std::exception_ptr failure;
        try {
            co_await self->sendHeartbeat();
            co_await platform::sleepFor(scaled(self->heartbeatConfig.interval, self->timing.intervalUnit));
        } catch (...) {
            failure = std::current_exception();
        }
        // After a success the interval sleep is already done, so the loop sends again at once.
        if (!failure) continue;
        self->logger_.warning([&] { return "Heartbeat failed: " + platform::describe(failure); });
        try {
            // After a failure the loop pauses, then tries again; a cancellation during the pause
            // is caught by the loop condition.
            co_await platform::sleepFor(self->timing.heartbeatFailurePause);
        } catch (...) {
        }
    }
}

static asio::awaitable<std::optional<std::error_code>> writeToConnection(std::shared_ptr<NetworkConnection> connection,
                                                                 std::string bytes) {
    // A completion that runs twice resumes nothing the second time.
    platform::OneShot<std::optional<std::error_code>> done;
    connection->send(std::move(bytes), [done](std::optional<std::error_code> error) { done.resume(error); });
    co_return co_await done.wait();
}

asio::awaitable<void> NetworkTransport::sendHeartbeat() {
    if (!connected_ || stopping_) co_return;
    // Each heartbeat is a new frame stamped at send time.
    auto error = co_await writeToConnection(connection_, Heartbeat().data());
    // The thrown error lands in heartbeatLoop's catch and is logged there.
    if (error) throw std::system_error(*error);
    logger_.trace("Heartbeat sent");
}

asio::awaitable<void> NetworkTransport::send(std::string data) {
    if (!connected_) throw MCPError::internalError("Transport not connected");
    data.push_back('\n');
    auto error = co_await writeToConnection(connection_, std::move(data));
    if (!error) co_return;
    auto text = error->message();
    logger_.error("Send error: " + text);
    // Only a send that fails while still connected starts a reconnection. Clearing connected_
    // makes later sends throw "Transport not connected" until the reconnection succeeds.
    if (!stopping_ && reconnectionConfig.enabled && connected_ && brokenConnection(*error)) {
        logger_.warning("Connection appears broken, will attempt to reconnect...");
        connected_ = false;
        // The wait here is a short fixed delay, not a backoff, and reconnectAttempt_ is not
        // incremented.
        startReconnection(timing.sendReconnectionDelay);
    }
    // The caller gets the error even when a reconnection has started.
    throw MCPError::internalError("Send error: " + text);
}

asio::awaitable<void> NetworkTransport::disconnect() {
    // A reconnection that has not finished still gives disconnect work to do when the transport is
    // not connected.
    bool reconnecting = std::any_of(reconnections_.begin(), reconnections_.end(),
                                    [](const platform::Task<void>& task) { return !task.isFinished(); });
    if (!connected_ && !reconnecting) co_return;
    connected_ = false;
    // stopping_ is set before the cancellations, so the loops they wake exit quietly instead of
    // reporting failures.
    stopping_ = true;
    if (heartbeatTask_) {
        heartbeatTask_->cancel();
        heartbeatTask_.reset();
    }
    // A reconnection waiting or connecting would otherwise open the connection again.
    for (auto& task : std::exchange(reconnections_, {})) task.cancel();
    connection_->cancel();
    // Finishing without an error ends the stream normally for its readers.
    messages_.finish();
    logger_.debug("Network transport disconnected");
}

// --- Receiving ---

asio::awaitable<std::string> NetworkTransport::receiveData() {
    std::size_t maximum = std::numeric_limits<std::int64_t>::max();
    if (bufferConfig.maxReceiveBufferSize)
        maximum = static_cast<std::size_t>(std::max<std::int64_t>(1, *bufferConfig.maxReceiveBufferSize));
    platform::OneShot<ReadResult> done;
    connection_->receive(1, maximum, [done](std::optional<std::string> content, bool isComplete,
                                            std::optional<std::error_code> error) {
        done.resume(ReadResult{std::move(content), isComplete, error});
    });
    auto result = co_await done.wait();
    if (result.error)
        throw MCPError::transportError(std::make_exception_ptr(std::system_error(*result.error)));
    if (result.content) co_return std::move(*result.content);
    // A read that returns nothing and has not completed gives an empty string, which receiveLoop
    // counts as an empty read.
    if (!result.isComplete) co_return std::string();
    logger_.trace("Connection completed by peer");
    // The closure goes through handleReceiveFailure like any other failure, so it may lead to a
    // reconnection.
    throw MCPError::connectionClosed();
}

bool NetworkTransport::consume(std::string& buffer, int& emptyReads) {
    // The buffer always begins at a line start. Heartbeat frames are found there in the byte
    // stream, whatever the reads' boundaries: a frame split across reads waits for its rest, and
    // a message glued behind a frame is kept.
    std::size_t position = 0;
    while (position < buffer.size()) {
        std::string_view rest(buffer.data() + position, buffer.size() - position);
        auto prefix = std::min(rest.size(), magic.size());
        // A tail shorter than four bytes that matches the magic so far is kept as a possible
        // frame: for "\xF0\x9F", prefix is 2, the bytes match, and the size check below waits for
        // more.
        if (rest.substr(0, prefix) == magic.substr(0, prefix)) {
            // A frame with fewer than 12 bytes so far stays buffered until its remaining bytes
            // arrive.
            if (rest.size() < Heartbeat::size) break;
            logger_.trace("Received heartbeat from peer");
            if (auto heartbeat = Heartbeat::from(rest.substr(0, Heartbeat::size)))
                logger_.trace([&] { return "Heartbeat timestamp: " + dateText(heartbeat->timestamp()); });
            // A frame is exactly 12 bytes and needs no line feed after it.
            position += Heartbeat::size;
            emptyReads = 0;
            continue;
        }
        auto end = rest.find('\n');
        // An unfinished line stays in the buffer for the next read.
        if (end == std::string_view::npos) break;
        auto line = rest.substr(0, end);
        position += end + 1;
        // Empty lines, such as those from "\n\n", are skipped.
        if (line.empty()) continue;
        logger_.debug("Message received", {{"size", std::to_string(line.size())}});
        messages_.yield(std::string(line));
    }
    // The consumed prefix is erased once, not once per message.
    buffer.erase(0, position);
    // Only the leftover, an unfinished line or partial frame, is checked: at exactly maxLineBytes
    // it passes, and one byte more fails.
    return buffer.size() <= maxLineBytes;
}

asio::awaitable<void> NetworkTransport::receiveLoop(std::shared_ptr<NetworkTransport> self) {
    std::string buffer;
    int emptyReads = 0;
    for (;;) {
        // These checks run before each read, so a disconnect during a pending read is noticed only
        // after that read returns.
        if (!self->connected_ || platform::isCancelled() || self->stopping_) break;
        std::exception_ptr failure;
        try {
            auto block = co_await self->receiveData();
            if (block.empty()) {
                // noteEmptyReads may throw connectionClosed, which the catch below handles as a
                // failure.
                self->noteEmptyReads(++emptyReads);
                // The pause keeps repeated empty completions from spinning the loop.
                co_await platform::sleepFor(self->timing.emptyReadPause);
                continue;
            }
            emptyReads = 0;
            buffer += block;
            if (!self->consume(buffer, emptyReads)) {
                self->failOversizedLine();
                // Returning here skips handleReceiveFailure, so an oversized line is never
                // answered with a reconnection.
                co_return;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) continue;
        // Failures caused by disconnect or cancellation are not reported.
        if (platform::isCancelled() || self->stopping_) break;
        self->handleReceiveFailure(failure);
        // After a failure this loop always ends. A successful reconnection spawns a new loop with
        // an empty buffer, so bytes buffered here are dropped.
        break;
    }
    // Only a stopping transport ends the stream here; otherwise handleReceiveFailure or reconnect
    // has ended it or will.
    if (self->stopping_) {
        self->logger_.debug("Receive loop stopping normally");
        self->messages_.finish();
    }
}

void NetworkTransport::noteEmptyReads(int emptyReads) {
    if (emptyReads < emptyReadWarningCount) return;
    logger_.warning([&] {
        return "Multiple consecutive empty reads (" + std::to_string(emptyReads) + "), possible connection issue";
    });
    // While the state is still ready, the warning repeats on each further empty read.
    if (connection_->state().kind != State::Kind::ready) {
        logger_.warning("Connection no longer ready, exiting receive loop");
        // A dead connection must not look alive: handled as a lost one.
        throw MCPError::connectionClosed();
    }
}

void NetworkTransport::failOversizedLine() {
    // A peer that never ends its line would grow the buffer without bound.
    logger_.error("Receive error: line exceeds the limit");
    connected_ = false;
    connection_->cancel();
    messages_.finish(std::make_exception_ptr(MCPError::internalError("Message too large")));
}

void NetworkTransport::handleReceiveFailure(std::exception_ptr failure) {
    logger_.error([&] { return "Receive error: " + detail::failureText(failure); });
    auto& config = reconnectionConfig;
    // This budget shares reconnectAttempt_ with connectOnce: with maxAttempts 5, failures while
    // the count is 0 to 4 reconnect, and the next one ends the stream.
    if (!config.enabled || reconnectAttempt_ >= config.maxAttempts) {
        messages_.finish(failure);
        return;
    }
    auto attempt = ++reconnectAttempt_;
    logger_.warning([&] {
        return "Error during receive, attempting reconnection (" + std::to_string(attempt) + "/" +
               std::to_string(config.maxAttempts) + ")...";
    });
    connected_ = false;
    // The first attempt with multiplier 1.5 waits 0.5 s.
    startReconnection(backoffWait(attempt));
}

// --- Reconnection ---

void NetworkTransport::startReconnection(Clock::duration delay) {
    // Finished tasks are pruned so the list does not grow across many reconnections.
    std::erase_if(reconnections_, [](const platform::Task<void>& task) { return task.isFinished(); });
    reconnections_.push_back(platform::spawnDetached(executor_, reconnect(shared_from_this(), delay)));
}

asio::awaitable<void> NetworkTransport::reconnect(std::shared_ptr<NetworkTransport> self, Clock::duration delay) {
    try {
        // A cancellation during the wait is swallowed; the check below notices it.
        co_await platform::sleepFor(delay);
    } catch (...) {
    }
    // connected_ is already true when another path has reconnected in the meantime.
    if (self->stopping_ || platform::isCancelled() || self->connected_) co_return;
    // Another reconnection already under way is joined, not restarted.
    if (!self->connecting_) self->connection_->cancel();
    std::exception_ptr failure;
    try {
        co_await self->connect();
    } catch (...) {
        failure = std::current_exception();
    }
    // Nobody else would end the stream: its reader would wait forever on a dead transport.
    if (failure && !self->stopping_ && !self->connected_ && !platform::isCancelled()) self->messages_.finish(failure);
}

}  // namespace mcp
