/*
 * Tests when the HTTP Client reuses a kept-alive connection to a loopback server and when it must
 * open a new one instead. Each test pairs a server handler coroutine with a client body coroutine
 * through withKeepAliveServer. The server records every request with the number of the connection
 * it came on, and the client side checks those numbers, connectionCount and
 * closedIdleConnectionCount. The cases cover plain and TLS reuse, replies or requests that bar
 * reuse, one retry after a stale idle connection, which methods may be resent, concurrency, event
 * streams, idle-pool limits and lifetime, and invalidation.
 */
#include "platform/http/client.hpp"

#include "platform/async/cancellation.hpp"
#include "platform/async/one_shot.hpp"
#include "platform/async/task.hpp"
#include "support/eventually.hpp"
#include "support/loopback_http_server.hpp"
#include "support/run_async.hpp"
#include "support/http_client_fixture.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using platform::http::Client;
using platform::http::ClientOptions;
using platform::http::Headers;
using platform::http::HttpError;
using platform::http::Request;
using testing_support::eventually;
using testing_support::failureOf;
using testing_support::get;
using testing_support::LoopbackHttpServer;
using testing_support::runAsync;
using testing_support::TestCertificate;
using Exchange = std::shared_ptr<LoopbackHttpServer::Exchange>;

// The server keeps connections alive.
template <class Body>
void withKeepAliveServer(LoopbackHttpServer::Handler handler, Body body, std::optional<TestCertificate> certificate = {}) {
    // The final argument is set to true for every test in this file, and an empty certificate runs
    // the server without TLS.
    testing_support::withServer(std::move(handler), std::move(body), std::move(certificate), true);
}

// A fixed 200 reply with no headers and the body "hello", used wherever the reply's content does
// not matter.
asio::awaitable<void> answerPlainly(Exchange exchange) { co_await exchange->respond(200, {}, "hello"); }

// Lists connection numbers in the order the server recorded requests. For example, {1, 1, 1, 1}
// means four requests on the first connection, and {1, 2} means the second request arrived on a
// newly opened connection.
std::vector<std::size_t> connectionsOf(const LoopbackHttpServer& server) {
    std::vector<std::size_t> connections;
    for (const auto& request : server.requests()) connections.push_back(request.connection);
    return connections;
}

TEST(HttpConnectionReuseTest, SequentialRequestsShareOneConnectionPerHostName) {
    const auto certificate = TestCertificate::make({"DNS:localhost", "IP:127.0.0.1"});
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "TLS" : "plain");
        withKeepAliveServer(
            [](Exchange exchange) -> asio::awaitable<void> {
                const auto& target = exchange->request().target;
                // Three kinds of reply: a body sent in two chunks, an empty-bodied 202, and a
                // plain body echoing the target.
                if (target == "/chunked") {
                    co_await exchange->startStream(200, {});
                    co_await exchange->sendChunk("one ");
                    co_await exchange->sendChunk("two");
                    co_await exchange->endStream();
                } else if (target == "/accepted") {
                    co_await exchange->respond(202, {}, "");
                } else {
                    co_await exchange->respond(200, {}, "body of " + target);
                }
            },
            [&](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
                ClientOptions options;
                // Only the TLS pass gives the client a TLS context built from the test
                // certificate.
                if (secure) options.tls = certificate.clientContext();
                Client client(executor, options);
                auto reply = co_await client.fetch(get(server.url("localhost", "/a")));
                EXPECT_EQ(reply.body, "body of /a");
                reply = co_await client.fetch(get(server.url("localhost", "/chunked")));
                EXPECT_EQ(reply.body, "one two");
                // A reply whose body is empty frees its connection with the head.
                auto post = get(server.url("localhost", "/accepted"));
                post.method = "POST";
                post.body = "{}";
                // send hands back the response without reading its body, unlike fetch.
                auto accepted = co_await client.send(post);
                EXPECT_EQ(accepted.status, 202);
                reply = co_await client.fetch(get(server.url("localhost", "/b")));
                EXPECT_EQ(reply.body, "body of /b");
                // All four requests, including the chunked one and the unread 202, came on
                // connection 1, so each reply returned the connection to the pool.
                EXPECT_EQ(connectionsOf(server), (std::vector<std::size_t>{1, 1, 1, 1}));

                // Another host name for the same address and port gets a connection of its own.
                reply = co_await client.fetch(get(server.url("127.0.0.1", "/c")));
                EXPECT_EQ(reply.body, "body of /c");
                // Both names reach the same server, yet the count goes from 1 to 2, so idle
                // connections are pooled per host name.
                EXPECT_EQ(server.connectionCount(), 2u);
            },
            secure ? std::optional(certificate) : std::nullopt);
    }
}

