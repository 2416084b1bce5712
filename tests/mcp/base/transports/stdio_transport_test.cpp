/*
 * Tests a transport that splits newline-ended messages read from one descriptor and writes
 * newline-ended messages to another, using real pipes, a socket pair and a temporary file. Each
 * test runs its coroutine body through runAsync, connects the transport, feeds the input from the
 * test side with writeAll and drained, and checks what receive() yields, what send() writes and
 * what CapturingLogHandler recorded. Descriptors owns each pair of ends, and a test closes an
 * input's write end to make the transport see end of file. Tests connect before receiving or
 * sending, and disconnect before the body returns.
 */
#include "mcp/base/transports/stdio_transport.hpp"

#include "mcp/base/mcp_error.hpp"
#include "mcp/server/server.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/async/task.hpp"
#include "platform/json/parse.hpp"
#include "support/capturing_log_handler.hpp"
#include "support/run_async.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mcp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing_support::CapturingLogHandler;
using testing_support::runAsync;

/// Two descriptors closed at the end of the test.
struct Descriptors {
    // A value of -1 marks a slot as unset or already closed, and the destructor skips those slots.
    int fds[2] = {-1, -1};
    Descriptors() = default;
    // The moved-from object is left with -1 in both slots so only the new owner closes the ends;
    // declaring this move also removes the implicit copy, so a pair of ends can never be closed
    // twice through copies.
    Descriptors(Descriptors&& other) noexcept : fds{std::exchange(other.fds[0], -1), std::exchange(other.fds[1], -1)} {}
    ~Descriptors() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    // For a pipe, index 0 is the read end and index 1 the write end.
    int& operator[](int i) { return fds[i]; }
    // Resetting to -1 keeps the destructor from closing the number again; closing an input's write
    // end is how the tests produce end of file.
    void close(int i) {
        ::close(fds[i]);
        fds[i] = -1;
    }
};

Descriptors makePipe() {
    Descriptors d;
    // On failure the errno value is carried in the thrown system_error.
    if (::pipe(d.fds) != 0) throw std::system_error(errno, std::generic_category());
    return d;
}

Descriptors makeSocketPair() {
    Descriptors d;
    // Both ends of the pair read and write, so one end can serve as both input and output of a
    // transport.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, d.fds) != 0) throw std::system_error(errno, std::generic_category());
    return d;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        // write may take only part of the bytes, hence the loop; a zero or failed write stops the
        // helper through the assertion instead of spinning.
        ASSERT_GT(n, 0);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

/// Waits until the transport has read everything written to `fd` so far, so the next write lands
/// in a read of its own.
asio::awaitable<void> drained(int fd) {
    // Polls at most 5000 times at about 1 ms each; FIONREAD gives the bytes still unread in the
    // pipe.
    for (int i = 0; i < 5000; ++i) {
        int pending = 0;
        ::ioctl(fd, FIONREAD, &pending);
        if (pending == 0) co_return;
        // Sleeping suspends this coroutine, letting the transport's read loop on the same executor
        // consume the input.
        co_await platform::sleepFor(1ms);
    }
    ADD_FAILURE() << "the transport did not read its input";
}

// Gathers lines until next() yields an empty optional; an exception from the stream passes through
// to the caller.
asio::awaitable<std::vector<std::string>> collect(platform::AsyncStream<std::string> stream) {
    std::vector<std::string> got;
    while (auto next = co_await stream.next()) got.push_back(std::move(*next));
    co_return got;
}

std::shared_ptr<StdioTransport> transportOn(int input, int output, std::optional<logging::Logger> logger = std::nullopt) {
    return std::make_shared<StdioTransport>(input, output, std::move(logger));
}

struct SplitCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> messages;
};

