#include "host/mcp_host.hpp"

#include "host/host_response_text.hpp"
#include "host_harness.hpp"
#include "platform/async/async_stream.hpp"
#include "platform/call_abandonment.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace inkwarden {
namespace {

namespace asio = boost::asio;
using testing::HostHarness;
using testing::testToken;
using testing::RawClient;
using testing::statusBecomes;

/// Answers with what the host read: method, path, headers, body size and body.
MCPHost::Handler echo() {
    return [](mcp::HTTPRequest request, std::string token) -> asio::awaitable<mcp::HTTPResponse> {
        std::string text = request.method + " " + request.path.value_or("-") + " token=" + token + "\n";
        // The token shows as the one in force.
        for (const auto& [name, value] : request.headers)
            if (name != "Authorization") text += "[" + name + "]=[" + value + "]\n";
        const auto& body = request.body;
        text += body ? "body " + std::to_string(body->size()) + ":" + body->substr(0, 40) : std::string("no body");
        co_return mcp::HTTPResponse::data(std::move(text));
    };
}

/// Answers `body`, a request for /wait only once `extraSent` says the client's bytes after its
/// request are in the host's receive queue (or after 20 s).
MCPHost::Handler answerOnceSent(const std::atomic<bool>& extraSent, std::string body) {
    return [&extraSent, body = std::move(body)](mcp::HTTPRequest request,
                                               std::string) -> asio::awaitable<mcp::HTTPResponse> {
        asio::steady_timer pause(co_await asio::this_coro::executor);
        for (int i = 0; i < 4000 && request.path == "/wait" && !extraSent; ++i) {
            pause.expires_after(std::chrono::milliseconds(5));
            co_await pause.async_wait(asio::use_awaitable);
        }
        co_return mcp::HTTPResponse::data(body);
    };
}

/// Answers with the request's path, a request for /hold only once `release` is set (or after 20 s).
MCPHost::Handler answerPathHolding(const std::atomic<bool>& release) {
    return [&release](mcp::HTTPRequest request, std::string) -> asio::awaitable<mcp::HTTPResponse> {
        asio::steady_timer pause(co_await asio::this_coro::executor);
        for (int i = 0; i < 4000 && request.path == "/hold" && !release; ++i) {
            pause.expires_after(std::chrono::milliseconds(5));
            co_await pause.async_wait(asio::use_awaitable);
        }
        co_return mcp::HTTPResponse::data(request.path.value_or(""));
    };
}

std::string answer(std::string_view body) {
    return "HTTP/1.1 200 OK\r\nX-Inkwarden-Launch: " + MCPHost::launchID() + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

TEST(MCPHostTest, ReadsRawRequestsAsTheyArriveOrClosesWithoutAnswer) {
    HostHarness harness({}, echo());
    harness.start();
    const std::string big(4194304, 'b');
    // With the request line and the end, a header block of 64 KiB.
    const std::string filler(65536 - std::string_view("GET / HTTP/1.1\r\nX: \r\n\r\n").size(), 'h');
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string expected;  // empty: closed without an answer
    };
    const std::vector<Case> cases = {
        {"WholeInOneSegment", {"POST /mcp HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 2\r\n\r\n{}"},
         answer("POST /mcp token=" + testToken() + "\n[Content-Length]=[2]\n[Host]=[a]\nbody 2:{}")},
        {"SplitAcrossReads", {"PO", "ST /x HTTP/1.1\r", "\nAuthorization: Bearer " + testToken() + "\r\ncontent-length:  3 \r", "\n\r", "\na", "bc"},
         answer("POST /x token=" + testToken() + "\n[content-length]=[3]\nbody 3:abc")},
        {"BodyInManySegments", {"POST / HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nCONTENT-LENGTH: 6\r\n\r\n", "ab", "cd", "ef"},
         answer("POST / token=" + testToken() + "\n[CONTENT-LENGTH]=[6]\nbody 6:abcdef")},
        {"TwoBlanksBetweenWords", {"GET  /p   HTTP/1.1\r\n\r\n"}, answer("GET /p token=" + testToken() + "\nno body")},
        {"OneWordRequestLine", {"POST\r\nContent-Length: 0\r\n\r\n"}, ""},
        {"DuplicateHeaderLaterWins", {"POST / HTTP/1.1\r\nX-A: 1\r\nX-A:\t2 \r\nno colon here\r\n\r\n"},
         answer("POST / token=" + testToken() + "\n[X-A]=[2]\nno body")},
        {"InvalidUTF8InHeader", {"POST / HTTP/1.1\r\nX: \xC3\x28\r\n\r\n"}, ""},
        {"UnreadableLengthReadsAsZero", {"POST / HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 1e3\r\n\r\nxyz"},
         answer("POST / token=" + testToken() + "\n[Content-Length]=[1e3]\nbody 3:xyz")},
        {"BytesBeyondTheLengthStay", {"POST / HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 1\r\n\r\nxyz"},
         answer("POST / token=" + testToken() + "\n[Content-Length]=[1]\nbody 3:xyz")},
        {"LengthOverTheLimit", {"POST / HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 4194305\r\n\r\n"}, ""},
        {"LengthAtTheLimit", {"POST / HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 4194304\r\n\r\n", big},
         answer("POST / token=" + testToken() + "\n[Content-Length]=[4194304]\nbody 4194304:" + big.substr(0, 40))},
        {"HeaderBlockAtTheLimit", {"GET / HTTP/1.1\r\nX: " + filler + "\r\n\r\n"},
         answer("GET / token=" + testToken() + "\n[X]=[" + filler + "]\nno body")},
        // No client sends such a head: it is refused once 64 KiB have come without its end,
        // before the end comes.
        {"HeaderBlockOverTheLimit", {"GET / HTTP/1.1\r\nX: " + std::string(200000, 'h'), "\r\n\r\n"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(harness.port());
        for (const auto& piece : c.pieces) {
            client.send(piece);
            std::this_thread::yield();
        }
        // A peer that stops sending without completing its request gets no answer either.
        client.finishSending();
        EXPECT_EQ(client.receiveAll(), c.expected);
    }
}

TEST(MCPHostTest, BareLineFeedsNeverEndTheHeaderBlock) {
    HostHarness harness({}, echo());
    harness.start();
    RawClient client(harness.port());
    client.send("POST / HTTP/1.1\nContent-Length: 2\n\n{}");
    client.finishSending();
    EXPECT_EQ(client.receiveAll(), "");
}

TEST(MCPHostTest, WritesStatusReasonsAndOnlyItsOwnContentLength) {
    struct Case {
        int status;
        const char* line;
    };
    const Case cases[] = {{204, "HTTP/1.1 204 OK"},      {421, "HTTP/1.1 421 Error"},
                          {500, "HTTP/1.1 500 Error"},   {406, "HTTP/1.1 406 Not Acceptable"},
                          {202, "HTTP/1.1 202 Accepted"}, {415, "HTTP/1.1 415 Unsupported Media Type"}};
    std::atomic<int> status = 0;
    HostHarness harness({}, [&](mcp::HTTPRequest, std::string) -> asio::awaitable<mcp::HTTPResponse> {
        if (status == 202) co_return mcp::HTTPResponse::accepted({{"content-LENGTH", "99"}});
        co_return mcp::HTTPResponse::error(status, mcp::MCPError::internalError("x"), std::nullopt,
                                           {{"Content-Length", "1"}, {"X-Extra", "y"}});
    });
    harness.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        status = c.status;
        auto received = harness.exchangeRaw("POST / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(received.substr(0, received.find("\r\n")), c.line);
        EXPECT_EQ(received.find("Content-Length: 1\r\n"), std::string::npos);
        EXPECT_EQ(received.find("content-LENGTH"), std::string::npos);
        auto body = testing::bodyOf(received);
        EXPECT_NE(received.find("\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n"),
                  std::string::npos);
        EXPECT_NE(received.find("\r\nX-Inkwarden-Launch: " + MCPHost::launchID() + "\r\n"), std::string::npos);
    }
    EXPECT_TRUE(std::regex_match(MCPHost::launchID(), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
}

TEST(MCPHostTest, ReportsAPortInUseAndRecoversOnRestart) {
    HostHarness harness({}, echo());
    // Someone else holds the port.
    asio::io_context other;
    asio::ip::tcp::acceptor squatter(other, {asio::ip::make_address_v4("127.0.0.1"), harness.port()});
    harness.start();
    auto [running, problem] = harness.main.run([&] { return std::pair{harness.status.running(), harness.status.problem()}; });
    EXPECT_FALSE(running);
    EXPECT_EQ(problem, "Port " + std::to_string(harness.port()) + ": " +
                           boost::system::error_code(asio::error::address_in_use).message());
    squatter.close();
    harness.start();
    auto status = harness.main.run([&] { return std::pair{harness.status.running(), harness.status.problem()}; });
    EXPECT_TRUE(status.first);
    EXPECT_EQ(status.second, std::nullopt);
    EXPECT_NE(harness.exchangeRaw("GET / HTTP/1.1\r\n\r\n"), "");
}

TEST(MCPHostTest, AStoredPortThatIsNoTCPPortIsAProblemWithoutPrefix) {
    HostHarness harness({}, echo());
    testing::storeSettings(harness.settings, R"({"port":70000})");
    harness.start();
    auto problem = harness.main.run([&] { return harness.status.problem(); });
    EXPECT_EQ(problem, "The port 70000 is no valid TCP port.");
}

TEST(MCPHostTest, RestartReadsTheTokenAgain) {
    HostHarness harness({}, echo());
    harness.start();
    EXPECT_NE(harness.exchangeRaw("GET / HTTP/1.1\r\n\r\n").find("token=" + testToken()), std::string::npos);
    harness.settings.setToken("renewed");
    EXPECT_NE(harness.exchangeRaw("GET / HTTP/1.1\r\n\r\n").find("token=" + testToken()), std::string::npos);
    harness.start();
    EXPECT_NE(harness.exchangeRaw("GET / HTTP/1.1\r\n\r\n").find("token=renewed"), std::string::npos);
    EXPECT_TRUE(harness.main.run([&] { return harness.status.running(); }));
}

TEST(MCPHostTest, ClosesAnIdleConnectionWhileServingOthers) {
    MCPHost::Options options;
    options.idleTimeout = std::chrono::milliseconds(300);
    HostHarness harness(options, echo());
    harness.start();
    RawClient idle(harness.port());
    idle.send("POST / HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 5\r\n\r\nab");
    // Others are answered while the idle one waits.
    for (int i = 0; i < 3; ++i) EXPECT_NE(harness.exchangeRaw("GET / HTTP/1.1\r\n\r\n"), "");
    EXPECT_EQ(idle.receiveAll(), "");  // closed by the host, without an answer
}

TEST(MCPHostTest, AnswersARequestWhoseRestArrivesAfterTheHostHadToWait) {
    HostHarness harness({}, echo());
    harness.start();
    RawClient slow(harness.port());
    slow.send("POST /late HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 4\r\n\r\nab");
    // Accepted in order: once a later client is answered, the host has read what `slow` sent.
    EXPECT_NE(harness.exchangeRaw("GET / HTTP/1.1\r\n\r\n"), "");
    slow.send("cd");
    EXPECT_EQ(slow.receiveAll(), answer("POST /late token=" + testToken() + "\n[Content-Length]=[4]\nbody 4:abcd"));
}

TEST(MCPHostTest, WritesALargeAnswerWholeOrClosesAReaderThatStalls) {
    // Far more than the loopback buffers hold while the client does not read.
    const std::string big(16 << 20, 'z');
    for (bool stalls : {false, true}) {
        SCOPED_TRACE(stalls ? "Stalls" : "ReadsAll");
        MCPHost::Options options;
        if (stalls) options.idleTimeout = std::chrono::milliseconds(300);
        std::atomic<bool> asked = false;
        HostHarness harness(options, [&](mcp::HTTPRequest, std::string) -> asio::awaitable<mcp::HTTPResponse> {
            asked = true;
            co_return mcp::HTTPResponse::data(big);
        });
        harness.start();
        RawClient client(harness.port());
        client.limitReceiveBuffer(16384);
        client.send("POST / HTTP/1.1\r\n\r\n");
        if (!stalls) {
            const auto received = client.receiveAll();
            EXPECT_EQ(received.size(), answer(big).size());
            EXPECT_TRUE(received == answer(big));
            continue;
        }
        // The host gives up on the answer after the idle time and closes.
        const auto activeConnections = [&] {
            return harness.run([&]() -> asio::awaitable<std::size_t> { co_return harness.host->activeConnections(); });
        };
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((!asked || activeConnections() > 0) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(activeConnections(), 0u);
        EXPECT_LT(client.receiveAll().size(), big.size());
    }
}

TEST(MCPHostTest, ServesThreeHundredClientsAtOnceWithinTheConnectionCap) {
    std::atomic<int> inFlight = 0;
    std::atomic<int> mostInFlight = 0;
    HostHarness harness({}, [&](mcp::HTTPRequest, std::string) -> asio::awaitable<mcp::HTTPResponse> {
        auto now = ++inFlight;
        for (auto seen = mostInFlight.load(); now > seen && !mostInFlight.compare_exchange_weak(seen, now);) {
        }
        // Hold the connection for a while so that many overlap.
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
        co_await pause.async_wait(asio::use_awaitable);
        --inFlight;
        co_return mcp::HTTPResponse::data("ok");
    });
    harness.start();
    constexpr int kClients = 300;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(harness.port()));
        clients.back()->send("POST / HTTP/1.1\r\n\r\n");
    }
    int answered = 0;
    for (auto& client : clients) answered += testing::bodyOf(client->receiveAll()) == "ok";
    EXPECT_EQ(answered, kClients);
    EXPECT_LE(mostInFlight.load(), 256);
    EXPECT_GT(mostInFlight.load(), 1);
}

TEST(MCPHostTest, ListensByItselfOnceABusyPortIsFree) {
    MCPHost::Options options;
    options.retryInterval = std::chrono::milliseconds(20);
    HostHarness harness(options, echo());
    asio::io_context other;
    auto squatter = std::make_unique<asio::ip::tcp::acceptor>(
        other, asio::ip::tcp::endpoint{asio::ip::make_address_v4("127.0.0.1"), harness.port()});
    harness.start();
    EXPECT_EQ(harness.main.run([&] { return harness.status.problem(); }),
              "Port " + std::to_string(harness.port()) + ": " + boost::system::error_code(asio::error::address_in_use).message());
    EXPECT_FALSE(harness.main.run([&] { return harness.status.running(); }));
    squatter.reset();
    // No start from outside: the host tried again.
    EXPECT_TRUE(statusBecomes(harness, [](const HostStatus& status) { return status.running() && !status.problem(); }));
    EXPECT_NE(harness.exchangeRaw("GET / HTTP/1.1\r\n\r\n").find("token=" + testToken()), std::string::npos);
}

TEST(MCPHostTest, ServesNoTokenItCouldNotStoreAndSaysWhy) {
    MCPHost::Options options;
    options.retryInterval = std::chrono::milliseconds(20);
    HostHarness harness(options, echo());
    testing::storeSettings(harness.settings, R"({"port":)" + std::to_string(harness.port()) + "}");
    // The settings file cannot be locked for writing (a folder stands where its lock file goes).
    auto lock = harness.settings.file().path();
    lock += ".lock";
    std::filesystem::create_directory(lock);
    harness.start();
    auto problem = harness.main.run([&] { return harness.status.problem(); }).value_or("");
    EXPECT_TRUE(problem.starts_with("The access token couldn't be saved: ")) << problem;
    EXPECT_FALSE(harness.main.run([&] { return harness.status.running(); }));
    EXPECT_ANY_THROW(testing::RawClient{harness.port()});  // nothing listens

    std::filesystem::remove(lock);
    EXPECT_TRUE(statusBecomes(harness, [](const HostStatus& status) { return status.running() && !status.problem(); }));
    // The token it serves is the one every other reader gets.
    const auto stored = harness.settings.token();
    EXPECT_EQ(stored.size(), 48u);
    EXPECT_NE(harness.exchangeRaw("GET / HTTP/1.1\r\n\r\n").find("token=" + stored), std::string::npos);
}

TEST(MCPHostTest, SaysWhenAnotherUsersProgramHoldsThePort) {
    if (::getuid() != 0) GTEST_SKIP() << "listening as another user needs root";
    HostHarness harness({}, echo());
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    auto child = testing_support::ChildProcess::fork([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 1;
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int reuse = 1;  // beside the harness's reservation of the port
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(harness.port());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) return 1;
        char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1 || ::read(done[0], &byte, 1) != 1) return 1;
        return 0;
    });
    ASSERT_TRUE(child.started()) << child.failure();
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    harness.start();
    EXPECT_EQ(harness.main.run([&] { return harness.status.problem(); }),
              "Port " + std::to_string(harness.port()) + ": Another user's program holds this port");
    ASSERT_EQ(::write(done[1], "d", 1), 1);
    child.wait(std::chrono::seconds(20));
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

/// Waits, bounded, until `done` holds; polls every few milliseconds.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::size_t activeConnections(HostHarness& harness) {
    return harness.run([&]() -> asio::awaitable<std::size_t> { co_return harness.host->activeConnections(); });
}

std::size_t waitingConnections(HostHarness& harness) {
    return harness.run([&]() -> asio::awaitable<std::size_t> { co_return harness.host->waitingConnections(); });
}

std::size_t parkedConnections(HostHarness& harness) {
    return harness.run([&]() -> asio::awaitable<std::size_t> { co_return harness.host->parkedConnections(); });
}

/// Holds the host's thread while it lives, so that what clients send meanwhile is in before the
/// host takes their connections.
class HostHold {
public:
    explicit HostHold(HostHarness& harness) {
        // Shared with the host's thread, which may still be leaving its wait when this ends.
        auto held = std::make_shared<std::promise<void>>();
        auto holding = held->get_future();
        harness.post([held, release = release_] {
            held->set_value();
            release->get_future().wait_for(std::chrono::seconds(20));
        });
        holding.wait();
    }
    ~HostHold() { release_->set_value(); }
    HostHold(const HostHold&) = delete;
    HostHold& operator=(const HostHold&) = delete;

private:
    std::shared_ptr<std::promise<void>> release_ = std::make_shared<std::promise<void>>();
};

/// Lets a kernel tick pass: the host learns when a connection last showed life from the kernel's
/// clock, which counts in ticks of up to 10 ms, and ranks who waited longest by it.
void afterAKernelTick() {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

/// A client whose `bytes` are in before the host takes its connection, so that it is never parked
/// as silent; they come a tick after any earlier client's.
std::unique_ptr<RawClient> sentBeforeTaken(HostHarness& harness, std::string_view bytes) {
    afterAKernelTick();
    HostHold hold(harness);
    auto client = std::make_unique<RawClient>(harness.port());
    client->send(bytes);
    return client;
}

TEST(MCPHostTest, SendsTheInterimContinueBeforeTheBodyIsSent) {
    HostHarness harness({}, echo());
    harness.start();
    RawClient client(harness.port());
    client.send("POST /big HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    // A client that waits for it before sending the body, as curl does for large bodies.
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_EQ(client.receive(interim.size()), interim);
    client.send("hello");
    EXPECT_EQ(client.receiveAll(),
              answer("POST /big token=" + testToken() + "\n[Content-Length]=[5]\n[Expect]=[100-continue]\nbody 5:hello"));
}

TEST(MCPHostTest, AnAnswerSurvivesBytesTheClientSendsAfterItsRequest) {
    // The handler answers only once the client's extra bytes are in the host's receive queue:
    // closing over unread bytes would reset the connection and drop the answer.
    std::atomic<bool> extraSent = false;
    HostHarness harness({}, answerOnceSent(extraSent, std::string(3000, 'a')));
    harness.start();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        extraSent = false;
        RawClient client(harness.port());
        client.send("POST /wait HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 2\r\n\r\n{}");
        // Accepted in order: once a later client is answered, the host has read the request.
        ASSERT_NE(harness.exchangeRaw("GET / HTTP/1.1\r\n\r\n"), "");
        client.send("stray bytes after the request");
        extraSent = true;
        EXPECT_EQ(client.receiveAll(), answer(std::string(3000, 'a')));
    }
}

TEST(MCPHostTest, AHeadThatTricklesInIsClosedAtItsDeadline) {
    MCPHost::Options options;
    options.headTimeout = std::chrono::milliseconds(300);
    HostHarness harness(options, echo());
    harness.start();
    RawClient slow(harness.port());
    // A byte every 20 ms keeps an idle limit away for ever; the head's deadline is not renewed.
    const std::string head = "POST / HTTP/1.1\r\nX-Padding: " + std::string(5000, 'p');
    bool closed = false;
    for (std::size_t i = 0; i < head.size() && !closed; ++i) {
        if (!slow.send(head.substr(i, 1))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        closed = slow.closedByHost();
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(slow.receiveAll(), "");
}

TEST(MCPHostTest, ABodyBelowTheLeastRateIsClosed) {
    MCPHost::Options options;
    options.headTimeout = std::chrono::milliseconds(200);
    options.minBodyRate = 1000;  // a 1000-byte body has 1.2 s
    HostHarness harness(options, echo());
    harness.start();
    RawClient slow(harness.port());
    slow.send("POST / HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 1000\r\n\r\n");
    bool closed = false;
    for (int i = 0; i < 1000 && !closed; ++i) {
        if (!slow.send("b")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        closed = slow.closedByHost();
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(slow.receiveAll(), "");
}

std::size_t heldRequestBytes(HostHarness& harness) {
    return harness.run([&]() -> asio::awaitable<std::size_t> { co_return harness.host->heldRequestBytes(); });
}

// A flood of heads that come slowly, or begin late, takes no slot: with more of them than slots,
// and a grace and a head deadline that never pass, a request with the token is answered at once.
// A late head that begins while every slot is taken does not go before a newcomer in the listen
// queue; a parked head is answered once it ends.
TEST(MCPHostTest, SlowAndLateHeadsHoldNoSlotAndNeverGoBeforeANewcomer) {
    using namespace std::chrono_literals;
    MCPHost::Options options;
    options.maxConnections = 1;
    options.silentGrace = 60s;
    options.headTimeout = 60s;
    std::atomic<bool> release = false;
    HostHarness harness(options, answerPathHolding(release));
    harness.start();
    std::vector<std::unique_ptr<RawClient>> slow, late;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(sentBeforeTaken(harness, "GET /slow" + std::to_string(i)));
        late.push_back(std::make_unique<RawClient>(harness.port()));
    }
    ASSERT_TRUE(eventually([&] { return parkedConnections(harness) == 8; }));
    EXPECT_EQ(activeConnections(harness), 0u);
    RawClient ping(harness.port(), 5s);
    ping.send("GET /ping HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\n\r\n");
    EXPECT_EQ(testing::bodyOf(ping.receiveAll()), "/ping");

    auto holding = sentBeforeTaken(harness, "GET /hold HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return activeConnections(harness) == 1; }));
    // The late heads begin, the slow ones go on; none ends.
    const auto held = heldRequestBytes(harness);
    for (std::size_t i = 0; i < late.size(); ++i) late[i]->send("GET /late" + std::to_string(i));
    for (auto& client : slow) client->send("/more");
    EXPECT_TRUE(eventually([&] { return heldRequestBytes(harness) > held; }));
    RawClient newcomer(harness.port(), 5s);
    newcomer.send("GET /newcomer HTTP/1.1\r\n\r\n");
    release = true;
    EXPECT_EQ(testing::bodyOf(holding->receiveAll()), "/hold");
    EXPECT_EQ(testing::bodyOf(newcomer.receiveAll()), "/newcomer");

    for (std::size_t i = 0; i < late.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(slow[i]->closedByHost());
        EXPECT_FALSE(late[i]->closedByHost());
        slow[i]->send(" HTTP/1.1\r\n\r\n");
        late[i]->send(" HTTP/1.1\r\n\r\n");
        EXPECT_EQ(testing::bodyOf(slow[i]->receiveAll()), "/slow" + std::to_string(i) + "/more");
        EXPECT_EQ(testing::bodyOf(late[i]->receiveAll()), "/late" + std::to_string(i));
    }
    EXPECT_EQ(parkedConnections(harness), 0u);
}

// While the budget is spent, a parked head that comes in pieces is not read on, as no client sends
// one so: it is closed unanswered, and the request that holds the budget is answered.
TEST(MCPHostTest, AHeadThatComesInPiecesWhileTheBudgetIsSpentIsClosed) {
    using namespace std::chrono_literals;
    MCPHost::Options options;
    options.requestBudget = 64 << 10;
    options.silentGrace = 60s;
    options.headTimeout = 60s;
    HostHarness harness(options, echo());
    harness.start();
    auto pieces = sentBeforeTaken(harness, "GET /pieces");
    ASSERT_TRUE(eventually([&] { return parkedConnections(harness) == 1; }));
    // Its body still coming, a request with the token holds more than the budget.
    RawClient large(harness.port());
    large.send("POST / HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 300000\r\n\r\n" +
               std::string(200000, 'x'));
    ASSERT_TRUE(eventually([&] { return heldRequestBytes(harness) > options.requestBudget; }));
    pieces->send("/more");
    EXPECT_TRUE(eventually([&] { return pieces->closedByHost(); }));
    EXPECT_EQ(pieces->receiveAll(), "");
    large.send(std::string(100000, 'x'));
    EXPECT_EQ(large.receiveAll(), answer("POST / token=" + testToken() + "\n[Content-Length]=[300000]\nbody 300000:" + std::string(40, 'x')));
}

// Connections that have sent nothing hold no slot: with more of them than slots, a client with
// the token is answered at once, and busy clients that write late (well within the grace, their
// machine starved of CPU) are all answered, more of them at once than there are slots, amid a
// burst of new connections that each send their whole request at once, as a load generator does.
TEST(MCPHostTest, SilentConnectionsHoldNoSlotAndLateWritersBeyondTheSlotsAreAllAnswered) {
    MCPHost::Options options;
    options.maxConnections = 4;
    options.silentGrace = std::chrono::seconds(60);
    HostHarness harness(options, echo());
    harness.start();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 12; ++i) clients.push_back(std::make_unique<RawClient>(harness.port()));
    ASSERT_TRUE(eventually([&] { return parkedConnections(harness) == 12; }));
    EXPECT_EQ(activeConnections(harness), 0u);
    RawClient ping(harness.port(), std::chrono::seconds(5));
    ping.send("GET /ping HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ping.receiveAll(), answer("GET /ping token=" + testToken() + "\nno body"));
    std::vector<std::unique_ptr<RawClient>> burst;
    for (std::size_t i = 0; i < 2 * clients.size(); ++i) {
        burst.push_back(std::make_unique<RawClient>(harness.port()));
        burst.back()->send("GET /burst HTTP/1.1\r\nConnection: close\r\n\r\n");
        if (i % 2 == 0) clients[i / 2]->send("GET /late HTTP/1.1\r\n\r\n");
    }
    for (auto& client : clients) EXPECT_EQ(client->receiveAll(), answer("GET /late token=" + testToken() + "\nno body"));
    for (auto& client : burst)
        EXPECT_EQ(client->receiveAll(), answer("GET /burst token=" + testToken() + "\n[Connection]=[close]\nno body"));
    EXPECT_EQ(parkedConnections(harness), 0u);
}

// A connection that sends nothing is closed once it has been silent for the grace since its
// connect, holding no slot meanwhile; time spent in the listen queue counts, so one taken after it
// queued that long is closed at once.
TEST(MCPHostTest, ASilentConnectionIsClosedOnceTheGraceHasPassedSinceItsConnect) {
    using namespace std::chrono_literals;
    MCPHost::Options options;
    options.maxConnections = 1;
    options.silentGrace = 2s;
    std::atomic<bool> release = false;
    HostHarness harness(options, answerPathHolding(release));
    harness.start();
    RawClient holding(harness.port());
    holding.send("GET /hold HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return activeConnections(harness) == 1; }));
    RawClient queued(harness.port());
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + options.silentGrace);
    release = true;
    EXPECT_EQ(testing::bodyOf(holding.receiveAll()), "/hold");
    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return queued.closedByHost(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - released, 1s);

    RawClient silent(harness.port());
    const auto connected = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return parkedConnections(harness) == 1; }));
    EXPECT_EQ(activeConnections(harness), 0u);
    ASSERT_TRUE(eventually([&] { return silent.closedByHost(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - connected, options.silentGrace - 20ms);
    EXPECT_TRUE(eventually([&] { return parkedConnections(harness) == 0; }));
}

// On a computer whose every core is busy, a client may write its request seconds after its connect
// (up to four were measured): with the host's own limits, it is answered.
TEST(MCPHostTest, AClientThatWritesSecondsAfterItsConnectIsAnswered) {
    HostHarness harness({}, echo());
    harness.start();
    RawClient late(harness.port());
    ASSERT_TRUE(eventually([&] { return parkedConnections(harness) == 1; }));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    late.send("GET /late HTTP/1.1\r\n\r\n");
    EXPECT_EQ(late.receiveAll(), answer("GET /late token=" + testToken() + "\nno body"));
}

// A head that announces a body nobody would read is refused from its head: a POST without the
// token, or another method with or without it. The body is neither read nor parsed nor handed on,
// and the refusal is the exchange's own, byte for byte. An empty body and a POST with the token
// reach the exchange as before.
TEST(MCPHostTest, ABodyNobodyWouldReadIsRefusedFromItsHead) {
    std::atomic<int> handled = 0;
    std::atomic<std::size_t> bodyHandedOn = 0;
    HostHarness* running = nullptr;
    HostHarness harness({}, [&](mcp::HTTPRequest request, std::string token) {
        ++handled;
        bodyHandedOn = request.body ? request.body->size() : 0;
        return running->exchange.handle(std::move(request), std::move(token));
    });
    running = &harness;
    harness.start();
    const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
    const auto head = [](const char* method, const std::string& authorization, std::size_t length) {
        return std::string(method) + " /mcp HTTP/1.1\r\nHost: 127.0.0.1:47292\r\n" + authorization +
               "Accept: application/json\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
               "\r\n\r\n";
    };
    // The refusals the exchange gives, as the host writes them.
    const auto refusal = [&](std::string method, std::string authorization) {
        const mcp::HTTPRequest request{std::move(method),
                                       {{"Authorization", std::move(authorization)}, {"Content-Type", "application/json"}},
                                       list, std::string("/mcp")};
        return harness.run([&]() -> asio::awaitable<std::string> {
            const auto refusal = co_await harness.exchange.handle(request, testToken());
            co_return responseHead(refusal, MCPHost::launchID()) + refusal.bodyData().value_or("");
        });
    };
    const auto refused = refusal("POST", "Bearer wrong");
    ASSERT_TRUE(refused.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << refused;
    const auto notAllowed = refusal("GET", "Bearer " + testToken());
    ASSERT_TRUE(notAllowed.starts_with("HTTP/1.1 405 Method Not Allowed\r\n")) << notAllowed;
    ASSERT_EQ(refusal("PUT", "Bearer wrong"), notAllowed);
    std::string numbers = "[";
    while (numbers.size() < (1 << 20)) numbers += "1,";
    struct Case {
        const char* name;
        std::string head;
        std::string body;  // sent only once the answer has come, when it comes from the head
        std::string expected;  // the whole answer from the head, or the status line of another
        bool fromHead;
        bool handled;  // by the exchange, never with the body when it comes from the head
    };
    const std::vector<Case> cases = {
        {"NoToken", head("POST", "", list.size()), list, refused, true, false},
        {"WrongToken", head("POST", "Authorization: Bearer wrong\r\n", list.size()), list, refused, true, false},
        // An unfinished array would get a parse error, were it parsed.
        {"NumbersNeverParsed", head("POST", "", numbers.size()), numbers, refused, true, false},
        {"MethodInLowerCase", head("post", "", list.size()), list, refused, true, false},
        {"AnotherMethod", head("GET", "", numbers.size()), numbers, notAllowed, true, true},
        {"AnotherMethodWithTheToken", head("PUT", "Authorization: Bearer " + testToken() + "\r\n", numbers.size()), numbers,
         notAllowed, true, true},
        {"EmptyBody", head("POST", "", 0), "", "HTTP/1.1 400 Bad Request", false, true},
        {"AnotherMethodWithoutBody", head("GET", "", 0), "", "HTTP/1.1 405 Method Not Allowed", false, true},
        {"WithTheToken", head("POST", "Authorization: Bearer " + testToken() + "\r\n", list.size()), list, "HTTP/1.1 200 OK", false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = handled;
        RawClient client(harness.port());
        client.send(c.head);
        if (!c.fromHead) {
            client.send(c.body);
            const auto received = client.receiveAll();
            EXPECT_EQ(received.substr(0, received.find("\r\n")), c.expected);
        } else {
            // Answered from the head alone, before any of the body is sent.
            EXPECT_EQ(client.receive(c.expected.size()), c.expected);
            client.send(c.body);
            client.finishSending();
            EXPECT_EQ(client.receiveAll(), "");
            EXPECT_EQ(bodyHandedOn, 0u);
        }
        EXPECT_EQ(handled - before, c.handled ? 1 : 0);
    }
    EXPECT_TRUE(eventually([&] {
        return harness.run([&]() -> asio::awaitable<std::size_t> { co_return harness.host->heldRequestBytes(); }) == 0;
    }));
}

TEST(MCPHostTest, AClientThatHasSentNothingMoreIsClosedAtOnceAfterItsAnswer) {
    MCPHost::Options options;
    options.drainTimeout = std::chrono::seconds(60);  // a drain would outlast the client's patience
    HostHarness harness(options, echo());
    harness.start();
    RawClient client(harness.port());
    client.send("POST / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.receiveAll(), answer("POST / token=" + testToken() + "\nno body"));
    EXPECT_EQ(harness.run([&]() -> asio::awaitable<std::size_t> { co_return harness.host->drainingConnections(); }), 0u);
}

TEST(MCPHostTest, ADrainingConnectionHoldsNoSlot) {
    MCPHost::Options options;
    options.maxConnections = 1;
    options.drainTimeout = std::chrono::seconds(60);
    std::atomic<bool> extraSent = false;
    HostHarness harness(options, answerOnceSent(extraSent, "ok"));
    harness.start();
    RawClient talkative(harness.port());
    talkative.send("POST /wait HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(eventually([&] { return activeConnections(harness) == 1 && waitingConnections(harness) == 0; }));
    // Bytes after the request: the host drains them rather than reset the answer away.
    talkative.send("more");
    extraSent = true;
    EXPECT_EQ(testing::bodyOf(talkative.receive(answer("ok").size())), "ok");
    // Its slot is free for the next client while it drains.
    EXPECT_EQ(testing::bodyOf(harness.exchangeRaw("GET / HTTP/1.1\r\n\r\n")), "ok");
    EXPECT_EQ(harness.run([&]() -> asio::awaitable<std::size_t> { co_return harness.host->drainingConnections(); }), 1u);
    talkative.close();
    EXPECT_TRUE(eventually([&] {
        return harness.run([&]() -> asio::awaitable<std::size_t> { co_return harness.host->drainingConnections(); }) == 0;
    }));
}

/// Lowers the process's descriptor limit until no descriptor is left, sends a request meanwhile and
/// expects it answered, and one of `idle` closed for it.
void runOutOfDescriptors(HostHarness& harness, std::vector<std::unique_ptr<RawClient>>& idle) {
    // The client's socket is made first: with the limit lowered, no descriptor is left to take.
    const int ping = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{20, 0};
    ::setsockopt(ping, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // Every lower number taken, so that the one the host frees is the one it can take again.
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    std::vector<int> fillers;
    int limit;
    while ((limit = ::dup(0)) >= 0 && limit <= highest) fillers.push_back(limit);
    ::close(limit);
    rlimit lowered = original;
    lowered.rlim_cur = static_cast<rlim_t>(limit);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(harness.port());
    bool sent = false;
    {
        // Its request is in when the host takes it, so that it is never parked.
        HostHold hold(harness);
        const bool connected = ::connect(ping, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const std::string request = "GET /ping HTTP/1.1\r\n\r\n";
        sent = connected && ::send(ping, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    }
    std::string received;
    char buffer[4096];
    for (ssize_t got; sent && (got = ::recv(ping, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, size_t(got));
    ::setrlimit(RLIMIT_NOFILE, &original);
    ::close(ping);
    for (int fd : fillers) ::close(fd);
    EXPECT_EQ(received, answer("GET /ping token=" + testToken() + "\nno body"));
    int closed = 0;
    for (auto& client : idle) closed += client->closedByHost();
    EXPECT_EQ(closed, 1);
}

// Out of descriptors, a parked connection makes room: the oldest whose head has begun, else the
// oldest that has sent nothing.
TEST(MCPHostTest, OutOfDescriptorsAParkedConnectionMakesRoomABegunHeadFirst) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens a pipe to tell whether memory can be read before it checks an
    // object's type; with every descriptor taken it cannot, and reports a fault that is not there.
    GTEST_SKIP() << "needs descriptors the sanitizers' runtime would take";
#endif
    for (const bool begun : {false, true}) {
        SCOPED_TRACE(begun ? "silent and begun" : "silent only");
        MCPHost::Options options;
        // Nobody's time comes while the test runs.
        options.silentGrace = std::chrono::seconds(60);
        options.headTimeout = std::chrono::seconds(60);
        HostHarness harness(options, echo());
        harness.start();
        std::vector<std::unique_ptr<RawClient>> idle;
        for (std::size_t i = 0; i < 8; ++i) {
            const bool head = begun && i >= 4;
            if (head) {
                idle.push_back(sentBeforeTaken(harness, "GET /idle"));
            } else {
                afterAKernelTick();  // ranked by their connect, as the kernel's clock tells it
                idle.push_back(std::make_unique<RawClient>(harness.port()));
            }
            ASSERT_TRUE(eventually([&] { return parkedConnections(harness) == i + 1; }));
        }
        runOutOfDescriptors(harness, idle);
        EXPECT_TRUE(idle[begun ? 4 : 0]->closedByHost());
    }
}

TEST(MCPHostTest, RequestsBeyondTheBudgetWaitTheirTurnAndAllAreAnswered) {
    MCPHost::Options options;
    options.requestBudget = 1 << 20;
    std::size_t mostHeld = 0;  // read on the runtime thread only
    std::shared_ptr<MCPHost>* host = nullptr;
    HostHarness harness(options, [&](mcp::HTTPRequest request, std::string) -> asio::awaitable<mcp::HTTPResponse> {
        mostHeld = std::max(mostHeld, (*host)->heldRequestBytes());
        co_return mcp::HTTPResponse::data(std::to_string(request.body ? request.body->size() : 0));
    });
    host = &harness.host;
    harness.start();
    // Sixteen bodies of 512 KiB, eight times the budget, all sent at once.
    constexpr int kClients = 16;
    const std::string body(512 << 10, 'x');
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<std::thread> senders;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(harness.port()));
        senders.emplace_back([&client = *clients.back(), &body] {
            client.send("POST / HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        });
    }
    int answered = 0;
    for (auto& client : clients) answered += testing::bodyOf(client->receiveAll()) == std::to_string(body.size());
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(answered, kClients);
    // The budget, one request and one parse past it, and one first read for each connection at most.
    EXPECT_LE(mostHeld, (1u << 20) + (2 + options.parseCostPerByte) * body.size() + kClients * 65536u * 2);
    EXPECT_TRUE(eventually([&] {
        return harness.run([&]() -> asio::awaitable<std::size_t> { co_return harness.host->heldRequestBytes(); }) == 0;
    }));
}

TEST(MCPHostTest, WhatABodyCostsOnceParsedCountsAgainstTheBudget) {
    MCPHost::Options options;
    options.requestBudget = 4 << 20;
    options.parseCostPerByte = 10;
    std::atomic<int> inHandler = 0;
    std::atomic<int> mostInHandler = 0;
    HostHarness harness(options, [&](mcp::HTTPRequest request, std::string) -> asio::awaitable<mcp::HTTPResponse> {
        auto now = ++inHandler;
        for (auto seen = mostInHandler.load(); now > seen && !mostInHandler.compare_exchange_weak(seen, now);) {
        }
        // Held a while, as a parse and a call would, so that requests that may overlap do.
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(30));
        co_await pause.async_wait(asio::use_awaitable);
        --inHandler;
        co_return mcp::HTTPResponse::data(std::to_string(request.body ? request.body->size() : 0));
    });
    harness.start();
    // Eight bodies of 256 KiB: 2 MiB of text fits the budget; parsed (2.8 MiB each) one does, and
    // one more may go past it.
    constexpr int kClients = 8;
    const std::string body(256 << 10, '1');
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(harness.port()));
        clients.back()->send("POST / HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    int answered = 0;
    for (auto& client : clients) answered += testing::bodyOf(client->receiveAll()) == std::to_string(body.size());
    EXPECT_EQ(answered, kClients);
    EXPECT_LE(mostInHandler.load(), 2);
}

// A request of a few KiB never waits behind large ones that have spent the budget: the budget
// keeps a reserve for small requests, so it is answered while they wait. Also when its head came
// after the host took its connection, and was read while the connection was watched.
TEST(MCPHostTest, ASmallRequestNeverWaitsBehindLargeOnesThatSpentTheBudget) {
    using namespace std::chrono_literals;
    for (const bool sentLate : {false, true}) {
        SCOPED_TRACE(sentLate ? "sent after its connection was taken" : "sent with its connection");
        MCPHost::Options options;
        options.requestBudget = 1 << 20;
        std::atomic<bool> release = false;
        HostHarness harness(options, answerPathHolding(release));
        harness.start();
        const auto post = [](std::string_view path, std::size_t size) {
            return "POST " + std::string(path) + " HTTP/1.1\r\nAuthorization: Bearer " + testToken() +
                   "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, '1');
        };
        // Parsed, the first goes past the budget and is held there; the next large one is the one
        // reading on past it, and waits for the rest of its body.
        RawClient holding(harness.port());
        holding.send(post("/hold", 100 << 10));
        ASSERT_TRUE(eventually([&] { return heldRequestBytes(harness) > options.requestBudget; }));
        RawClient large(harness.port());
        const auto largeRequest = post("/large", 20 << 10);
        large.send(largeRequest.substr(0, largeRequest.size() - 1000));
        ASSERT_TRUE(eventually([&] { return waitingConnections(harness) == 1; }));
        RawClient small(harness.port(), 5s);
        if (sentLate) {
            ASSERT_TRUE(eventually([&] { return parkedConnections(harness) == 1; }));
            // The head first, its body once the host has read the head.
            const auto request = post("/small", 2000);
            const auto head = request.find("\r\n\r\n") + 4;
            small.send(request.substr(0, head));
            ASSERT_TRUE(eventually([&] { return parkedConnections(harness) == 0; }));
            small.send(request.substr(head));
        } else {
            small.send(post("/small", 2000));
        }
        EXPECT_EQ(testing::bodyOf(small.receiveAll()), "/small");
        EXPECT_FALSE(large.closedByHost());
        large.send(largeRequest.substr(largeRequest.size() - 1000));
        release = true;
        EXPECT_EQ(testing::bodyOf(holding.receiveAll()), "/hold");
        EXPECT_EQ(testing::bodyOf(large.receiveAll()), "/large");
    }
}

// Heads that have begun and not ended hold a bounded amount together: past it the oldest is
// closed, and a request with the token is answered meanwhile.
TEST(MCPHostTest, HeadsWithoutEndHoldABoundedAmountTogether) {
    using namespace std::chrono_literals;
    MCPHost::Options options;
    options.silentGrace = 60s;
    options.headTimeout = 60s;
    options.maxParkedHeadBytes = 200 << 10;  // three heads of 60 KB
    HostHarness harness(options, echo());
    harness.start();
    const std::string head = "POST / HTTP/1.1\r\nX-Padding: " + std::string(60000, 'p');
    std::vector<std::unique_ptr<RawClient>> heads;
    for (std::size_t i = 0; i < 6; ++i) {
        heads.push_back(sentBeforeTaken(harness, head));
        // From the fourth on the count stays at three, so the oldest's close shows the head was taken.
        ASSERT_TRUE(eventually([&] {
            return parkedConnections(harness) == std::min<std::size_t>(i + 1, 3) && (i < 3 || heads[i - 3]->closedByHost());
        }));
    }
    EXPECT_LE(heldRequestBytes(harness), options.maxParkedHeadBytes);
    for (std::size_t i = 0; i < heads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heads[i]->closedByHost(), i < 3);
    }
    RawClient ping(harness.port(), 5s);
    ping.send("GET /ping HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\n\r\n");
    EXPECT_EQ(ping.receiveAll(), answer("GET /ping token=" + testToken() + "\nno body"));
}

// An event stream the handler answers with goes out as it comes: its head at once, without a
// length, each event as it is yielded, and the close as it ends.
TEST(MCPHostTest, AStreamIsWrittenEventByEventAndEndsWithTheClose) {
    std::promise<platform::AsyncStream<std::string>> made;
    HostHarness harness({}, [&](mcp::HTTPRequest, std::string) -> asio::awaitable<mcp::HTTPResponse> {
        platform::AsyncStream<std::string> events;
        made.set_value(events);
        co_return mcp::HTTPResponse::stream(events, {{"Content-Type", "text/event-stream"}});
    });
    harness.start();
    RawClient client(harness.port());
    client.send("POST / HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 2\r\n\r\n{}");
    auto events = made.get_future().get();
    EXPECT_EQ(client.receiveThrough("\r\n\r\n"), "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nX-Inkwarden-Launch: " +
                                                     MCPHost::launchID() + "\r\nConnection: close\r\n\r\n");
    for (const char* event : {"event: one\ndata: 1\n\n", ": comment\n\n"}) {
        harness.post([events, event] { events.yield(event); });
        EXPECT_EQ(client.receiveThrough("\n\n"), event);
    }
    harness.post([events] {
        events.yield("data: last\n\n");
        events.finish();
    });
    EXPECT_EQ(client.receiveAll(), "data: last\n\n");
    EXPECT_TRUE(eventually([&] { return activeConnections(harness) == 0; }));
}

// A client that leaves in the middle of a stream ends it: the stream is cancelled, so nothing
// more piles up for it, and the call it made is abandoned.
TEST(MCPHostTest, AClientLeavingAStreamCancelsItAndAbandonsTheCall) {
    using Termination = platform::AsyncStream<std::string>::Termination;
    std::shared_ptr<CallAbandonment> call;  // runtime thread only
    std::promise<Termination> terminated;
    HostHarness harness({}, [&](mcp::HTTPRequest, std::string) -> asio::awaitable<mcp::HTTPResponse> {
        call = CallAbandonment::current();
        platform::AsyncStream<std::string> events;
        events.onTermination([&](Termination how) { terminated.set_value(how); });
        events.yield("event: first\n\n");
        co_return mcp::HTTPResponse::stream(events);
    });
    harness.start();
    {
        RawClient client(harness.port());
        client.send("POST / HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(client.receiveThrough("event: first\n\n").ends_with("\r\n\r\nevent: first\n\n"));
    }
    auto ended = terminated.get_future();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(ended.get(), Termination::cancelled);
    EXPECT_TRUE(harness.run([&]() -> asio::awaitable<bool> { co_return call && call->isAbandoned(); }));
    EXPECT_TRUE(eventually([&] { return activeConnections(harness) == 0; }));
}

}  // namespace
}  // namespace inkwarden

namespace inkwarden {
namespace {

/// The host's calls on its connections, one of them failing: the n-th read, or the n-th write.
struct FailingCalls {
    enum class Step { read, write };
    static inline std::atomic<int> made = 0;
    static inline std::atomic<int> failAt = 0;  // none when 0
    static inline std::atomic<Step> failing = Step::read;

    static void arm(Step step, int n) {
        made = 0;
        failing = step;
        failAt = n;
    }
    /// Disarms; true when the failing call was made.
    static bool disarm() {
        const int at = failAt.exchange(0);
        return at != 0 && made >= at;
    }

    static bool fails(Step step, int error) {
        if (failAt == 0 || failing != step || ++made != failAt) return false;
        errno = error;
        return true;
    }
    static ssize_t recv(int fd, void* buffer, std::size_t size, int flags) {
        return fails(Step::read, ECONNRESET) ? -1 : ::recv(fd, buffer, size, flags);
    }
    static ssize_t send(int fd, const void* buffer, std::size_t size, int flags) {
        return fails(Step::write, EPIPE) ? -1 : ::send(fd, buffer, size, flags);
    }
    static ssize_t sendmsg(int fd, const msghdr* message, int flags) {
        return fails(Step::write, EPIPE) ? -1 : ::sendmsg(fd, message, flags);
    }
    static int shutdown(int fd, int how) { return fails(Step::write, ENOTCONN) ? -1 : ::shutdown(fd, how); }
    static SocketCalls calls() { return {recv, send, sendmsg, shutdown}; }
};

// Whichever read or write fails, the host closes that connection (having sent a part of the
// answer at most), holds nothing for it afterwards, and serves the next.
TEST(MCPHostTest, AFailedReadOrWriteAtAnyStepEndsOnlyItsConnection) {
    using Step = FailingCalls::Step;
    MCPHost::Options options;
    options.calls = FailingCalls::calls();
    const std::string big(1 << 20, 'z');
    HostHarness harness(
        options,
        [&](mcp::HTTPRequest request, std::string) -> asio::awaitable<mcp::HTTPResponse> {
            if (request.path == "/big") co_return mcp::HTTPResponse::data(big);
            // Bytes beyond the length stay in the body when they come in the same read.
            if (request.path == "/more") co_return mcp::HTTPResponse::data("more");
            co_return mcp::HTTPResponse::data(*request.path + " " + request.body.value_or(""));
        });
    harness.start();
    // Until the host waits for the rest, or has closed the connection over a failed read.
    const auto whenWaiting = [&](RawClient& c) {
        EXPECT_TRUE(eventually([&] { return waitingConnections(harness) == 1 || c.closedByHost(); }));
    };
    struct Scenario {
        const char* name;
        std::function<std::string(RawClient&)> run;
        std::string expected;
    };
    const std::vector<Scenario> scenarios = {
        {"Whole",
         [](RawClient& c) {
             c.send("POST /whole HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 2\r\n\r\n{}");
             return c.receiveAll();
         },
         answer("/whole {}")},
        {"InPieces",
         [&](RawClient& c) {
             c.send("POST /pieces HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 4\r\n\r\nab");
             whenWaiting(c);
             c.send("cd");
             return c.receiveAll();
         },
         answer("/pieces abcd")},
        {"ContinueFirst",
         [&](RawClient& c) {
             c.send("POST /continue HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
             auto interim = c.receive(25);
             if (interim.size() < 25) return interim;
             c.send("{}");
             return interim + c.receiveAll();
         },
         "HTTP/1.1 100 Continue\r\n\r\n" + answer("/continue {}")},
        {"LargeAnswer",
         [](RawClient& c) {
             c.limitReceiveBuffer(16384);
             c.send("GET /big HTTP/1.1\r\n\r\n");
             return c.receiveAll();
         },
         answer(big)},
        {"BytesAfterTheRequest",
         [](RawClient& c) {
             c.send("POST /more HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 2\r\n\r\n{}more");
             c.finishSending();
             return c.receiveAll();
         },
         answer("more")},
    };
    const auto settled = [&] {
        return harness.run([&]() -> asio::awaitable<bool> {
            auto& host = *harness.host;
            co_return host.activeConnections() == 0 && host.waitingConnections() == 0 &&
                host.drainingConnections() == 0 && host.heldRequestBytes() == 0;
        });
    };
    for (auto step : {Step::read, Step::write}) {
        for (const auto& scenario : scenarios) {
            for (int n = 1; n < 1000; ++n) {
                SCOPED_TRACE(std::string(step == Step::read ? "read " : "write ") + std::to_string(n) + " of " + scenario.name);
                FailingCalls::arm(step, n);
                RawClient client(harness.port());
                const auto received = scenario.run(client);
                // Past the calls the exchange makes: it went through whole.
                if (!FailingCalls::disarm()) {
                    EXPECT_TRUE(received == scenario.expected);
                    break;
                }
                EXPECT_TRUE(scenario.expected.starts_with(received)) << received.substr(0, 200);
                EXPECT_TRUE(eventually(settled));
            }
            EXPECT_EQ(harness.exchangeRaw("POST /after HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 1\r\n\r\nx"), answer("/after x"));
        }
    }
}

}  // namespace
}  // namespace inkwarden

namespace inkwarden {
namespace {

/// A client that never stops sending once answered: every read of a draining connection fills
/// the buffer.
struct EndlessSender {
    static inline std::atomic<int> drainingFd = -1;
    static ssize_t recv(int fd, void* buffer, std::size_t size, int flags) {
        // Only the drain peeks: from then on, the first such connection's client sends without end.
        int none = -1;
        if (flags & MSG_PEEK) drainingFd.compare_exchange_strong(none, fd);
        if (fd != drainingFd || (flags & MSG_PEEK)) return ::recv(fd, buffer, size, flags);
        std::memset(buffer, 'x', size);
        return static_cast<ssize_t>(size);
    }
};

TEST(MCPHostTest, AClientThatNeverStopsSendingHoldsNoOtherConnectionBackAndEndsAtTheDrainLimit) {
    EndlessSender::drainingFd = -1;
    MCPHost::Options options;
    options.calls.recv = EndlessSender::recv;
    options.drainTimeout = std::chrono::milliseconds(200);
    std::atomic<bool> extraSent = false;
    HostHarness harness(options, answerOnceSent(extraSent, "ok"));
    harness.start();
    RawClient endless(harness.port());
    endless.send("POST /wait HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nContent-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(eventually([&] { return activeConnections(harness) == 1 && waitingConnections(harness) == 0; }));
    endless.send("more");
    extraSent = true;
    EXPECT_EQ(endless.receive(answer("ok").size()), answer("ok"));
    // It drains while another is answered.
    ASSERT_TRUE(eventually([&] { return EndlessSender::drainingFd.load() != -1; }));
    EXPECT_EQ(testing::bodyOf(harness.exchangeRaw("GET /next HTTP/1.1\r\n\r\n")), "ok");
    EXPECT_TRUE(eventually([&] { return endless.closedByHost(); }));
    EXPECT_TRUE(eventually([&] {
        return harness.run([&]() -> asio::awaitable<std::size_t> { co_return harness.host->drainingConnections(); }) == 0;
    }));
}

}  // namespace
}  // namespace inkwarden
