/*
 * Tests the HTTP client against LoopbackHttpServer, a local server whose handler coroutine decides
 * what each exchange gets back. Most tests go through withServer, which pairs a handler with a
 * client coroutine that receives the server and an executor. On the client side, send gives a
 * streamed response read with body.next(), fetch gives a buffered reply, and failureOf captures an
 * HttpError. The server records each request, so tests check both what the client saw and what
 * reached the server. The last test drives fetchBlocking and runBlocking from a plain thread
 * against a server running on its own thread.
 */
#include "platform/http/client.hpp"

#include "platform/async/cancellation.hpp"
#include "platform/async/one_shot.hpp"
#include "platform/http/fetch_blocking.hpp"
#include "support/loopback_http_server.hpp"
#include "support/run_async.hpp"
#include "support/http_client_fixture.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using platform::http::BufferedResponse;
using platform::http::Client;
using platform::http::Headers;
using platform::http::HttpError;
using platform::http::Request;
using testing_support::failureOf;
using testing_support::get;
using testing_support::LoopbackHttpServer;
using testing_support::runAsync;
using testing_support::TestCertificate;
using testing_support::withServer;
using Exchange = std::shared_ptr<LoopbackHttpServer::Exchange>;

// Parks a server handler for an hour, so only the client's time-out or cancellation can end its
// wait.
asio::awaitable<void> stall() { co_await platform::sleepFor(1h); }

// Lets the other tasks run up to their next wait.
asio::awaitable<void> yieldTurns(int turns = 20) {
    // Each post queues the caller behind whatever is ready; the default of 20 gives client and
    // server coroutines room to reach their reads before a test acts on them.
    for (int i = 0; i < turns; ++i) {
        auto executor = co_await asio::this_coro::executor;
        co_await asio::post(executor, asio::use_awaitable);
    }
}

// add on a name already present, matched without regard to case, joins the values with ", " under
// the first spelling. set replaces the value in place, keeping the field's position and first
// spelling, and get and remove also ignore case.
TEST(HeadersTest, AddJoinsSetReplacesOrderIsKept) {
    Headers headers;
    headers.add("Accept", "application/json");
    headers.add("X-Trace", "1");
    headers.add("accept", "text/event-stream");
    headers.set("X-TRACE", "2");
    headers.set("Authorization", "Bearer t");
    EXPECT_EQ(headers.fields(), (std::vector<Headers::Field>{{"Accept", "application/json, text/event-stream"},
                                                             {"X-Trace", "2"},
                                                             {"Authorization", "Bearer t"}}));
    EXPECT_EQ(headers.get("AUTHORIZATION"), "Bearer t");
    headers.remove("authorization");
    EXPECT_FALSE(headers.contains("Authorization"));
}

// The server sends the head, then waits on sendBody before any chunk. send must therefore return
// on the head alone; if it waited for the body, resume would never be called and the test would
// hang.
TEST(HttpClientTest, SendsTheRequestAndHandsOutTheHeadBeforeTheBody) {
    platform::OneShot<void> sendBody;
    withServer(
        [sendBody](Exchange exchange) -> asio::awaitable<void> {
            // Two spellings of X-Multi must reach the client as the single value "a, b".
            Headers headers{{"Content-Type", "text/plain"}, {"X-Multi", "a"}, {"x-multi", "b"}};
            co_await exchange->startStream(200, headers);
            co_await sendBody.wait();
            co_await exchange->sendChunk("hello ");
            co_await exchange->sendChunk("world");
            co_await exchange->endStream();
        },
        [&](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
            Client client(executor);
            auto request = get(server.url("/path?q=1"));
            request.method = "POST";
            request.headers.set("X-First", "1");
            request.headers.set("Content-Type", "application/json");
            request.body = R"({"a":1})";
            auto response = co_await client.send(std::move(request));
            // The body has not been sent yet: the head arrived on its own.
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.headers.get("content-type"), "text/plain");
            EXPECT_EQ(response.headers.get("X-Multi"), "a, b");
            sendBody.resume();
            std::string body;
            while (auto chunk = co_await response.body.next()) body += *chunk;
            EXPECT_EQ(body, "hello world");
            // Once the body has ended, further next calls keep returning nullopt.
            EXPECT_EQ(co_await response.body.next(), std::nullopt);

            // The recorded request shows three things. The client's own header comes first, Host
            // carries the port, and Content-Length is 7 for the 7-byte JSON body.
            const auto& recorded = server.requests().at(0);
            EXPECT_EQ(recorded.method, "POST");
            EXPECT_EQ(recorded.target, "/path?q=1");
            EXPECT_EQ(recorded.body, R"({"a":1})");
            EXPECT_EQ(recorded.headers.fields().at(0).first, "X-First");
            EXPECT_EQ(recorded.headers.get("Host"), "127.0.0.1:" + std::to_string(server.port()));
            EXPECT_EQ(recorded.headers.get("Content-Length"), "7");
        });
}