// Example, "split across reads": "ab" holds no line feed, "c\nd" completes "abc" and keeps "d",
// and "e\n" completes "de". Only the line feed splits, so a carriage return stays in the message,
// and trailing bytes without a line feed are dropped at end of file.
TEST(StdioTransportTest, SplitsLinesWhateverTheReads) {
    const std::string longLine(10 * 1024, 'x');
    const std::vector<SplitCase> cases{
        {"empty lines skipped", {"a\n\nb\n"}, {"a", "b"}},
        {"several in one read", {"1\n2\n3\n"}, {"1", "2", "3"}},
        {"carriage return kept", {"{\"x\":1}\r\n"}, {"{\"x\":1}\r"}},
        {"split across reads", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
        {"last line without a line feed dropped", {"one\ntw", "o"}, {"one"}},
        {"ten kilobytes", {longLine.substr(0, 5000), longLine.substr(5000) + "\n"}, {longLine}},
        {"one byte at a time", {"x", "\n", "\n", "y", "z", "\r", "\n"}, {"x", "yz\r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingLogHandler log;
        auto input = makePipe();
        auto output = makePipe();
        auto got = runAsync([&]() -> asio::awaitable<std::vector<std::string>> {
            auto transport = transportOn(input[0], output[1], log.logger());
            co_await transport->connect();
            auto executor = co_await asio::this_coro::executor;
            // The reader is spawned before any write so it consumes lines while the input is fed.
            auto reader = platform::spawn(executor, collect(transport->receive()));
            for (const auto& bytes : c.reads) {
                writeAll(input[1], bytes);
                co_await drained(input[0]);
            }
            // Closing the write end ends the stream, which lets reader.value() finish.
            input.close(1);
            auto messages = co_await reader.value();
            co_await transport->disconnect();
            co_return messages;
        });
        EXPECT_EQ(got, c.messages);
        // Each case must log exactly one end-of-file notice and one trace entry per delivered
        // message.
        EXPECT_EQ(log.countOf(logging::Level::notice, "EOF received"), 1u) << log.dump();
        EXPECT_EQ(log.countOf(logging::Level::trace, "Message received"), c.messages.size());
    }
}

struct CapCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> messages;
    bool fails;
};

// The cap is 16 bytes: a 16-byte line passes, while 17 bytes fails the stream whether the line
// feed arrives in the same read, a later read, or never; lines completed before the long one are
// still delivered, and none after it.
TEST(StdioTransportTest, ALineLongerThanTheCapFailsTheStream) {
    const std::string full(16, 'f');
    const std::vector<CapCase> cases{
        {"a line of exactly the cap", {full + "\n"}, {full}, false},
        {"one byte more, ended in the same read", {"ok\n" + full + "g\nnever\n"}, {"ok"}, true},
        {"one byte more, ended in a later read", {full, "g\n"}, {}, true},
        {"one byte more, never ended", {"ok\n" + full, "g"}, {"ok"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = makePipe();
        auto output = makePipe();
        std::vector<std::string> got;
        std::string failure;
        runAsync([&]() -> asio::awaitable<void> {
            auto transport = transportOn(input[0], output[1]);
            transport->maxLineBytes = full.size();
            co_await transport->connect();
            // The failure surfaces as an MCPError thrown from next() once the delivered lines have
            // been taken.
            auto stream = transport->receive();
            for (const auto& bytes : c.reads) {
                writeAll(input[1], bytes);
                co_await drained(input[0]);
            }
            input.close(1);
            try {
                while (auto next = co_await stream.next()) got.push_back(std::move(*next));
            } catch (const MCPError& e) {
                failure = e.what();
            }
            co_await transport->disconnect();
        });
        EXPECT_EQ(got, c.messages);
        EXPECT_EQ(failure, c.fails ? "Internal error: Message too large" : "");
    }
}

TEST(StdioTransportTest, InputThatKeepsFlowingLeavesTheRuntimeToOthers) {
    // A regular file never makes a read wait, like a pipe whose writer keeps ahead of the reader.
    int file = ::open("/tmp", O_TMPFILE | O_RDWR, 0600);
    ASSERT_GE(file, 0);
    const std::string line = std::string(99, 'x') + "\n";
    // 10000 lines of 100 bytes each put 1,000,000 bytes in the file.
    constexpr std::size_t lines = 10000;
    for (std::size_t i = 0; i < lines; ++i) writeAll(file, line);
    ::lseek(file, 0, SEEK_SET);
    auto output = makePipe();
    CapturingLogHandler log;
    std::size_t seenByOtherWork = 0;
    std::vector<std::string> got;
    runAsync([&]() -> asio::awaitable<void> {
        auto transport = transportOn(file, output[1], log.logger());
        co_await transport->connect();
        auto executor = co_await asio::this_coro::executor;
        // Three posts give other work three turns; if fewer than 5000 messages were logged by
        // then, the read loop must have yielded between reads.
        for (int turn = 0; turn < 3; ++turn) co_await asio::post(executor, asio::use_awaitable);
        seenByOtherWork = log.countOf(logging::Level::trace, "Message received");
        // Messages read before receive() is called are still delivered, so all 10000 must arrive.
        got = co_await collect(transport->receive());
        co_await transport->disconnect();
    });
    ::close(file);
    EXPECT_EQ(got.size(), lines);
    EXPECT_LT(seenByOtherWork, lines / 2) << "the read loop kept the runtime to itself";
}

TEST(StdioTransportTest, AServerAnswersOverASocketPair) {
    auto sockets = makeSocketPair();
    runAsync([&]() -> asio::awaitable<void> {
        // The same socket end is both input and output, so the request and the answer share one
        // connection.
        auto transport = transportOn(sockets[0], sockets[0]);
        auto server = Server::create("stdio-test", "1.0");
        co_await server->start(transport);
        writeAll(sockets[1], "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"ping\"}\n");
        std::string answer;
        // Polls a non-blocking recv up to 5000 times until a whole line of answer has arrived.
        for (int i = 0; i < 5000 && answer.find('\n') == std::string::npos; ++i) {
            char buffer[256];
            auto n = ::recv(sockets[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                answer.append(buffer, static_cast<std::size_t>(n));
            } else {
                co_await platform::sleepFor(1ms);
            }
        }
        EXPECT_FALSE(answer.empty());
        if (!answer.empty() && answer.back() == '\n') answer.pop_back();
        // Comparing parsed values ignores spacing and key order; a ping with id 5 must get an
        // empty result with the same id.
        EXPECT_EQ(platform::json::parse(answer), platform::json::parse(R"({"jsonrpc":"2.0","id":5,"result":{}})"));
        co_await server->stop();
    });
}

TEST(StdioTransportTest, ALargeMessageIsWrittenWholeToASlowReader) {
    auto output = makePipe();
    auto input = makePipe();
    // 100000 bytes is more than a pipe commonly buffers, so the send has to wait for the reader.
    const std::string message(100000, 'm');
    std::string received;
    runAsync([&]() -> asio::awaitable<void> {
        auto transport = transportOn(input[0], output[1]);
        co_await transport->connect();
        auto executor = co_await asio::this_coro::executor;
        // Two sends at once: the second waits for the first, so their bytes never mix.
        auto first = platform::spawn(executor, transport->send(message));
        auto second = platform::spawn(executor, transport->send("after"));
        ::fcntl(output[0], F_SETFL, O_NONBLOCK);
        // Expected is 100000 bytes plus one line feed plus "after\n" (6 bytes), 100007 in all.
        const std::size_t expected = message.size() + 1 + 6;
        for (int i = 0; i < 20000 && received.size() < expected; ++i) {
            // Taking at most 7000 bytes per millisecond keeps the reader slower than the writer.
            char buffer[7000];
            auto n = ::read(output[0], buffer, sizeof buffer);
            if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
            co_await platform::sleepFor(1ms);
        }
        co_await first.value();
        co_await second.value();
        co_await transport->disconnect();
    });
    // The whole large message must come first, then "after", each ended by a line feed.
    EXPECT_EQ(received, message + "\nafter\n");
}

TEST(StdioTransportTest, FailuresAreTransportErrorsWithTheSystemError) {
    auto pipe = makePipe();
    CapturingLogHandler log;
    runAsync([&]() -> asio::awaitable<void> {
        // Sending before connect must fail as a transport error carrying the text of ENOTCONN.
        auto unconnected = transportOn(pipe[0], pipe[1]);
        try {
            co_await unconnected->send("x");
            ADD_FAILURE() << "sent while not connected";
        } catch (const MCPError& e) {
            EXPECT_EQ(e.code(), MCPError::transportErrorCode);
            EXPECT_EQ(std::string(e.what()), "Transport error: " + std::generic_category().message(ENOTCONN));
        }

        // A descriptor of -1 must fail connect with EBADF and leave the transport unconnected.
        auto bad = transportOn(-1, pipe[1]);
        try {
            co_await bad->connect();
            ADD_FAILURE() << "connected to a closed descriptor";
        } catch (const MCPError& e) {
            EXPECT_EQ(std::string(e.what()), "Transport error: " + std::generic_category().message(EBADF));
        }
        EXPECT_FALSE(bad->isConnected());

        // Reading from the pipe's write end fails: the stream ends normally after the error line.
        auto unreadable = transportOn(pipe[1], pipe[1], log.logger());
        co_await unreadable->connect();
        // A second connect must not start another read loop, which the single logged read error
        // confirms.
        co_await unreadable->connect();  // one read loop only
        auto lines = co_await collect(unreadable->receive());
        EXPECT_EQ(lines.size(), 0u);
        EXPECT_EQ(log.countOf(logging::Level::error, "Read error occurred"), 1u) << log.dump();
        // The logged error's metadata holds the system text for EBADF.
        EXPECT_EQ(log.first(logging::Level::error, "Read error occurred")->metadataText("error"),
                  std::generic_category().message(EBADF));
        // The input has ended, but the transport still writes.
        co_await unreadable->send("still");
        co_await unreadable->disconnect();
    });
    char buffer[16] = {};
    // Six bytes are "still" plus its line feed, written after the input had already failed.
    EXPECT_EQ(::read(pipe[0], buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "still\n");
}

TEST(StdioTransportTest, DisconnectEndsTheStreamAndLeavesTheDescriptorsOpen) {
    auto input = makePipe();
    auto output = makePipe();
    runAsync([&]() -> asio::awaitable<void> {
        auto transport = transportOn(input[0], output[1]);
        co_await transport->connect();
        auto stream = transport->receive();
        co_await transport->disconnect();
        // After disconnect, a stream taken earlier ends with an empty optional.
        auto end = co_await stream.next();
        EXPECT_EQ(end, std::nullopt);
    });
    // The input is still non-blocking after disconnect, and a successful fcntl on the output shows
    // the transport did not close either descriptor.
    EXPECT_EQ(::fcntl(input[0], F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    EXPECT_NE(::fcntl(output[1], F_GETFL), -1);
}

TEST(StdioTransportTest, AWaitingReadOrWriteGoesOnWhenTheDescriptorIsReadyAndEndsAtDisconnect) {
    auto input = makePipe();
    auto output = makePipe();
    // A full pipe: the next write waits for the reader.
    ::fcntl(output[1], F_SETFL, O_NONBLOCK);
    std::size_t filled = 0;
    const std::string block(4096, 'f');
    // Writes 4096-byte blocks until the non-blocking pipe refuses more; filled counts the bytes
    // left buffered ahead of the transport's output.
    for (ssize_t n; (n = ::write(output[1], block.data(), block.size())) > 0;) filled += static_cast<std::size_t>(n);
    std::string received;
    std::vector<std::string> lines;
    std::weak_ptr<StdioTransport> left;
    runAsync([&]() -> asio::awaitable<void> {
        auto transport = transportOn(input[0], output[1]);
        co_await transport->connect();
        auto executor = co_await asio::this_coro::executor;
        auto stream = transport->receive();
        // Both wait on an idle input and a full output; each goes on once its descriptor is ready.
        auto sent = platform::spawn(executor, transport->send("out"));
        auto next = platform::spawn(executor, stream.next());
        for (int turn = 0; turn < 3; ++turn) co_await asio::post(executor, asio::use_awaitable);
        // After three turns neither has finished, which shows both the read and the write are
        // waiting on their descriptors.
        EXPECT_FALSE(next.isFinished());
        EXPECT_FALSE(sent.isFinished());
        writeAll(input[1], "{\"id\":1}\n");
        auto line = co_await next.value();
        EXPECT_EQ(line, std::optional<std::string>("{\"id\":1}"));
        ::fcntl(output[0], F_SETFL, O_NONBLOCK);
        // Drains the pipe until the prefilled bytes plus "out\n" (4 bytes) have arrived, which
        // frees room for the waiting write.
        for (int i = 0; i < 10000 && received.size() < filled + 4; ++i) {
            char buffer[8192];
            auto n = ::read(output[0], buffer, sizeof buffer);
            if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
            else co_await platform::sleepFor(1ms);
        }
        co_await sent.value();
        // A read loop waiting on input that never comes ends at disconnect.
        co_await transport->disconnect();
        // The read loop, waiting on an input that never gets more data, must end at disconnect.
        EXPECT_EQ(co_await stream.next(), std::nullopt);
        // Only a weak reference outlives the body; its expiry shows no pending read or write still
        // holds the transport.
        left = transport;
    });
    EXPECT_EQ(received.size(), filled + 4);
    EXPECT_EQ(received.substr(filled), "out\n");
    EXPECT_TRUE(left.expired());
}

}  // namespace
}  // namespace mcp