// Each case makes the connection of the first request unusable for reuse, so the follow-up /second
// must arrive on connection 2.
TEST(HttpConnectionReuseTest, ClosesConnectionsItMayNotReuse) {
    struct Case {
        const char* name;
        // How the server answers /first in this case.
        std::function<asio::awaitable<void>(Exchange)> firstReply;
        // How the client sends /first and what it does with the reply.
        std::function<asio::awaitable<void>(Client&, Request)> firstRequest;
    };
    // Reads the whole reply and checks the status.
    auto fetchWhole = [](Client& client, Request request) -> asio::awaitable<void> {
        auto reply = co_await client.fetch(std::move(request));
        EXPECT_EQ(reply.status, 200);
    };
    const Case cases[] = {
        {"ServerSaysClose",
         [](Exchange exchange) -> asio::awaitable<void> {
             Headers headers{{"Connection", "close"}};
             co_await exchange->respond(200, headers, "bye");
         },
         fetchWhole},
        {"HTTP10Reply",
         [](Exchange exchange) -> asio::awaitable<void> {
             // An HTTP/1.0 status line, even with a keep-alive header and an exact Content-Length,
             // is expected to stop the client from reusing the connection.
             co_await exchange->writeRaw("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok");
         },
         fetchWhole},
        {"CallerSaysClose", answerPlainly,
         [fetchWhole](Client& client, Request request) -> asio::awaitable<void> {
             // The caller's own Connection: close header on the request.
             request.headers.set("Connection", "close");
             co_await fetchWhole(client, std::move(request));
         }},
        {"BodyDroppedUnread", answerPlainly,
         [](Client& client, Request request) -> asio::awaitable<void> {
             // The body is never read before the response goes out of scope.
             auto response = co_await client.send(std::move(request));
             EXPECT_EQ(response.status, 200);
         }},
        {"BodyDroppedAfterAChunk",
         [](Exchange exchange) -> asio::awaitable<void> {
             co_await exchange->startStream(200, {});
             co_await exchange->sendChunk("first");
             // The stream never ends, so the connection still has an unfinished body when the
             // client drops it after one chunk.
             co_await platform::sleepFor(1h);
         },
         [](Client& client, Request request) -> asio::awaitable<void> {
             auto response = co_await client.send(std::move(request));
             EXPECT_EQ(co_await response.body.next(), "first");
         }},
        {"BodyCancelledAtItsEnd", answerPlainly,
         [](Client& client, Request request) -> asio::awaitable<void> {
             auto response = co_await client.send(std::move(request));
             // Cancelled without reading, even though the short body may already have arrived
             // whole.
             response.cancel();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withKeepAliveServer(
            [&c](Exchange exchange) -> asio::awaitable<void> {
                if (exchange->request().target == "/first") {
                    co_await c.firstReply(exchange);
                } else {
                    co_await exchange->respond(200, {}, "second");
                }
            },
            [&](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
                Client client(executor);
                co_await c.firstRequest(client, get(server.url("/first")));
                auto reply = co_await client.fetch(get(server.url("/second")));
                EXPECT_EQ(reply.body, "second");
                // {1, 2}: whatever ended the first exchange, /second needed a new connection.
                EXPECT_EQ(connectionsOf(server), (std::vector<std::size_t>{1, 2}));
            });
    }
}

// The caller's Connection header reaches the server unchanged, and the client then closes the
// connection itself.
TEST(HttpConnectionReuseTest, SendsTheCallersConnectionHeader) {
    withKeepAliveServer(answerPlainly, [](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
        Client client(executor);
        auto request = get(server.url("/"));
        request.headers.set("Connection", "close");
        co_await client.fetch(request);
        // at(0) throws if the server recorded no request, failing the test.
        EXPECT_EQ(server.requests().at(0).headers.get("Connection"), "close");
        // Closed by the client at once, not left idle for a later request.
        EXPECT_TRUE(co_await eventually([&] { return server.closedIdleConnectionCount() == 1; }));
    });
}

// A request that fails on a stale idle connection is sent once more on a new connection, and only
// once.
TEST(HttpConnectionReuseTest, RetriesOnceOnANewConnectionWhenTheIdleOneWasClosed) {
    struct Case {
        const char* name;
        // How the server ends the first connection after answering its first request.
        bool closeAfterFirstReply;
        std::size_t requestsSeen;
    };
    // Closed right after the reply, the connection is seen dead before reuse or fails on it; closed
    // when the next request arrives, it fails on it. Either way the request goes out once more.
    constexpr Case kCases[] = {{"ClosedWhileIdle", true, 2}, {"ClosedAsTheRequestArrives", false, 3}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        withKeepAliveServer(
            [&c](Exchange exchange) -> asio::awaitable<void> {
                const auto& request = exchange->request();
                // On connection 1, any request other than /first is read and recorded, then the
                // connection is closed with no reply.
                if (request.connection == 1 && request.target != "/first") {
                    exchange->close();
                    co_return;
                }
                co_await exchange->respond(200, {}, "answer to " + request.target);
                // In the ClosedWhileIdle case the server closes straight after answering /first.
                if (c.closeAfterFirstReply) exchange->close();
            },
            [&](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
                Client client(executor);
                auto reply = co_await client.fetch(get(server.url("/first")));
                EXPECT_EQ(reply.body, "answer to /first");
                reply = co_await client.fetch(get(server.url("/again")));
                EXPECT_EQ(reply.body, "answer to /again");
                // 2 is /first on connection 1 plus /again on connection 2. 3 adds the /again that
                // connection 1 recorded before closing unanswered.
                EXPECT_EQ(server.requests().size(), c.requestsSeen);
                // Exactly two connections in both cases, so the retry happened once and the retry
                // did not itself fail.
                EXPECT_EQ(server.connectionCount(), 2u);
            });
    }
}

TEST(HttpConnectionReuseTest, ResendsOnlyWhatIsSafeToRepeat) {
    // The server reads the second request on the kept connection and closes it unanswered: it may
    // have acted on it. Only a method that is safe to repeat goes out again.
    struct Case {
        const char* method;
        bool resent;
    };
    // GET, HEAD and OPTIONS are expected to go out again; POST, PUT, PATCH and DELETE are not.
    constexpr Case kCases[] = {{"GET", true},   {"HEAD", true},    {"OPTIONS", true},
                               {"POST", false}, {"PUT", false},    {"PATCH", false}, {"DELETE", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.method);
        withKeepAliveServer(
            [](Exchange exchange) -> asio::awaitable<void> {
                const auto& request = exchange->request();
                if (request.connection == 1 && request.target != "/first") {
                    exchange->close();
                    co_return;
                }
                co_await exchange->respond(200, {}, "");
            },
            [&](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
                Client client(executor);
                co_await client.fetch(get(server.url("/first")));
                auto request = get(server.url("/call"));
                request.method = c.method;
                // Every method carries the same body, so the resend decision rests on the method
                // alone.
                request.body = "{}";
                // failureOf gives an empty result when the fetch succeeds and the HttpError
                // otherwise.
                auto error = co_await failureOf(client.fetch(request));
                std::vector<std::string> seen;
                for (const auto& recorded : server.requests()) seen.push_back(recorded.method + " " + recorded.target);
                const std::string call = std::string(c.method) + " /call";
                if (c.resent) {
                    // gtest evaluates the streamed message only when the expectation fails, so
                    // what() is reached only when an error exists.
                    EXPECT_FALSE(error) << error->what();
                    EXPECT_EQ(seen, (std::vector<std::string>{"GET /first", call, call}));
                } else {
                    EXPECT_TRUE(error && error->kind == HttpError::Kind::networkConnectionLost)
                        << (error ? error->what() : "no error");
                    // The call is recorded once and the error reports a lost connection instead of
                    // a retry.
                    EXPECT_EQ(seen, (std::vector<std::string>{"GET /first", call}));
                    // No resend means no second connection was opened.
                    EXPECT_EQ(server.connectionCount(), 1u);
                }
            });
    }
}

// An idle connection that the server visibly closed is dropped before use, so even a POST succeeds
// on a new connection.
TEST(HttpConnectionReuseTest, APostSkipsAnIdleConnectionTheServerClosed) {
    // A shared flag set by the handler after it closes, so the client side can wait for the close.
    auto closed = std::make_shared<bool>(false);
    withKeepAliveServer(
        [closed](Exchange exchange) -> asio::awaitable<void> {
            co_await exchange->respond(200, {}, "answer to " + exchange->request().target);
            if (exchange->request().target != "/first") co_return;
            exchange->close();
            *closed = true;
        },
        [&](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
            Client client(executor);
            co_await client.fetch(get(server.url("/first")));
            std::function<bool()> serverClosed = [closed] { return *closed; };
            // Waiting makes the close happen before the POST is sent, so the client can see the
            // connection is dead instead of failing on it.
            EXPECT_TRUE(co_await eventually(serverClosed));
            auto post = get(server.url("/call"));
            post.method = "POST";
            post.body = "{}";
            auto reply = co_await client.fetch(post);
            EXPECT_EQ(reply.body, "answer to /call");
            EXPECT_EQ(connectionsOf(server), (std::vector<std::size_t>{1, 2}));
        });
}

TEST(HttpConnectionReuseTest, DoesNotRetryOnceTheServerMayHaveActed) {
    struct Case {
        const char* name;
        // Whether a first request leaves an idle connection for the one that fails.
        bool reused;
        std::string path;
        HttpError::Kind expected;
    };
    const Case cases[] = {
        // A new connection that fails was not closed under the request while idle.
        {"NewConnectionDropped", false, "/drop", HttpError::Kind::networkConnectionLost},
        // The answer had begun.
        {"AnswerCutShort", true, "/cut", HttpError::Kind::networkConnectionLost},
        // The server may still be working on it.
        {"NoAnswerInTime", true, "/stall", HttpError::Kind::timedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withKeepAliveServer(
            [](Exchange exchange) -> asio::awaitable<void> {
                const auto& target = exchange->request().target;
                if (target == "/drop") {
                    exchange->close();
                } else if (target == "/cut") {
                    // Half a status header, then the connection closes.
                    co_await exchange->writeRaw("HTTP/1.1 200 OK\r\nContent-");
                    exchange->close();
                } else if (target == "/stall") {
                    // The handler never answers, so only the request's own timeout ends the call.
                    co_await platform::sleepFor(1h);
                } else {
                    co_await exchange->respond(200, {}, "fine");
                }
            },
            [&](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
                Client client(executor);
                if (c.reused) co_await client.fetch(get(server.url("/first")));
                auto failing = get(server.url(c.path));
                // The short timeout makes /stall end as timedOut within the test.
                failing.timeout = 200ms;
                auto error = co_await failureOf(client.fetch(failing));
                EXPECT_TRUE(error && error->kind == c.expected) << (error ? error->what() : "no error");
                // The failing request is recorded once: 2 with the /first request that set up
                // reuse, 1 without.
                EXPECT_EQ(server.requests().size(), c.reused ? 2u : 1u);
            });
    }
}

// Requests in flight at the same time each get their own connection, and both return to the pool
// afterwards.
TEST(HttpConnectionReuseTest, ConcurrentRequestsUseSeparateConnections) {
    auto arrived = std::make_shared<int>(0);
    withKeepAliveServer(
        [arrived](Exchange exchange) -> asio::awaitable<void> {
            // Both requests are in flight at once: neither is answered before the other came.
            ++*arrived;
            // Named: g++ 12 destroys a capturing lambda made inside a co_await statement twice.
            std::function<bool()> bothArrived = [arrived] { return *arrived >= 2; };
            // Each handler holds its reply until both requests have arrived, so neither finishes
            // before the other is sent and they cannot share one connection.
            co_await eventually(bothArrived);
            co_await exchange->respond(200, {}, exchange->request().target);
        },
        [&](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
            Client client(executor);
            auto first = platform::spawn(executor, client.fetch(get(server.url("/one"))));
            auto second = platform::spawn(executor, client.fetch(get(server.url("/two"))));
            EXPECT_EQ((co_await first.value()).body, "/one");
            EXPECT_EQ((co_await second.value()).body, "/two");
            // Two connections, one per concurrent request.
            EXPECT_EQ(server.connectionCount(), 2u);

            // Both went back to the pool: two more at once need no new connection.
            first = platform::spawn(executor, client.fetch(get(server.url("/three"))));
            second = platform::spawn(executor, client.fetch(get(server.url("/four"))));
            co_await first.value();
            co_await second.value();
            // Still two: the second pair took the two idle connections.
            EXPECT_EQ(server.connectionCount(), 2u);
        });
}

// An event stream holds its connection while its body is still open, and the connection returns to
// the pool only once the stream ends.
TEST(HttpConnectionReuseTest, AnEventStreamHoldsItsConnectionUntilItEnds) {
    platform::OneShot<void> endEvents;
    withKeepAliveServer(
        [endEvents](Exchange exchange) -> asio::awaitable<void> {
            if (exchange->request().target != "/events") {
                co_await answerPlainly(exchange);
                co_return;
            }
            Headers headers{{"Content-Type", "text/event-stream"}};
            co_await exchange->startStream(200, headers);
            co_await exchange->sendChunk("data: 1\n\n");
            co_await endEvents.wait();
            co_await exchange->sendChunk("data: 2\n\n");
            co_await exchange->endStream();
        },
        [&](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
            Client client(executor);
            auto events = get(server.url("/events"));
            events.headers.set("Accept", "text/event-stream");
            auto stream = co_await client.send(events);
            EXPECT_EQ(co_await stream.body.next(), "data: 1\n\n");
            co_await client.fetch(get(server.url("/")));
            co_await client.fetch(get(server.url("/")));
            // {1, 2, 2}: the stream holds connection 1, so both plain fetches share a new
            // connection 2.
            EXPECT_EQ(connectionsOf(server), (std::vector<std::size_t>{1, 2, 2}));

            endEvents.resume();
            // readAll returns the rest of the body up to its end.
            EXPECT_EQ(co_await stream.body.readAll(), "data: 2\n\n");
            // The stream's connection and the other one are both idle now.
            auto first = platform::spawn(executor, client.fetch(get(server.url("/"))));
            auto second = platform::spawn(executor, client.fetch(get(server.url("/"))));
            co_await first.value();
            co_await second.value();
            // The two concurrent fetches used connections 1 and 2 with no third, so the stream's
            // connection was pooled again.
            EXPECT_EQ(server.connectionCount(), 2u);
        });
}

TEST(HttpConnectionReuseTest, KeepsFewIdleConnectionsForALimitedTime) {
    withKeepAliveServer(answerPlainly, [](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
        ClientOptions options;
        // At most one idle connection is kept per origin.
        options.maxIdleConnectionsPerOrigin = 1;
        Client client(executor, options);
        auto fetchTwoAtOnce = [&]() -> asio::awaitable<void> {
            auto first = platform::spawn(executor, client.fetch(get(server.url("/"))));
            auto second = platform::spawn(executor, client.fetch(get(server.url("/"))));
            co_await first.value();
            co_await second.value();
        };
        co_await fetchTwoAtOnce();
        // Two concurrent fetches leave two idle connections, and the one over the limit is closed.
        EXPECT_TRUE(co_await eventually([&] { return server.closedIdleConnectionCount() == 1; }));
        co_await fetchTwoAtOnce();
        // The next pair reuses the kept connection and opens one more, giving 3 in all.
        EXPECT_EQ(server.connectionCount(), 3u);
    });

    // Past their lifetime, idle connections close instead of serving the next request.
    withKeepAliveServer(answerPlainly, [](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
        ClientOptions options;
        // A zero lifetime expires an idle connection at once, so the second fetch opens connection
        // 2 and connection 1 is closed.
        options.idleConnectionLifetime = 0s;
        Client client(executor, options);
        co_await client.fetch(get(server.url("/")));
        co_await client.fetch(get(server.url("/")));
        EXPECT_EQ(server.connectionCount(), 2u);
        EXPECT_TRUE(co_await eventually([&] { return server.closedIdleConnectionCount() == 1; }));
    });
}

TEST(HttpConnectionReuseTest, InvalidationAndTheClientsEndCloseIdleConnections) {
    withKeepAliveServer(answerPlainly, [](LoopbackHttpServer& server, asio::any_io_executor executor) -> asio::awaitable<void> {
        Client client(executor);
        co_await client.fetch(get(server.url("/")));
        // Invalidation closes the connection left idle by the first fetch.
        client.invalidateAndCancel();
        EXPECT_TRUE(co_await eventually([&] { return server.closedIdleConnectionCount() == 1; }));

        {
            // Destroying this client at the end of the block closes its idle connection, bringing
            // the count to 2.
            Client shortLived(executor);
            co_await shortLived.fetch(get(server.url("/")));
        }
        EXPECT_TRUE(co_await eventually([&] { return server.closedIdleConnectionCount() == 2; }));
    });
}

}  // namespace