// The certificate's only name is localhost. A client given its context succeeds by that name.
// Asking by address, or using a client without the context, fails with secureConnectionFailed, and
// the server records only the one successful request.
TEST(HttpClientTest, ConnectsOverTLSOnlyWhenTheNameMatchesATrustedCertificate) {
    const auto certificate = TestCertificate::make({"DNS:localhost"});
    withServer(
        [](Exchange exchange) -> asio::awaitable<void> { co_await exchange->respond(200, {}, "secret"); },
        [&](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
            platform::http::ClientOptions options;
            options.tls = certificate.clientContext();
            Client trusting(executor, options);
            auto reply = co_await trusting.fetch(get(server.url("localhost", "/")));
            EXPECT_EQ(reply.body, "secret");
            // serverName is the host name the client presented in the TLS handshake.
            EXPECT_EQ(server.requests().at(0).serverName, "localhost");

            // The certificate names localhost, not the address.
            auto mismatch = co_await failureOf(trusting.fetch(get(server.url("127.0.0.1", "/"))));
            EXPECT_TRUE(mismatch && mismatch->kind == HttpError::Kind::secureConnectionFailed);

            // The system's authorities do not know the test certificate.
            Client system(executor);
            auto untrusted = co_await failureOf(system.fetch(get(server.url("localhost", "/"))));
            EXPECT_TRUE(untrusted && untrusted->kind == HttpError::Kind::secureConnectionFailed);
            EXPECT_EQ(server.requests().size(), 1u);
        },
        certificate);
}

// timeout limits the wait for progress, covering the head and then each body chunk, while deadline
// is one fixed point in time for the whole exchange.
TEST(HttpClientTest, TimesOutWithoutProgressAndAtTheDeadline) {
    withServer(
        [](Exchange exchange) -> asio::awaitable<void> {
            // Only /slow-body gets a head and one chunk; every target then stalls.
            if (exchange->request().target == "/slow-body") {
                co_await exchange->startStream(200, {});
                co_await exchange->sendChunk("first");
            }
            co_await stall();
        },
        [&](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
            Client client(executor);
            auto noHead = get(server.url("/no-head"));
            noHead.timeout = 50ms;
            auto error = co_await failureOf(client.send(noHead));
            EXPECT_TRUE(error && error->kind == HttpError::Kind::timedOut);

            auto slowBody = get(server.url("/slow-body"));
            // Long enough for the head on a busy machine; the body then stalls for good.
            slowBody.timeout = 250ms;
            auto response = co_await client.send(slowBody);
            EXPECT_EQ(co_await response.body.next(), "first");
            error = co_await failureOf(response.body.next());
            EXPECT_TRUE(error && error->kind == HttpError::Kind::timedOut);

            auto pastDeadline = get(server.url("/slow-body"));
            // The head and first chunk arrive in time, yet fetch still fails once this point 80ms
            // ahead passes during the stalled body.
            pastDeadline.deadline = std::chrono::steady_clock::now() + 80ms;
            error = co_await failureOf(client.fetch(pastDeadline));
            EXPECT_TRUE(error && error->kind == HttpError::Kind::timedOut);
        });
}

// The server sends /moved as a 302 to a relative /target, /away as a 307 to the other server, and
// /loop to itself. A GET follows and keeps Authorization within its origin, while a POST gets the
// 302 back. followRedirects false stops at the 302, the cross-origin hop drops Authorization, and
// the loop ends in tooManyRedirects.
TEST(HttpClientTest, FollowsRedirectsOnlyForGetAndKeepsAuthorizationInItsOrigin) {
    asio::io_context io;
    LoopbackHttpServer other(io.get_executor(), [](Exchange exchange) -> asio::awaitable<void> {
        co_await exchange->respond(200, {}, "other");
    });
    const auto otherURL = other.url("/elsewhere");
    LoopbackHttpServer server(io.get_executor(), [otherURL](Exchange exchange) -> asio::awaitable<void> {
        const auto& target = exchange->request().target;
        Headers headers;
        int status = 200;
        // The comma operator sets the status and the Location header in one statement.
        if (target == "/moved") status = 302, headers.set("Location", "/target");
        else if (target == "/away") status = 307, headers.set("Location", otherURL);
        else if (target == "/loop") status = 301, headers.set("Location", "/loop");
        co_await exchange->respond(status, headers, status == 200 ? "here" : "");
    });
    runAsync(io, [&]() -> asio::awaitable<void> {
        platform::http::ClientOptions options;
        options.maxRedirects = 3;
        Client client(io.get_executor(), options);
        auto moved = get(server.url("/moved"));
        moved.headers.set("Authorization", "Bearer local");
        auto reply = co_await client.fetch(moved);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "here");
        // reply.url is the URL the final response came from, after the redirects.
        EXPECT_EQ(reply.url.path(), "/target");
        EXPECT_EQ(server.requests().back().headers.get("Authorization"), "Bearer local");

        auto post = get(server.url("/moved"));
        post.method = "POST";
        post.body = "{}";
        reply = co_await client.fetch(post);
        EXPECT_EQ(reply.status, 302);
        EXPECT_EQ(server.requests().back().target, "/moved");

        auto unfollowed = get(server.url("/moved"));
        unfollowed.followRedirects = false;
        reply = co_await client.fetch(unfollowed);
        EXPECT_EQ(reply.status, 302);

        auto away = get(server.url("/away"));
        away.headers.set("Authorization", "Bearer local");
        reply = co_await client.fetch(away);
        EXPECT_EQ(reply.body, "other");
        EXPECT_FALSE(other.requests().back().headers.contains("Authorization"));

        auto error = co_await failureOf(client.fetch(get(server.url("/loop"))));
        EXPECT_TRUE(error && error->kind == HttpError::Kind::tooManyRedirects);
    });
}

// checkRedirect sees each target before the client connects to it. The first pass sees /hop,
// resolved against the server, and then the other server's URL. In the second pass the check
// throws for the other server's port, and that exception reaches the caller unchanged.
TEST(HttpClientTest, EveryRedirectTargetPassesTheRequestsCheckBeforeAnyConnection) {
    asio::io_context io;
    LoopbackHttpServer other(io.get_executor(), [](Exchange exchange) -> asio::awaitable<void> {
        co_await exchange->respond(200, {}, "other");
    });
    const auto otherURL = other.url("/elsewhere");
    LoopbackHttpServer server(io.get_executor(), [otherURL](Exchange exchange) -> asio::awaitable<void> {
        Headers headers;
        if (exchange->request().target == "/moved") headers.set("Location", "/hop");
        if (exchange->request().target == "/hop") headers.set("Location", otherURL);
        co_await exchange->respond(headers.contains("Location") ? 302 : 200, headers, "");
    });
    struct Refused {};
    runAsync(io, [&]() -> asio::awaitable<void> {
        Client client(io.get_executor());
        std::vector<std::string> checked;
        auto request = get(server.url("/moved"));
        request.checkRedirect = [&](const boost::urls::url& target) { checked.emplace_back(target.buffer()); };
        auto reply = co_await client.fetch(request);
        EXPECT_EQ(reply.body, "other");
        EXPECT_EQ(checked, (std::vector<std::string>{server.url("/hop"), otherURL}));

        // Refused at the second hop: its target is never connected to.
        request.checkRedirect = [&](const boost::urls::url& target) {
            if (target.port() == std::to_string(other.port())) throw Refused{};
        };
        bool refused = false;
        try {
            co_await client.fetch(request);
        } catch (const Refused&) {
            refused = true;
        }
        EXPECT_TRUE(refused);
        // Still 1, from the first fetch: the refused hop opened no connection.
        EXPECT_EQ(other.connectionCount(), 1u);
        EXPECT_EQ(server.requests().back().target, "/hop");
    });
}

// response.cancel fails a pending next with the kind cancelled, while cancelling the task that
// awaits next gives CancellationError instead. invalidateAndCancel fails a send still awaiting its
// head, and every later send, with cancelled.
TEST(HttpClientTest, CancellationStopsAResponseInFlight) {
    withServer(
        [](Exchange exchange) -> asio::awaitable<void> {
            // /no-head stalls before any head, so send stays pending; other targets send a head
            // and then stall the body.
            if (exchange->request().target != "/no-head") co_await exchange->startStream(200, {});
            co_await stall();
        },
        [&](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
            Client client(executor);
            auto response = co_await client.send(get(server.url("/")));
            // Spawned so the read is in flight while this coroutine cancels the response.
            auto reading = platform::spawn(executor, response.body.next());
            co_await yieldTurns();
            response.cancel();
            auto error = co_await failureOf(reading.value());
            EXPECT_TRUE(error && error->kind == HttpError::Kind::cancelled);

            // Cancelling the task that waits gives it its cancellation.
            auto body = (co_await client.send(get(server.url("/")))).body;
            auto task = platform::spawn(executor, body.next());
            co_await yieldTurns();
            task.cancel();
            auto cancelled = co_await failureOf<platform::CancellationError>(task.value());
            EXPECT_TRUE(cancelled.has_value());

            // Invalidating the client stops what is in flight and what comes later.
            auto pending = platform::spawn(executor, client.send(get(server.url("/no-head"))));
            co_await yieldTurns();
            client.invalidateAndCancel();
            auto invalidated = co_await failureOf(pending.value());
            EXPECT_TRUE(invalidated && invalidated->kind == HttpError::Kind::cancelled);
            auto later = co_await failureOf(client.send(get(server.url("/"))));
            EXPECT_TRUE(later && later->kind == HttpError::Kind::cancelled);
        });
}

// A body cut off partway fails with networkConnectionLost, and every later next fails the same
// way. A reply that is not HTTP gives badServerResponse, the stopped server's port gives
// cannotConnectToHost, and an ftp URL gives badURL.
TEST(HttpClientTest, ReportsConnectionsThatFailOrEndEarly) {
    withServer(
        [](Exchange exchange) -> asio::awaitable<void> {
            if (exchange->request().target == "/garbage") {
                co_await exchange->writeRaw("NOT HTTP\r\n\r\n");
                exchange->close();
                co_return;
            }
            co_await exchange->startStream(200, {});
            co_await exchange->sendChunk("data: half");
            exchange->close();
        },
        [&](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
            Client client(executor);
            auto response = co_await client.send(get(server.url("/drop")));
            EXPECT_EQ(co_await response.body.next(), "data: half");
            auto lost = co_await failureOf(response.body.next());
            EXPECT_TRUE(lost && lost->kind == HttpError::Kind::networkConnectionLost);
            // The failure stays: the body never reads as complete.
            lost = co_await failureOf(response.body.next());
            EXPECT_TRUE(lost && lost->kind == HttpError::Kind::networkConnectionLost);

            auto garbage = co_await failureOf(client.send(get(server.url("/garbage"))));
            EXPECT_TRUE(garbage && garbage->kind == HttpError::Kind::badServerResponse);

            // The port is read before stop so the next request goes to the port the stopped server
            // used.
            const auto closedPort = server.port();
            server.stop();
            auto refused = co_await failureOf(client.send(get("http://127.0.0.1:" + std::to_string(closedPort) + "/")));
            EXPECT_TRUE(refused && refused->kind == HttpError::Kind::cannotConnectToHost);

            auto unsupported = co_await failureOf(client.send(get("ftp://127.0.0.1/")));
            EXPECT_TRUE(unsupported && unsupported->kind == HttpError::Kind::badURL);
        });
}

// fetch's second argument caps the body size: a 1000-byte body fits a limit of 1000 and fails with
// responseTooLarge at 999.
TEST(HttpClientTest, ReadsWholeBodiesWithinALimit) {
    withServer(
        [](Exchange exchange) -> asio::awaitable<void> { co_await exchange->respond(200, {}, std::string(1000, 'x')); },
        [&](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
            Client client(executor);
            auto reply = co_await client.fetch(get(server.url("/")), 1000);
            EXPECT_EQ(reply.body.size(), 1000u);
            auto error = co_await failureOf(client.fetch(get(server.url("/")), 999));
            EXPECT_TRUE(error && error->kind == HttpError::Kind::responseTooLarge);
        });
}

// The server runs on its own thread, with a work guard that keeps its io_context running while
// idle. The test thread meanwhile calls the blocking API from outside any coroutine.
TEST(HttpClientTest, FetchesBlockingFromOutsideAnyRuntime) {
    asio::io_context serverIO;
    auto work = asio::make_work_guard(serverIO);
    LoopbackHttpServer server(serverIO.get_executor(), [](Exchange exchange) -> asio::awaitable<void> {
        if (exchange->request().target == "/stall") co_await stall();
        Headers headers{{"X-Reply", "yes"}};
        co_await exchange->respond(201, headers, "made");
    });
    std::thread serverThread([&] { serverIO.run(); });

    auto reply = platform::http::fetchBlocking(get(server.url("/")));
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.headers.get("X-Reply"), "yes");
    EXPECT_EQ(reply.body, "made");
    // An address is connected to as it stands; a name is resolved first.
    auto byName = get(server.url("/"));
    byName.url.set_encoded_host("localhost");
    EXPECT_EQ(platform::http::fetchBlocking(byName).body, "made");
    try {
        platform::http::BlockingOptions options;
        // limit bounds the whole blocking call, so /stall fails with timedOut after 50ms.
        options.limit = 50ms;
        platform::http::fetchBlocking(get(server.url("/stall")), options);
        ADD_FAILURE() << "no time-out";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind, HttpError::Kind::timedOut);
    }

    // A blocking caller can stream a body too.
    std::string streamed;
    // runBlocking runs the coroutine on the calling thread with an executor it supplies. The
    // second argument is a time limit, and going past it throws HttpError, as the /stall call
    // below shows.
    platform::http::runBlocking(
        [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            Client client(executor);
            auto response = co_await client.send(get(server.url("/")));
            while (auto chunk = co_await response.body.next()) streamed += *chunk;
        },
        10s);
    EXPECT_EQ(streamed, "made");
    EXPECT_THROW(platform::http::runBlocking(
                     [&](asio::any_io_executor executor) -> asio::awaitable<void> {
                         Client client(executor);
                         co_await client.send(get(server.url("/stall")));
                     },
                     50ms),
                 HttpError);

    // After a time-out the thread's next call starts clean, and a call made from inside another
    // one on the same thread is served too.
    EXPECT_EQ(platform::http::fetchBlocking(get(server.url("/"))).body, "made");
    std::string nested;
    // fetchBlocking called from inside a runBlocking coroutine on the same thread must still
    // complete and return the body.
    platform::http::runBlocking(
        [&](asio::any_io_executor) -> asio::awaitable<void> {
            nested = platform::http::fetchBlocking(get(server.url("/"))).body;
            co_return;
        },
        10s);
    EXPECT_EQ(nested, "made");

    // stop makes serverIO's run return despite the work guard, which lets the thread be joined.
    serverIO.stop();
    serverThread.join();
}

}  // namespace
