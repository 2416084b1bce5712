#include "relay/stdio_bridge.hpp"

#include "platform/call_abandonment.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <map>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "app/host/host_harness.hpp"
#include "host/host_request_reader.hpp"
#include "platform/application_launch.hpp"
#include "platform/http/http_error.hpp"
#include "platform/session_environment.hpp"
#include "platform/single_instance.hpp"
#include "state/app_settings.hpp"
#include "support/child_process.hpp"
#include "support/loopback_http_server.hpp"
#include "support/reserved_port.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_settings.hpp"

namespace inkwarden {
namespace {

namespace asio = boost::asio;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using namespace std::chrono_literals;

/// What the fake application answers to one request, after `delay`; `close` drops the
/// connection instead.
struct Answer {
    int status = 200;
    std::string body;
    std::optional<std::string> launch;
    std::optional<std::string> contentType;
    bool close = false;
    std::chrono::milliseconds delay{0};

    static Answer reply(int status, std::string body, std::optional<std::string> launch = std::nullopt,
                        std::optional<std::string> contentType = std::nullopt) {
        Answer answer;
        answer.status = status;
        answer.body = std::move(body);
        answer.launch = std::move(launch);
        answer.contentType = std::move(contentType);
        return answer;
    }
    static Answer closing() {
        Answer answer;
        answer.close = true;
        return answer;
    }
    static Answer after(std::chrono::milliseconds delay) {
        Answer answer;
        answer.delay = delay;
        return answer;
    }
};

/// A scripted stand-in for the application's endpoint on its own runtime thread.
class FakeApplication {
public:
    using Script = std::function<Answer(const RecordedRequest& request, std::size_t index)>;

    /// Runs `fn` on the runtime thread and gives its value (bounded wait).
    template <class F>
    auto onRuntime(F fn) {
        auto result = asio::co_spawn(io_, [fn]() -> asio::awaitable<decltype(fn())> { co_return fn(); }, asio::use_future);
        if (result.wait_for(20s) != std::future_status::ready) throw std::runtime_error("the fake application hangs");
        return result.get();
    }

    explicit FakeApplication(Script script) : script_(std::move(script)) {
        server_ = std::make_unique<LoopbackHttpServer>(
            io_.get_executor(), [this](std::shared_ptr<LoopbackHttpServer::Exchange> exchange) -> asio::awaitable<void> {
                auto answer = script_(exchange->request(), index_++);
                if (answer.delay.count() > 0) {
                    asio::steady_timer timer(co_await asio::this_coro::executor, answer.delay);
                    auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
                    if (error) co_return;  // the server stopped
                }
                if (answer.close) {
                    exchange->close();
                    co_return;
                }
                platform::http::Headers headers;
                if (answer.launch) headers.set("X-Inkwarden-Launch", *answer.launch);
                if (answer.contentType) headers.set("Content-Type", *answer.contentType);
                co_await exchange->respond(answer.status, std::move(headers), std::move(answer.body));
            });
        thread_ = std::thread([this] { io_.run(); });
    }

    ~FakeApplication() {
        onRuntime([this] {
            server_->stop();
            server_.reset();
        });
        work_.reset();
        io_.stop();  // handlers still waiting to answer end with the runtime
        thread_.join();
    }

    std::string endpoint() const { return server_->url("/mcp"); }
    std::uint16_t port() const { return server_->port(); }

    std::vector<RecordedRequest> requests() {
        return onRuntime([this] { return server_->requests(); });
    }

private:
    Script script_;
    std::size_t index_ = 0;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::unique_ptr<LoopbackHttpServer> server_;
    std::thread thread_;
};

/// An in-memory file holding `content`. Not closed on exec on purpose: the launch test checks
/// that the started application gets none of the relay's descriptors.
class MemoryFile {
public:
    explicit MemoryFile(std::string_view content = {}) : fd_(::memfd_create("relay-test", 0)) {
        EXPECT_EQ(::write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::lseek(fd_, 0, SEEK_SET);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int fd() const noexcept { return fd_; }

    std::string content() const {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            auto got = ::pread(fd_, buffer, sizeof buffer, at);
            if (got <= 0) return text;
            text.append(buffer, static_cast<std::size_t>(got));
            at += got;
        }
    }

private:
    int fd_;
};

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

/// Runs the relay over `lines` to the end of input and gives what it wrote.
/// With the endpoint, token and check of `settings`, when given, where `options` gives none.
std::string relayLines(StdioBridge::Options options, const std::vector<std::string>& lines,
                       AppSettings* settings = nullptr) {
    MemoryFile input(joinLines(lines));
    MemoryFile output;
    options.input = input.fd();
    options.output = output.fd();
    if (settings) StdioBridge(*settings, std::move(options)).relay();
    else StdioBridge(std::move(options)).relay();
    return output.content();
}

/// The relay on a thread of its own between two pipes, driven as an AI client drives it: a line
/// at a time, reading replies as they come.
class RunningRelay {
public:
    /// With the endpoint, token and check of `settings`, when given, where `options` gives none.
    explicit RunningRelay(StdioBridge::Options options, AppSettings* settings = nullptr) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
        input_ = in[1];
        output_ = out[0];
        options.input = in[0];
        options.output = out[1];
        // The relay's ends close when it returns, as they would with its process.
        finished_ = std::async(std::launch::async, [options, settings] {
            if (settings) StdioBridge(*settings, options).relay();
            else StdioBridge(options).relay();
            ::close(options.input);
            ::close(options.output);
        });
    }

    ~RunningRelay() {
        endInput();
        closeOutput();
        finished_.wait_for(20s);
    }

    RunningRelay(const RunningRelay&) = delete;
    RunningRelay& operator=(const RunningRelay&) = delete;

    void send(std::string_view bytes) {
        std::string line(bytes);
        line += '\n';
        for (std::string_view rest = line; !rest.empty();) {
            auto written = ::write(input_, rest.data(), rest.size());
            ASSERT_GT(written, 0);
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    /// The next line written; none when the relay wrote nothing more within `limit`.
    std::optional<std::string> receive(std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                auto line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd watch{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
            char chunk[65536];
            auto got = ::read(output_, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    /// Everything written until the relay ends, after the end of its input.
    std::string rest() {
        endInput();
        std::string text = buffer_;
        buffer_.clear();
        char chunk[65536];
        for (;;) {
            pollfd watch{output_, POLLIN, 0};
            if (::poll(&watch, 1, 20000) != 1) break;
            auto got = ::read(output_, chunk, sizeof chunk);
            if (got <= 0) break;
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return text;
    }

    void endInput() {
        if (input_ >= 0) ::close(std::exchange(input_, -1));
    }

    void closeOutput() {
        if (output_ >= 0) ::close(std::exchange(output_, -1));
    }

    /// True once `relay` has returned (waits a generous bound for it).
    bool finished(std::chrono::seconds limit = 20s) { return finished_.wait_for(limit) == std::future_status::ready; }

private:
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
    std::future<void> finished_;
};

StdioBridge::Options optionsFor(const std::string& endpoint) {
    StdioBridge::Options options;
    options.endpoint = [endpoint] { return endpoint; };
    options.token = [] { return std::string("secret"); };
    options.checkSettings = [] {};
    options.executable = "/nonexistent/inkwarden";
    options.launchEnvironment = [] { return SessionEnvironment{currentEnvironment()}; };
    options.launchLog = [] { return std::filesystem::path("/dev/null"); };
    options.instanceLock = [] { return std::filesystem::path("/nonexistent/inkwarden.lock"); };
    options.requestTimeout = 20s;
    options.probeTimeout = 5s;
    return options;
}

/// An endpoint on which nothing listens, nor will while the test runs.
std::string deadEndpoint() {
    static const testing_support::ReservedPort dead;
    return "http://127.0.0.1:" + std::to_string(dead.port()) + "/mcp";
}

std::string header(const RecordedRequest& request, std::string_view name) {
    return request.headers.get(name).value_or("<absent>");
}

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"zed","title":"Zed Édition 2","version":"1"}}})";

TEST(StdioBridgeTest, SendsEachLineWithTheHeadersOfWhatIsKnownSoFar) {
    testing_support::AppFoldersSandbox sandbox;
    testing_support::OwnSettings own(sandbox.path() / "config");
    const std::string notification = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
    const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
    FakeApplication app([&](const RecordedRequest& request, std::size_t) {
        if (request.body == kInitialize) {
            // Token read afresh for every line: the panel may reset it at any time.
            own.settings.setToken("second");
            return Answer::reply(200, R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-03-26"}})");
        }
        if (request.body == notification) return Answer::reply(202, "");
        if (request.body == list) return Answer::reply(200, R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2099-01-01"}})");
        return Answer::reply(200, R"({"jsonrpc":"2.0","id":2,"result":{}})");
    });
    testing::storeSettings(own.settings, R"({"port":)" + std::to_string(app.port()) + R"(,"token":"first"})");

    RunningRelay relay(StdioBridge::Options{}, &own.settings);  // endpoint and token from the settings file
    relay.send("");
    relay.send("  \t ");
    relay.send(kInitialize);
    EXPECT_EQ(relay.receive(), R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-03-26"}})");
    relay.send(notification);
    relay.send(list);
    EXPECT_EQ(relay.receive(), R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2099-01-01"}})");
    relay.send(ping);
    EXPECT_EQ(relay.receive(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
    EXPECT_EQ(relay.rest(), "");  // the 202 wrote nothing

    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 4u);  // the blank lines sent nothing
    EXPECT_EQ(requests[0].body, kInitialize);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/mcp");
    struct Expected {
        std::string version;
        std::string token;
    };
    const std::map<std::string, Expected> expected = {
        {kInitialize, {"<absent>", "Bearer first"}},
        {notification, {"2025-03-26", "Bearer second"}},
        {list, {"2025-03-26", "Bearer second"}},
        {ping, {"2099-01-01", "Bearer second"}},  // taken from a reply that was no initialize
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.body);
        ASSERT_TRUE(expected.contains(request.body));
        EXPECT_EQ(header(request, "Content-Type"), "application/json");
        EXPECT_EQ(header(request, "Accept"), "application/json, text/event-stream");
        EXPECT_EQ(header(request, "Authorization"), expected.at(request.body).token);
        EXPECT_EQ(header(request, "MCP-Protocol-Version"), expected.at(request.body).version);
        // Named by the initialize line itself already.
        EXPECT_EQ(header(request, "X-Inkwarden-Client"), "Zed%20Édition%202");
    }
}

// The version a reply names goes into the head of every later request: one that would break the
// head (a line break adds header lines of the peer's choosing) never does, and the last good one
// stays.
TEST(StdioBridgeTest, PutsOnlyAVersionOfItsFormIntoTheHeadsOfLaterRequests) {
    const std::string evil = "2025-06-18\r\nX-Evil: 1";
    const std::vector<std::string> named = {evil, "2025-03-26", evil, "2025-06-18 ", "2025-06-18\n", "2025-11-25"};
    FakeApplication app([&](const RecordedRequest& request, std::size_t) {
        const auto id = boost::json::parse(request.body).at("id").as_int64();
        boost::json::object reply{{"jsonrpc", "2.0"}, {"id", id}};
        reply["result"] = boost::json::object{{"protocolVersion", named.at(static_cast<std::size_t>(id))}};
        return Answer::reply(200, boost::json::serialize(reply));
    });
    RunningRelay relay(optionsFor(app.endpoint()));
    for (std::size_t id = 0; id < named.size(); ++id) {
        relay.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"initialize"})");
        ASSERT_TRUE(relay.receive().has_value()) << id;
    }
    EXPECT_EQ(relay.rest(), "");

    const char* expected[] = {"<absent>", "<absent>", "2025-03-26", "2025-03-26", "2025-03-26", "2025-03-26"};
    auto requests = app.requests();
    ASSERT_EQ(requests.size(), std::size(expected));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].body);
        EXPECT_EQ(header(requests[i], "MCP-Protocol-Version"), expected[i]);
        EXPECT_EQ(header(requests[i], "X-Evil"), "<absent>");
    }
}

TEST(StdioBridgeTest, WritesEachReplyAsOneLineAndNothingForAnEmptyOne) {
    const std::string pretty = "{\n  \"id\" : 1,\n  \"result\" : {\n    \"url\" : \"http:\\/\\/x\"\n  }\n}\n";
    FakeApplication app([&](const RecordedRequest& request, std::size_t) {
        if (request.body == R"({"id":1})") return Answer::reply(200, pretty);
        if (request.body == R"({"id":2})") return Answer::reply(202, R"({"ignored":true})");
        if (request.body == R"({"id":3})") return Answer::reply(200, "");
        return Answer::reply(401, R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"},"id":null})");
    });
    RunningRelay relay(optionsFor(app.endpoint()));
    relay.send(R"({"id":1})");
    EXPECT_EQ(relay.receive(), R"({"id":1,"result":{"url":"http://x"}})");
    for (const char* line : {R"({"id":2})", R"({"id":3})"}) relay.send(line);
    // A refusal that could not name the id gets the line's, so the client can match it.
    relay.send(R"({"id":"a/4"})");
    EXPECT_EQ(relay.receive(), R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"},"id":"a\/4"})");
    relay.send(R"({"id":null})");
    EXPECT_EQ(relay.receive(), R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"},"id":null})");
    relay.send(R"({"method":"notifications/initialized"})");
    EXPECT_EQ(relay.rest(), R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"},"id":null})" "\n");
}

// Something other than Inkwarden on the port (a program of the user's: the token may go to it)
// is the port taken, as Inkwarden's panel says: nothing it answers reaches the client, a tool
// call is told so, and the rest is answered as the application would.
TEST(StdioBridgeTest, WritesOnlyJsonRpcMessagesWhateverTheProgramOnThePortAnswers) {
    const std::string page = "<!DOCTYPE HTML>\n<html>\n<body>\n<h1>Directory listing for /</h1>\n</body>\n</html>\n";
    FakeApplication app([&](const RecordedRequest& request, std::size_t) {
        auto name = boost::json::parse(request.body).at("params").at("name");
        if (name == "page") return Answer::reply(200, page);
        if (name == "text") return Answer::reply(501, "Unsupported method ('POST')");
        if (name == "scalar") return Answer::reply(200, R"("just a string")");
        return Answer::reply(200, R"({"jsonrpc":"2.0","id":9,"result":{}})");
    });
    RunningRelay relay(optionsFor(app.endpoint()));
    const std::string taken = "Inkwarden isn't reachable: Port " + std::to_string(app.port()) + ": Address already in use";
    auto call = [](const char* id, const char* name) {
        return std::string(R"({"jsonrpc":"2.0",)") + (id ? std::string(R"("id":)") + id + "," : "") +
               R"("method":"tools/call","params":{"name":")" + name + "\"}}";
    };
    for (const auto& [id, name] : {std::pair{"1", "page"}, {R"("t")", "text"}, {"3", "scalar"}}) {
        SCOPED_TRACE(name);
        relay.send(call(id, name));
        auto reply = boost::json::parse(relay.receive().value_or("{}")).as_object();
        EXPECT_EQ(boost::json::serialize(reply["id"]), id);
        EXPECT_EQ(reply["error"].at("code"), -32000);
        EXPECT_EQ(std::string(reply["error"].at("message").as_string()), taken);
    }
    relay.send(call(nullptr, "page"));
    relay.send(R"({"jsonrpc":"2.0","id":4,"method":"ping","params":{"name":"page"}})");
    EXPECT_EQ(relay.receive(), R"({"id":4,"jsonrpc":"2.0","result":{}})");
    relay.send(call("9", "json"));
    EXPECT_EQ(relay.receive(), R"({"jsonrpc":"2.0","id":9,"result":{}})");
    EXPECT_EQ(relay.rest(), "");
}

TEST(StdioBridgeTest, TellsOfARestartAfterTheReplyThatShowsIt) {
    const std::optional<std::string> launches[] = {"A", "A", std::nullopt, "A", "B", "B"};
    FakeApplication app([&](const RecordedRequest& request, std::size_t) {
        auto index = static_cast<std::size_t>(boost::json::parse(request.body).at("id").as_int64());
        return Answer::reply(200, request.body, launches[index]);
    });
    RunningRelay relay(optionsFor(app.endpoint()));
    std::string output;
    for (int i = 0; i < 6; ++i) {
        relay.send(R"({"id":)" + std::to_string(i) + "}");
        output += relay.receive().value_or("<none>") + "\n";
    }
    output += relay.rest();
    EXPECT_EQ(output,
              "{\"id\":0}\n{\"id\":1}\n{\"id\":2}\n{\"id\":3}\n{\"id\":4}\n"
              "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n"
              "{\"id\":5}\n");
}

// While the application cannot be reached or started, the relay answers as it would (a client
// that requires its servers starts all the same), but for a tool call, which only the
// application can run: that gets the reason, by its id.
TEST(StdioBridgeTest, AnswersAsTheApplicationWouldWhileItCannotBeReachedButForToolCalls) {
    const std::vector<std::string> lines{
        kInitialize,
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
        R"({"jsonrpc":"2.0","id":"a/b","method":"ping"})",
        R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":7}})",
        R"([{"jsonrpc":"2.0","id":8,"method":"ping"}])",
        R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
        "no json",
    };
    // Each line in turn, its answer awaited where one comes.
    auto answers = [&](RunningRelay& relay) {
        std::vector<boost::json::value> replies;
        for (const auto& line : lines) {
            relay.send(line);
            if (line.find("notifications/") != std::string::npos) continue;
            replies.push_back(boost::json::parse(relay.receive().value_or("null")));
        }
        return replies;
    };
    std::vector<boost::json::value> fromTheApplication;
    {
        testing::HostHarness harness;
        harness.start();
        RunningRelay relay(StdioBridge::Options{});
        fromTheApplication = answers(relay);
        EXPECT_EQ(relay.rest(), "");
    }
    RunningRelay relay(optionsFor(deadEndpoint()));
    const auto standingIn = answers(relay);
    ASSERT_EQ(standingIn.size(), fromTheApplication.size());
    for (std::size_t i = 0; i < standingIn.size(); ++i) EXPECT_EQ(standingIn[i], fromTheApplication[i]) << i;
    EXPECT_EQ(standingIn[0].at("result").at("serverInfo").at("name"), "inkwarden");
    EXPECT_EQ(standingIn[1].at("result").at("tools").as_array().size(), 9u);

    const std::string message = "Inkwarden isn't reachable: The application couldn't be started: No such file or directory";
    for (const char* id : {"7", "null", R"("c")"}) {
        SCOPED_TRACE(id);
        relay.send(std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"method":"tools/call","params":{"name":"x"}})");
        EXPECT_EQ(relay.receive(), std::string(R"({"jsonrpc":"2.0","id":)") + id +
                                       R"(,"error":{"code":-32000,"message":")" + message + "\"}}");
    }
    relay.send(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"x"}})");
    EXPECT_EQ(relay.rest(), "");
}

TEST(StdioBridgeTest, AnswersOtherFailuresAtOnceWithoutStartingTheApplication) {
    FakeApplication app([](const RecordedRequest&, std::size_t) { return Answer::closing(); });
    auto options = optionsFor(app.endpoint());
    int pauses = 0;
    options.pause = [&](std::chrono::milliseconds) { ++pauses; };
    auto output = relayLines(options, {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})"});

    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(app.requests().size(), 1u);
    auto reply = boost::json::parse(output).as_object();
    EXPECT_EQ(reply.at("id"), 1);
    auto message = std::string(reply.at("error").at("message").as_string());
    EXPECT_TRUE(message.starts_with("Inkwarden isn't reachable: ")) << message;
    EXPECT_EQ(message.find("couldn't be started"), std::string::npos) << message;
}

/// A stand-in for the application: it runs the shell commands `first`, notes its process id and
/// argument count, then becomes a plain `sleep` holding what it was given, so the test can look at
/// its descriptors and session.
class FakeExecutable {
public:
    explicit FakeExecutable(const std::string& first = {}) {
        auto note = (folder_ / "started.tmp").string();
        std::ofstream(path()) << "#!/bin/sh\n"
                              << first << "\n"
                              << "echo \"$$ $# $(cat /proc/$$/comm) $PWD\" > '" << note << "' && mv '" << note << "' '"
                              << record().string() << "'\n"
                              << "exec sleep 30\n";
        std::filesystem::permissions(path(), std::filesystem::perms::owner_all);
    }

    // Started by the relay under test, so a child of this process, unless the relay reaped it.
    ~FakeExecutable() {
        pid_t pid = pid_;
        if (pid <= 0) std::ifstream(record()) >> pid;
        testing_support::ChildProcess::adopt(pid).end();
    }

    std::filesystem::path path() const { return folder_ / "inkwarden"; }

    /// Waits (bounded) until the program has started and turned into `sleep`; false when it
    /// never did.
    bool waitUntilStarted() {
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(5ms)) {
            if (pid_ <= 0) std::ifstream(record()) >> pid_ >> arguments_ >> name_ >> folder_started_;
            std::error_code missing;
            if (pid_ > 0 && std::filesystem::read_symlink(proc() / "exe", missing).filename() == "sleep") return true;
        }
        return false;
    }

    int arguments() const noexcept { return arguments_; }
    /// The process's name and working folder as it started.
    const std::string& name() const noexcept { return name_; }
    const std::string& workingFolder() const noexcept { return folder_started_; }
    /// Whether it was ever started (without waiting).
    bool started() const { return std::filesystem::exists(record()); }

    /// Its open descriptors and what each refers to.
    std::map<std::string, std::string> descriptors() const {
        std::map<std::string, std::string> open;
        for (const auto& entry : std::filesystem::directory_iterator(proc() / "fd")) {
            std::error_code gone;
            open[entry.path().filename().string()] = std::filesystem::read_symlink(entry.path(), gone).string();
        }
        return open;
    }

    /// True when it leads a session of its own.
    bool leadsSession() const {
        std::ifstream stat(proc() / "stat");
        std::string field;
        for (int i = 0; i < 6; ++i) stat >> field;  // pid (comm) state ppid pgrp session
        return field == std::to_string(pid_);
    }

private:
    std::filesystem::path record() const { return folder_ / "started"; }
    std::filesystem::path proc() const { return "/proc/" + std::to_string(pid_); }

    testing_support::TemporaryFolder folder_;
    pid_t pid_ = 0;
    int arguments_ = -1;
    std::string name_;
    std::string folder_started_;
};

/// Waits (bounded) until the process whose id is the last line of `record` has ended: a zombie
/// until the relay reaps it.
void awaitLastEnded(const std::filesystem::path& record) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(2ms)) {
        std::ifstream started(record);
        std::string line, last;
        while (std::getline(started, line)) last = line;
        if (last.empty()) continue;
        std::ifstream stat("/proc/" + last + "/stat");
        std::string pid, name, state;
        if (!(stat >> pid >> name >> state) || state == "Z") return;
    }
}

TEST(StdioBridgeTest, StartsTheApplicationAndDeliversOnceItAnswers) {
    FakeApplication app([](const RecordedRequest& request, std::size_t) {
        if (request.body.empty()) return Answer::reply(400, R"({"error":"empty"})");
        return Answer::reply(200, R"({"jsonrpc":"2.0","id":1,"result":{}})", "L1");
    });
    FakeExecutable executable;
    std::mutex mutex;
    std::string endpoint = deadEndpoint();
    std::vector<std::chrono::milliseconds> pauses;
    // Started through a link, as through /proc/self/exe, from a client's working folder.
    testing_support::TemporaryFolder home;
    testing_support::ScopedEnvironment homeVariable("HOME", home.path().string());
    std::filesystem::create_symlink(executable.path(), home / "exe");

    auto options = optionsFor("");
    options.executable = home / "exe";
    options.launchLog = [&] { return home / "inkwarden.log"; };
    // A log grown past its cap by earlier starts is moved aside, so it never grows without end.
    std::ofstream(home / "inkwarden.log") << std::string(kLaunchLogBytes + 1, 'x');
    options.probeInterval = 7ms;
    options.endpoint = [&] {
        std::lock_guard lock(mutex);
        return endpoint;
    };
    options.pause = [&](std::chrono::milliseconds wait) {
        pauses.push_back(wait);
        // The application starts listening on the third probe.
        if (pauses.size() == 3) {
            std::lock_guard lock(mutex);
            endpoint = app.endpoint();
        }
    };
    auto output = relayLines(options, {R"({"jsonrpc":"2.0","id":1,"method":"ping"})"});

    EXPECT_EQ(output, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, 7ms));
    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The probe is a bare POST; the line follows it.
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(header(requests[0], "Authorization"), "<absent>");
    EXPECT_EQ(requests[1].body, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_EQ(header(requests[1], "Authorization"), "Bearer secret");

    ASSERT_TRUE(executable.waitUntilStarted());
    EXPECT_EQ(executable.arguments(), 0);
    // Under its own name, not the link's, and in the home folder.
    EXPECT_EQ(executable.name(), "inkwarden");
    EXPECT_EQ(executable.workingFolder(), home.path().string());
    EXPECT_TRUE(executable.leadsSession());
    // Input on /dev/null, output into the log, and none of the relay's pipes, sockets or files.
    auto descriptors = executable.descriptors();
    EXPECT_EQ(descriptors["0"], "/dev/null");
    for (const char* fd : {"1", "2"}) EXPECT_EQ(descriptors[fd], (home / "inkwarden.log").string()) << fd;
    EXPECT_EQ(std::filesystem::file_size(home / "inkwarden.log.1"), kLaunchLogBytes + 1);
    EXPECT_LE(std::filesystem::file_size(home / "inkwarden.log"), kLaunchLogBytes);
    for (const auto& [fd, target] : descriptors) {
        for (const char* inherited : {"pipe:", "socket:", "memfd:"})
            EXPECT_FALSE(target.starts_with(inherited)) << fd << " -> " << target;
    }
}

// A one-shot request piped in while the application starts slowly: the line waits for the start
// and is answered, however long the start outlasts the wait after the end of input.
TEST(StdioBridgeTest, AfterItsInputEndsFinishesStartingTheApplicationAndAnswersTheLine) {
    struct Case {
        const char* name;
        bool starts;
        std::string output;
    };
    const Case cases[] = {
        {"started", true, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"},
        {"never answers", false,
         R"x({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"Inkwarden isn't reachable: Cannot connect )x"
         R"x((the application did not answer after it was started)"}})x" "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApplication app([&](const RecordedRequest&, std::size_t) {
            return Answer::reply(200, R"({"jsonrpc":"2.0","id":1,"result":{}})");
        });
        FakeExecutable executable;
        std::mutex mutex;
        std::string endpoint = deadEndpoint();
        auto options = optionsFor("");
        options.executable = executable.path();
        options.inputEndGrace = 1s;
        options.probes = 3;
        options.endpoint = [&] {
            std::lock_guard lock(mutex);
            return endpoint;
        };
        int pauses = 0;
        options.pause = [&](std::chrono::milliseconds) {
            // Probing outlasts the wait after the end of input; the application answers on the third.
            if (++pauses == 1) std::this_thread::sleep_for(options.inputEndGrace + 200ms);
            if (pauses == 3 && c.starts) {
                std::lock_guard lock(mutex);
                endpoint = app.endpoint();
            }
        };
        auto output = relayLines(options, {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})"});
        EXPECT_EQ(pauses, 3);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(app.requests().size(), c.starts ? 2u : 0u);  // the probe, then the line
    }
}

TEST(StdioBridgeTest, GivesUpAfterTheLastProbe) {
    FakeExecutable executable;
    auto options = optionsFor(deadEndpoint());
    options.executable = executable.path();
    int pauses = 0;
    options.pause = [&](std::chrono::milliseconds) { ++pauses; };
    auto output = relayLines(options, {R"({"jsonrpc":"2.0","id":"x","method":"tools/call"})"});

    EXPECT_EQ(pauses, 40);
    EXPECT_TRUE(executable.waitUntilStarted());
    auto reply = boost::json::parse(output).as_object();
    EXPECT_EQ(reply.at("id"), "x");
    EXPECT_EQ(reply.at("error").at("code"), -32000);
    EXPECT_TRUE(std::string(reply.at("error").at("message").as_string()).starts_with("Inkwarden isn't reachable: Cannot connect"))
        << output;
}

// An AI client that passes a bare environment starts an application that finds no display and
// ends at once: its client learns why at once, not after every probe has failed.
TEST(StdioBridgeTest, AnswersAtOnceWhenTheStartedApplicationEndsSayingWhy) {
    testing_support::TemporaryFolder folder;
    const auto log = folder / "inkwarden.log";
    const auto linked = folder / "linked.log";
    std::filesystem::create_symlink(folder / "elsewhere.log", linked);
    const auto record = folder / "started";
    const auto program = folder / "inkwarden";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "env > '" << record.string() << ".tmp' && echo $$ >> '" << record.string() << ".tmp'\n"
                           << "mv '" << record.string() << ".tmp' '" << record.string() << "'\n"
                           << "echo 'qt.qpa.xcb: could not connect to display' >&2\n"
                           << "exit 1\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::vector<std::string> bare{"HOME=" + folder.path().string(), "PATH=/usr/bin:/bin", "USER=jo"};
    const std::vector<std::string> shown{"HOME=" + folder.path().string(), "PATH=/usr/bin:/bin", "DISPLAY=:77"};
    const std::string untrusted = "XDG_RUNTIME_DIR (/tmp) is open to other users, and /run/user/1000 doesn't exist";
    struct Case {
        const char* name;
        SessionEnvironment environment;
        std::function<std::filesystem::path()> log;
        std::string message;
    };
    const Case cases[] = {
        {"no display", {bare}, [&] { return log; },
         "Inkwarden found no display to show its windows on: neither DISPLAY nor WAYLAND_DISPLAY is set, here or in "
         "your desktop session. Start Inkwarden from the application menu once; your AI then reaches it."},
        {"no display, no session folder to trust", {bare, untrusted}, [&] { return log; },
         "Inkwarden found no display to show its windows on: neither DISPLAY nor WAYLAND_DISPLAY is set here, and your "
         "desktop session wasn't looked up, as no session folder can be trusted: " + untrusted +
             ". Start Inkwarden from the application menu once; your AI then reaches it."},
        {"a display", {shown}, [&] { return log; },
         "Inkwarden ended right after it was started; its log is " + log.string() +
             ". Start Inkwarden from the application menu once to see why."},
        {"no private folder for the log", {shown},
         []() -> std::filesystem::path {
             throw std::system_error(std::make_error_code(std::errc::permission_denied), "/x/run: belongs to another user");
         },
         "Inkwarden ended right after it was started, and its output couldn't be kept: /x/run: belongs to another "
         "user: Permission denied. Start Inkwarden from the application menu once to see why."},
        {"a link in the log's place", {shown}, [&] { return linked; },
         "Inkwarden ended right after it was started, and its output couldn't be kept: " + linked.string() +
             " is a symbolic link or leads through a loop of them, and Inkwarden follows none there: remove the "
             "link. Start Inkwarden from the application menu once to see why."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(record);
        auto options = optionsFor(deadEndpoint());
        options.executable = program;
        options.launchEnvironment = [&] { return c.environment; };
        options.launchLog = c.log;
        int pauses = 0;
        options.pause = [&](std::chrono::milliseconds) {
            ++pauses;
            awaitLastEnded(record);
        };
        auto output = relayLines(options, {R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})"});

        EXPECT_EQ(pauses, 1);
        auto reply = boost::json::parse(output).as_object();
        EXPECT_EQ(reply.at("id"), 3);
        EXPECT_EQ(reply.at("error").at("message"), ("Inkwarden isn't reachable: " + c.message).c_str());
        // It ran with the environment it was given, and said what it said into the log, if any.
        std::ifstream seen(record);
        std::set<std::string> entries;
        for (std::string line; std::getline(seen, line);) entries.insert(line);
        const auto& given = c.environment.variables;
        for (const auto& entry : given) EXPECT_TRUE(entries.count(entry)) << entry;
        EXPECT_EQ(entries.count("DISPLAY=:77"), given.back() == "DISPLAY=:77" ? 1u : 0u);
        std::ifstream written(log);
        std::string said;
        std::getline(written, said);
        const bool logged = c.message.find("couldn't be kept") == std::string::npos;
        EXPECT_EQ(said, logged ? "qt.qpa.xcb: could not connect to display" : "");
        EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere.log"));
        std::filesystem::remove(log);
    }
}

// With no desktop session, the started application ends at once. The lines after the first get
// its reason at once, with no start of their own, for a while; once the application has answered
// a line, the next that finds it gone starts it again.
TEST(StdioBridgeTest, StartsNoApplicationAgainForAWhileAfterOneEndedBeforeItServed) {
    testing_support::TemporaryFolder folder;
    const auto starts = folder / "starts";
    const auto program = folder / "inkwarden";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "echo $$ >> '" << starts.string() << "'\n"
                           << "echo 'qt.qpa.xcb: could not connect to display' >&2\n"
                           << "exit 1\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto started = [&] {
        std::ifstream in(starts);
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    };
    FakeApplication app([](const RecordedRequest& request, std::size_t) {
        return Answer::reply(200, R"({"jsonrpc":"2.0","id":)" +
                                      boost::json::serialize(boost::json::parse(request.body).at("id")) + R"(,"result":{}})");
    });
    std::mutex mutex;
    const auto dead = deadEndpoint();
    std::string endpoint = dead;
    auto pointAt = [&](const std::string& url) {
        std::lock_guard lock(mutex);
        endpoint = url;
    };
    std::atomic<std::size_t> pauses = 0;
    auto optionsKeeping = [&](std::chrono::milliseconds kept) {
        auto options = optionsFor("");
        options.endpoint = [&] {
            std::lock_guard lock(mutex);
            return endpoint;
        };
        options.executable = program;
        options.launchEnvironment = [&] {
            return SessionEnvironment{{"HOME=" + folder.path().string(), "PATH=/usr/bin:/bin"}};
        };
        options.launchLog = [&] { return folder / "inkwarden.log"; };
        options.pause = [&](std::chrono::milliseconds) {
            // Each start here ends before its first probe: until it has been made, and has ended.
            ++pauses;
            for (auto until = std::chrono::steady_clock::now() + 20s;
                 started() < pauses && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(2ms);
            awaitLastEnded(starts);
        };
        options.endedStartKept = kept;
        return options;
    };
    const std::string reason =
        "Inkwarden isn't reachable: Inkwarden found no display to show its windows on: neither DISPLAY nor "
        "WAYLAND_DISPLAY is set, here or in your desktop session. Start Inkwarden from the application menu once; "
        "your AI then reaches it.";
    auto call = [](int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call"})"; };
    // Each line once the one before is answered, as a client that waits for its answers sends them.
    auto exchange = [](RunningRelay& relay, const std::string& line) {
        relay.send(line);
        return boost::json::parse(relay.receive().value_or("{}")).as_object();
    };
    {
        RunningRelay relay(optionsKeeping(std::chrono::minutes(10)));
        for (int id = 1; id <= 6; ++id) {
            SCOPED_TRACE(id);
            if (id == 4) {
                // Anything but a tool call is answered as the application would.
                EXPECT_TRUE(exchange(relay, R"({"jsonrpc":"2.0","id":4,"method":"ping"})").contains("result"));
                continue;
            }
            auto reply = exchange(relay, call(id));
            EXPECT_EQ(reply["id"], id);
            EXPECT_EQ(reply["error"].at("message"), reason.c_str());
        }
        EXPECT_EQ(started(), 1u);
        // It answers, is gone again, and the next line starts it.
        pointAt(app.endpoint());
        EXPECT_EQ(exchange(relay, call(7))["result"], boost::json::object());
        pointAt(dead);
        EXPECT_EQ(exchange(relay, call(8))["error"].at("message"), reason.c_str());
        EXPECT_EQ(started(), 2u);
        EXPECT_EQ(relay.rest(), "");
    }
    // Once the while has passed, a line starts it again.
    RunningRelay relay(optionsKeeping(0ms));
    for (int id = 1; id <= 2; ++id) EXPECT_EQ(exchange(relay, call(id))["error"].at("message"), reason.c_str());
    EXPECT_EQ(started(), 4u);
    EXPECT_EQ(relay.rest(), "");
}

// An application that refuses to start says why in its log and keeps a window up saying the
// same: its client hears that reason at once, and no other start opens a second window while the
// first is up. Once it has ended, the next line starts it again. What earlier starts wrote into
// the log is not this start's reason.
TEST(StdioBridgeTest, PassesOnWhyTheStartedApplicationRefusesAndStartsNoOtherWhileItsWindowIsUp) {
    testing_support::TemporaryFolder folder;
    const auto log = folder / "inkwarden.log";
    const auto starts = folder / "starts";
    const auto program = folder / "inkwarden";
    const std::string reason = "The settings can't be trusted: /home/jo/.config/inkwarden/settings.json.lock belongs "
                               "to another user: remove that file.";
    std::ofstream(log) << "Inkwarden can't start: an old reason\n";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "echo 'qt.qpa: a warning' >&2\n"
                           << "echo \"Inkwarden can't start: " << reason << "\" >&2\n"
                           << "echo $$ >> '" << starts.string() << "'\n"
                           << "exec sleep 30\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto started = [&] {
        std::ifstream in(starts);
        std::vector<pid_t> pids;
        for (pid_t pid; in >> pid;) pids.push_back(pid);
        return pids;
    };
    auto options = optionsFor(deadEndpoint());
    options.executable = program;
    options.launchLog = [&] { return log; };
    std::atomic<int> pauses = 0;
    options.pause = [&](std::chrono::milliseconds) {
        ++pauses;
        // Until the start has said why, within a bound.
        for (auto until = std::chrono::steady_clock::now() + 20s;
             started().size() < static_cast<std::size_t>(pauses) && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(2ms);
    };
    const std::string expected = "Inkwarden isn't reachable: " + reason;
    RunningRelay relay(options);
    for (int id = 1; id <= 2; ++id) {
        relay.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call"})");
        auto reply = boost::json::parse(relay.receive().value_or("{}")).as_object();
        EXPECT_EQ(reply["id"], id);
        EXPECT_EQ(reply["error"].at("message"), expected.c_str());
    }
    ASSERT_EQ(started().size(), 1u) << "a second window";
    EXPECT_EQ(pauses, 1);
    // Taken over to be signalled, not reaped: the relay reaps it.
    auto first = testing_support::ChildProcess::adopt(started()[0]);
    ASSERT_TRUE(first.signal(SIGKILL)) << first.failure();
    // Ended: a zombie until the relay reaps it.
    auto ended = [pid = started()[0]] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string field, name, state;
        return !(stat >> field >> name >> state) || state == "Z";
    };
    for (auto until = std::chrono::steady_clock::now() + 20s; !ended() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(2ms);
    relay.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})");
    auto reply = boost::json::parse(relay.receive().value_or("{}")).as_object();
    EXPECT_EQ(reply["error"].at("message"), expected.c_str());
    EXPECT_EQ(started().size(), 2u);
    EXPECT_EQ(relay.rest(), "");
    for (pid_t pid : started()) testing_support::ChildProcess::adopt(pid).end();
}

// Neither the port nor the token comes from settings another user could have written, and a
// damaged settings file is never replaced by one holding only a new token.
TEST(StdioBridgeTest, RefusesSettingsItCannotTrustOrThatAreDamagedAndWritesNothing) {
    struct Case {
        const char* name;
        std::string settings;
        std::filesystem::perms folderMode;
        const char* says;
    };
    const Case cases[] = {
        {"folder others can write", R"({"port":PORT,"token":"theirs"})", std::filesystem::perms::all,
         "The settings can't be trusted: "},
        {"damaged", R"({"port":PORT,"companyText":"ACME",})", std::filesystem::perms::owner_all, "is damaged"},
        {"too large to read", R"({"port":PORT,"companyText":")" + std::string(kMaxSettingsFileBytes, 'x') + "\"}",
         std::filesystem::perms::owner_all, "is damaged (it is larger than the 1 MiB Inkwarden reads)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::AppFoldersSandbox sandbox;
        testing_support::OwnSettings own(sandbox.path() / "config");
        FakeApplication app([](const RecordedRequest&, std::size_t) { return Answer::reply(200, "{}"); });
        auto settings = c.settings;
        settings.replace(settings.find("PORT"), 4, std::to_string(app.port()));
        const auto path = own.settings.file().path();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << settings;
        std::filesystem::permissions(path.parent_path(), c.folderMode);

        auto options = optionsFor("");
        options.endpoint = {};
        options.token = {};
        options.checkSettings = {};
        auto output = relayLines(options, {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})"}, &own.settings);

        auto reply = boost::json::parse(output).as_object();
        auto message = std::string(reply.at("error").at("message").as_string());
        EXPECT_TRUE(message.starts_with("Inkwarden isn't reachable: ")) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_NE(message.find(path.parent_path().string()), std::string::npos) << message;
        EXPECT_EQ(app.requests().size(), 0u);
        std::ifstream kept(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), settings);
    }
}

TEST(StdioBridgeTest, CarriesASessionToTheRealHost) {
    testing::HostHarness harness;
    harness.start();
    // The relay's own, on the file the host uses.
    testing_support::OwnSettings relays(harness.settings.file().path().parent_path().parent_path());
    RunningRelay relay(StdioBridge::Options{}, &relays.settings);  // endpoint and token from the settings the host uses
    std::vector<boost::json::value> replies;
    auto exchange = [&](const std::string& line) {
        relay.send(line);
        replies.push_back(boost::json::parse(relay.receive().value_or("null")));
    };
    exchange(kInitialize);
    relay.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    exchange(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    exchange(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_company_profile","arguments":{}}})");
    EXPECT_EQ(relay.rest(), "");

    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].at("result").at("serverInfo").at("name"), "inkwarden");
    EXPECT_EQ(replies[1].at("result").at("tools").as_array().size(), 9u);
    EXPECT_EQ(replies[2].at("id"), 2);
    EXPECT_EQ(replies[2].at("result").at("isError"), false) << replies[2];
    // The name crossed as a percent-encoded header and reads back whole.
    EXPECT_EQ(harness.main.run([&] { return harness.status.lastClient(); }), "Zed Édition 2");
}

// A call that waits for the user reaches the relay as an event stream: each message of it becomes
// a line as it comes, the progress first, then the answer with the line's id.
TEST(StdioBridgeTest, WritesTheProgressOfACallThatWaitsForTheUserThenItsAnswer) {
    std::promise<platform::AsyncStream<std::string>> made;
    testing::HostHarness harness({}, [&](mcp::HTTPRequest, std::string) -> asio::awaitable<mcp::HTTPResponse> {
        platform::AsyncStream<std::string> events;
        made.set_value(events);
        co_return mcp::HTTPResponse::stream(events, {{"Content-Type", "text/event-stream"}});
    });
    harness.start();
    testing_support::OwnSettings relays(harness.settings.file().path().parent_path().parent_path());
    RunningRelay relay(StdioBridge::Options{}, &relays.settings);
    relay.send(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"sign_document","_meta":{"progressToken":3}}})");
    auto events = made.get_future().get();
    auto progress = [](int i) {
        return "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":"
               "{\"progress\":" + std::to_string(i) + ",\"progressToken\":3}}\n\n";
    };
    for (int i = 1; i <= 2; ++i) {
        harness.run([&]() -> asio::awaitable<void> {
            events.yield(": keep-alive\n\n");
            events.yield(progress(i));
            co_return;
        });
        auto line = boost::json::parse(relay.receive().value_or("{}")).as_object();
        EXPECT_EQ(line["method"], "notifications/progress") << line;
        EXPECT_EQ(line["params"].at("progressToken"), 3);
        EXPECT_EQ(line["params"].at("progress"), i);
    }
    harness.run([&]() -> asio::awaitable<void> {
        events.yield("event: message\ndata: {\"id\":5,\"jsonrpc\":\"2.0\",\"result\":{\"status\":\"signed\"}}\n\n");
        events.finish();
        co_return;
    });
    EXPECT_EQ(relay.receive(), R"({"id":5,"jsonrpc":"2.0","result":{"status":"signed"}})");
    EXPECT_EQ(relay.rest(), "");
}

// A stream that ends before its answer (the application ended) leaves the client told, by id.
TEST(StdioBridgeTest, AnswersAStreamCutBeforeItsAnswer) {
    FakeApplication app([](const RecordedRequest&, std::size_t) {
        return Answer::reply(200, ": waiting for the user\n\n", std::nullopt, "text/event-stream");
    });
    RunningRelay relay(optionsFor(app.endpoint()));
    relay.send(R"({"jsonrpc":"2.0","id":"c","method":"tools/call"})");
    auto reply = boost::json::parse(relay.receive().value_or("{}")).as_object();
    EXPECT_EQ(reply["id"], "c");
    EXPECT_EQ(reply["error"].at("message"),
              "Inkwarden isn't reachable: The connection was lost before the answer was complete");
    EXPECT_EQ(relay.rest(), "");
}

TEST(StdioBridgeTest, AnswersEveryLineOfALongBurstThroughTheRealHost) {
    testing::HostHarness harness;
    harness.start();
    testing_support::OwnSettings relays(harness.settings.file().path().parent_path().parent_path());
    RunningRelay relay(StdioBridge::Options{}, &relays.settings);
    constexpr int kLines = 300;  // more than the host serves at once
    std::string burst;
    for (int id = 0; id < kLines; ++id) burst += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" "\n";
    burst.pop_back();
    relay.send(burst);
    std::set<std::int64_t> answered;
    for (int i = 0; i < kLines; ++i) {
        auto reply = boost::json::parse(relay.receive().value_or("{}")).as_object();
        ASSERT_TRUE(reply.contains("result")) << reply;
        answered.insert(reply.at("id").as_int64());
    }
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(kLines));
    EXPECT_EQ(relay.rest(), "");
}

TEST(StdioBridgeTest, EndsWhenItsParentIsGoneEvenWithARequestInFlight) {
    int input[2], output[2], release[2], endpoint[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    ASSERT_EQ(::pipe(release), 0);
    ASSERT_EQ(::pipe(endpoint), 0);
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
    ASSERT_EQ(::write(input[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));

    // Both processes are forked before the fake application starts its thread: a fork of a
    // threaded process may inherit a lock held by another thread (the sanitizers' allocator).
    auto parent = testing_support::ChildProcess::fork([&]() -> int {
        // The relay's parent, which lives until the test lets it go. The input stays open in
        // the test, so only the parent check can end the relay.
        ::close(endpoint[1]);
        auto relay = testing_support::ChildProcess::fork([&] {
            std::string url;
            char byte;
            while (::read(endpoint[0], &byte, 1) == 1 && byte != '\n') url += byte;
            auto options = optionsFor(url);
            options.parentCheckInterval = 20ms;
            options.input = input[0];
            options.output = output[1];
            StdioBridge(options).run();
            return 0;
        });
        char byte;
        auto got = ::read(release[0], &byte, 1);
        // Left through _exit with the relay running: only its parent check may end it.
        ::_exit(relay.started() && got == 1 ? 0 : 1);
    });
    ASSERT_TRUE(parent.started()) << parent.failure();
    ::close(output[1]);
    ::close(release[0]);
    ::close(endpoint[0]);

    std::atomic<bool> received = false;
    FakeApplication app([&](const RecordedRequest&, std::size_t) {
        received = true;
        return Answer::after(600s);  // answered long after the test
    });
    auto url = app.endpoint() + "\n";
    ASSERT_EQ(::write(endpoint[1], url.data(), url.size()), static_cast<ssize_t>(url.size()));

    for (auto until = std::chrono::steady_clock::now() + 20s; !received && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(received);
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    EXPECT_EQ(parent.wait(20s), 0);

    // The relay's end closes the last writer of its output: end of file, with nothing written.
    pollfd watch{output[0], POLLIN, 0};
    ASSERT_EQ(::poll(&watch, 1, 20000), 1) << "the relay outlived its parent";
    char buffer[256];
    EXPECT_EQ(::read(output[0], buffer, sizeof buffer), 0);
    for (int fd : {input[0], input[1], output[0], release[1], endpoint[1]}) ::close(fd);
}

/// A plain loopback endpoint that answers every request at once, except "tools/call", whose
/// connection it holds open until the client closes it.
class HoldingApplication {
public:
    HoldingApplication() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] {
            for (;;) {
                int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                std::lock_guard lock(mutex_);
                connections_.push_back(fd);
                servers_.emplace_back([this, fd] { serve(fd); });
            }
        });
    }

    ~HoldingApplication() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& server : servers_) server.join();
        for (int fd : connections_) ::close(fd);
        ::close(listener_);
    }

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

    /// Waits (bounded) until `condition` holds over the bodies received and the number of held
    /// calls whose client closed the connection.
    bool waitUntil(const std::function<bool(const std::vector<std::string>& bodies, int closedCalls)>& condition) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return condition(bodies_, closedCalls_); });
    }

private:
    void serve(int fd) {
        std::string request;
        char buffer[65536];
        std::size_t headEnd = std::string::npos;
        std::size_t length = 0;
        while (headEnd == std::string::npos || request.size() < headEnd + length) {
            auto got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
            if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
                headEnd += 4;
                auto at = request.find("Content-Length: ");
                length = std::stoul(request.substr(at + 16));
            }
        }
        auto body = request.substr(headEnd, length);
        {
            std::lock_guard lock(mutex_);
            bodies_.push_back(body);
        }
        changed_.notify_all();
        if (body.find("tools/call") != std::string::npos) {
            // Held like a call waiting for the user, until the client gives up on it.
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            std::lock_guard lock(mutex_);
            ++closedCalls_;
            changed_.notify_all();
            return;
        }
        const auto message = boost::json::parse(body);
        const auto* id = message.as_object().if_contains("id");
        std::string answer = id ? R"({"jsonrpc":"2.0","id":)" + boost::json::serialize(*id) + R"(,"result":{}})" : "";
        std::string reply = std::string(id ? "HTTP/1.1 200 OK" : "HTTP/1.1 202 Accepted") +
                            "\r\nContent-Length: " + std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    int listener_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> connections_;
    std::vector<std::string> bodies_;
    int closedCalls_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> servers_;
};

const std::string kHeldCall = R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"request_signature","arguments":{}}})";

bool contains(const std::vector<std::string>& bodies, std::string_view part) {
    return std::any_of(bodies.begin(), bodies.end(), [&](const std::string& body) { return body.find(part) != std::string::npos; });
}

TEST(StdioBridgeTest, AnswersQuickRequestsWhileACallWaitsAndClosesACancelledCall) {
    HoldingApplication app;
    RunningRelay relay(optionsFor(app.endpoint()));
    relay.send(kHeldCall);
    relay.send(R"({"jsonrpc":"2.0","id":6,"method":"ping"})");
    // Not held behind the call that waits for the user.
    EXPECT_EQ(relay.receive(), R"({"jsonrpc":"2.0","id":6,"result":{}})");

    relay.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"5"}})");  // another id
    relay.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5,"reason":"timeout"}})");
    // The call's connection closes, and the notices go on to the application.
    EXPECT_TRUE(app.waitUntil([](const std::vector<std::string>& bodies, int closedCalls) {
        return closedCalls == 1 && contains(bodies, R"("requestId":5,)") && contains(bodies, R"("requestId":"5")");
    }));
    // The client gave the call up: no answer for it.
    EXPECT_EQ(relay.rest(), "");
}

TEST(StdioBridgeTest, HoldsAtMostItsBoundOfConnectionsAndLetsLaterLinesWaitTheirTurn) {
    HoldingApplication app;
    auto options = optionsFor(app.endpoint());
    options.maxConnections = 3;
    RunningRelay relay(options);
    auto call = [](int id) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":"request_signature"}})";
    };
    auto cancel = [](int id) {
        return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(id) + "}}";
    };
    for (int id = 1; id <= 5; ++id) relay.send(call(id));
    ASSERT_TRUE(app.waitUntil([](const std::vector<std::string>& bodies, int) { return bodies.size() >= 3; }));
    // Call 5 waits its turn, so given up now it is never sent.
    relay.send(cancel(5));
    // Behind the calls that hold every connection: sent once some are given up.
    for (int id = 10; id < 16; ++id) relay.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})");
    for (int id = 1; id <= 3; ++id) relay.send(cancel(id));
    // Calls 1 to 3 free their connections for call 4 and then, one at a time, the cancellations
    // and the pings; every ping is answered.
    std::set<std::string> answered;
    for (int i = 0; i < 6; ++i) answered.insert(relay.receive().value_or("<none>"));
    std::set<std::string> expected;
    for (int id = 10; id < 16; ++id) expected.insert(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})");
    EXPECT_EQ(answered, expected);
    EXPECT_TRUE(app.waitUntil([](const std::vector<std::string>& bodies, int closedCalls) {
        return closedCalls == 3 && bodies.size() == 4 + 4 + 6;  // calls 1 to 4, four cancellations, six pings
    }));
    EXPECT_TRUE(app.waitUntil([](const std::vector<std::string>& bodies, int) {
        return contains(bodies, R"("id":4,"method":"tools/call")") && !contains(bodies, R"("id":5,"method":"tools/call")");
    }));
}

TEST(StdioBridgeTest, AfterItsInputEndsWritesWhatAnswersSoonThenClosesWhatStillWaits) {
    {
        FakeApplication app([](const RecordedRequest& request, std::size_t) {
            if (request.body.find("slow") != std::string::npos) {
                auto answer = Answer::after(50ms);
                answer.body = R"({"jsonrpc":"2.0","id":1,"result":{}})";
                return answer;
            }
            return Answer::after(600s);  // a call the user never answers
        });
        auto options = optionsFor(app.endpoint());
        options.inputEndGrace = 2s;
        RunningRelay relay(options);
        relay.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})");
        relay.send(R"({"jsonrpc":"2.0","id":1,"method":"slow"})");
        relay.endInput();
        // The answer that comes within the wait is written; the call is given up without one.
        EXPECT_EQ(relay.rest(), R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n");
        EXPECT_TRUE(relay.finished());
    }
    HoldingApplication app;
    auto options = optionsFor(app.endpoint());
    options.inputEndGrace = 20ms;
    options.maxConnections = 1;
    RunningRelay relay(options);
    relay.send(kHeldCall);
    ASSERT_TRUE(app.waitUntil([](const std::vector<std::string>& bodies, int) { return bodies.size() == 1; }));
    relay.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");  // waits behind the call
    relay.send(kHeldCall);                                                     // and so does this one
    relay.endInput();
    // The call's connection closes, which cancels it in the application, and the lines that
    // waited are still delivered; the call among them is given up in its turn.
    EXPECT_TRUE(app.waitUntil([](const std::vector<std::string>& bodies, int closedCalls) {
        return closedCalls == 2 && contains(bodies, "notifications/initialized");
    }));
    EXPECT_EQ(relay.rest(), "");
    EXPECT_TRUE(relay.finished());
}

TEST(StdioBridgeTest, LeavesLinesBeyondItsBoundInItsInputNotInMemory) {
    HoldingApplication app;
    auto options = optionsFor(app.endpoint());
    options.maxConnections = 1;
    options.maxWaitingBytes = 4096;
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(in[1], F_SETFL, O_NONBLOCK), 0);  // the test's end only: it sees the pipe fill
    options.input = in[0];
    options.output = out[1];
    auto relay = std::async(std::launch::async, [options] { StdioBridge(options).relay(); });
    const auto held = kHeldCall + "\n";
    ASSERT_EQ(::write(in[1], held.data(), held.size()), static_cast<ssize_t>(held.size()));
    ASSERT_TRUE(app.waitUntil([](const std::vector<std::string>& bodies, int) { return bodies.size() == 1; }));
    // Pings behind the call that holds the only connection: the relay takes a few kilobytes of
    // them, and the rest fills the input until the call ends.
    const std::string ping = R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"pad":")" + std::string(900, 'p') + "\"}}\n";
    std::size_t written = 0;
    for (pollfd watch{in[1], POLLOUT, 0}; written < (4u << 20) && ::poll(&watch, 1, 1000) == 1;) {
        auto got = ::write(in[1], ping.data(), ping.size());
        if (got > 0) written += static_cast<std::size_t>(got);
        if (got > 0 && static_cast<std::size_t>(got) < ping.size()) break;  // a line cut: stop here
    }
    EXPECT_LT(written, 1u << 20) << "the relay read every line it could not send yet";
    ::close(in[1]);
    ::close(out[0]);  // nobody reads the answers: the relay ends
    EXPECT_EQ(relay.wait_for(20s), std::future_status::ready);
    ::close(in[0]);
    ::close(out[1]);
}

TEST(StdioBridgeTest, EndsWhenItsOutputIsClosedAndClosesWhatIsInFlight) {
    HoldingApplication app;
    RunningRelay relay(optionsFor(app.endpoint()));
    relay.send(kHeldCall);
    ASSERT_TRUE(app.waitUntil([](const std::vector<std::string>& bodies, int) { return bodies.size() == 1; }));
    relay.closeOutput();  // the input stays open
    EXPECT_TRUE(relay.finished());
    EXPECT_TRUE(app.waitUntil([](const std::vector<std::string>&, int closedCalls) { return closedCalls == 1; }));
}

TEST(StdioBridgeTest, RefusesALineLongerThanTheApplicationAcceptsWithoutHoldingIt) {
    EXPECT_EQ(StdioBridge::Options{}.maxLineBytes, HostRequestReader::Limits{}.maxBodyBytes);
    FakeApplication app([](const RecordedRequest& request, std::size_t) {
        return Answer::reply(200, R"({"jsonrpc":"2.0","id":)" +
                                      boost::json::serialize(boost::json::parse(request.body).at("id")) + R"(,"result":{}})");
    });
    auto options = optionsFor(app.endpoint());
    options.maxLineBytes = 1000;
    RunningRelay relay(options);
    const std::string filler(300000, 'x');  // longer than one read of the input
    // A ping of exactly `size` bytes.
    auto pingOfSize = [](int id, std::size_t size) {
        std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","params":{"p":"")";
        line.insert(line.size() - 1, std::string(size - line.size() - 2, 'p'));
        return line + "}}";
    };
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> id;  // as the error reply carries it; none: no reply
    };
    const Case cases[] = {
        {"IdAfterTheBulk", R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":")" + filler + R"(","a":[{"id":1}]},"id":"late"})", R"("late")"},
        {"IdFirst", R"({"id":9,"jsonrpc":"2.0","method":"tools/call","params":{"name":")" + filler + R"("}})", "9"},
        {"JustOverTheLimit", pingOfSize(11, 1001), "11"},
        {"NoId", R"({"jsonrpc":"2.0","method":"notifications/x","params":{"id":3,"text":")" + filler + R"("}})", std::nullopt},
        {"NoObject", "[" + filler + "]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay.send(c.line);
        if (!c.id) continue;
        auto reply = boost::json::parse(relay.receive().value_or("{}")).as_object();
        EXPECT_EQ(boost::json::serialize(reply["id"]), *c.id);
        EXPECT_EQ(reply["error"].at("code"), -32600);
        EXPECT_EQ(reply["error"].at("message"), "The message is longer than the 1000 bytes Inkwarden accepts");
    }
    const auto atTheLimit = pingOfSize(12, 1000);
    ASSERT_EQ(atTheLimit.size(), 1000u);
    ASSERT_NO_THROW(boost::json::parse(atTheLimit));
    relay.send(atTheLimit);
    EXPECT_EQ(relay.receive(), R"({"jsonrpc":"2.0","id":12,"result":{}})");
    EXPECT_EQ(relay.rest(), "");
    EXPECT_EQ(app.requests().size(), 1u);  // only the line within the limit was sent
}

TEST(StdioBridgeTest, SendsTheTokenToNoListenerOfAnotherUser) {
    FakeApplication app([](const RecordedRequest&, std::size_t) { return Answer::reply(200, R"({"id":1})"); });
    auto options = optionsFor(app.endpoint());
    std::atomic<int> asked = 0;
    options.listenerOwners = [&, port = app.port()](std::uint16_t asking) {
        if (asking == port) ++asked;
        return std::vector<uid_t>{::getuid(), ::getuid() + 1};
    };
    RunningRelay relay(options);
    relay.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})");
    auto reply = boost::json::parse(relay.receive().value_or("{}")).as_object();
    EXPECT_EQ(reply["error"].at("code"), -32000);
    EXPECT_EQ(std::string(reply["error"].at("message").as_string()),
              "Inkwarden isn't reachable: Port " + std::to_string(app.port()) + ": Another user's program holds this port");
    EXPECT_EQ(relay.rest(), "");
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(app.requests().empty());
}

/// A stand-in for the application started where another user's program holds its port: it moves
/// to `port` as the application does, storing it, as its own choice, into the settings at `file`.
FakeExecutable movingTo(std::uint16_t port, const std::filesystem::path& file) {
    const auto moved = file.parent_path() / "moved";
    return FakeExecutable("printf '%s' '{\"port\":" + std::to_string(port) + ",\"portChosenByApp\":" +
                          std::to_string(port) + ",\"token\":\"secret\"}' > '" + moved.string() + "' && mv '" +
                          moved.string() + "' '" + file.string() + "'");
}

/// A tool call, and the answer the fake application gives it.
const std::string kCall = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_company_profile"}})";
const std::string kCallResult = R"({"jsonrpc":"2.0","id":1,"result":{"content":[]}})";

Answer answerCalls(const RecordedRequest& request, std::size_t) {
    if (request.body.empty()) return Answer::reply(400, "{}");  // a probe
    return Answer::reply(200, kCallResult);
}

/// Options for a relay on the settings it is made with that starts `executable`, each probe
/// waiting (bounded) until it has started.
StdioBridge::Options startingFake(const FakeExecutable& executable) {
    auto options = optionsFor("");
    options.endpoint = {};
    options.token = {};
    options.checkSettings = {};
    options.executable = executable.path();
    options.pause = [&executable](std::chrono::milliseconds) {
        for (auto until = std::chrono::steady_clock::now() + 20s;
             !executable.started() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(2ms);
    };
    return options;
}

// Two users on one computer: where another user's program holds the port and the port is the
// application's to change (none is written, or the one it chose), the relay starts it; it moves
// to a free port and stores it, and the line follows it there. A port the user wrote stays: no
// start helps, and the answer says why.
TEST(StdioBridgeTest, StartsTheApplicationToMoveOffItsOwnPortThatAnotherUserHolds) {
    const testing_support::ReservedPort reserved;
    const auto held = reserved.port();
    const auto port = std::to_string(held);
    struct Case {
        const char* name;
        std::string settings;
        std::uint16_t looked;
        bool starts;
    };
    const Case cases[] = {
        // Only ever looked at in the kernel's table (here, the test's): nothing connects there.
        {"no port", R"({"token":"secret"})", static_cast<std::uint16_t>(AppSettings::kDefaultPort), true},
        {"a port it chose", R"({"port":)" + port + R"(,"portChosenByApp":)" + port + R"(,"token":"secret"})", held, true},
        {"a port the user wrote", R"({"port":)" + port + R"(,"token":"secret"})", held, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApplication app(&answerCalls);
        testing_support::AppFoldersSandbox sandbox;
        testing_support::OwnSettings own(sandbox.path() / "config");
        testing::storeSettings(own.settings, c.settings);
        auto executable = movingTo(app.port(), own.settings.file().path());
        auto options = startingFake(executable);
        options.listenerOwners = [&](std::uint16_t asked) {
            if (asked != c.looked) return std::vector<uid_t>{};
            return std::vector<uid_t>{::getuid() + 1};
        };
        auto output = relayLines(options, {kCall}, &own.settings);

        EXPECT_EQ(executable.started(), c.starts);
        if (c.starts) {
            EXPECT_TRUE(executable.waitUntilStarted());
            EXPECT_EQ(output, kCallResult + "\n");
            EXPECT_EQ(own.settings.port(), app.port());
        } else {
            EXPECT_EQ(output, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"Inkwarden isn't reachable: Port )" +
                                  port + R"(: Another user's program holds this port"}})" "\n");
        }
        EXPECT_EQ(app.requests().size(), c.starts ? 2u : 0u);  // the probe, then the line
    }
}

TEST(StdioBridgeTest, WritesNothingOnAConnectionWhoseOtherEndIsNotItsUsers) {
    FakeApplication app([](const RecordedRequest&, std::size_t) { return Answer::reply(200, R"({"id":1})"); });
    struct Case {
        const char* name;
        std::optional<uid_t> owner;
        std::string reason;
    };
    const Case cases[] = {
        {"AnotherUser", ::getuid() + 1, "Another user's program holds this port"},
        {"Gone", std::nullopt, "The connection ended before its owner was known"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = optionsFor(app.endpoint());
        options.listenerOwners = [](std::uint16_t) { return std::vector<uid_t>{::getuid()}; };
        std::atomic<int> asked = 0;
        options.connectionOwner = [&](int fd) {
            EXPECT_GE(fd, 0);
            ++asked;
            return c.owner;
        };
        RunningRelay relay(options);
        relay.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})");
        auto reply = boost::json::parse(relay.receive().value_or("{}")).as_object();
        EXPECT_EQ(std::string(reply["error"].at("message").as_string()),
                  "Inkwarden isn't reachable: Port " + std::to_string(app.port()) + ": " + c.reason);
        EXPECT_EQ(relay.rest(), "");
        EXPECT_EQ(asked, 1);
    }
    EXPECT_TRUE(app.requests().empty());
}

TEST(StdioBridgeTest, ChecksTheConnectionItMadeNotTheListenersItSawBefore) {
    if (::getuid() != 0) GTEST_SKIP() << "listening as another user needs root";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const testing_support::ReservedPort reserved;
    const auto port = reserved.port();
    // Forked before any thread of this test starts.
    auto child = testing_support::ChildProcess::fork([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 1;
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int reuse = 1;  // beside the test's reservation of the port
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) return 1;
        if (::write(ready[1], "r", 1) != 1) return 1;
        // Everything the relay writes until it closes the connection.
        const int connection = ::accept(fd, nullptr, nullptr);
        std::size_t received = 0;
        char buffer[4096];
        for (ssize_t got; (got = ::read(connection, buffer, sizeof buffer)) > 0;) received += static_cast<std::size_t>(got);
        return ::write(ready[1], received == 0 ? "0" : "+", 1) == 1 ? 0 : 1;
    });
    ASSERT_TRUE(child.started()) << child.failure();
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    {
        auto options = optionsFor("http://127.0.0.1:" + std::to_string(port) + "/mcp");
        // As when the port was free while the listeners were looked at, and taken right after.
        options.listenerOwners = [](std::uint16_t) { return std::vector<uid_t>{}; };
        RunningRelay relay(options);
        relay.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})");
        auto line = relay.receive().value_or("");
        EXPECT_NE(line.find("Another user's program holds this port"), std::string::npos) << line;
    }
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, '0') << "the relay wrote to another user's program";
    EXPECT_EQ(child.wait(20s), 0);
    for (int fd : {ready[0], ready[1]}) ::close(fd);
}

// Another user's program really on the port, as the kernel's table shows it: nothing connects to
// it, whether the port is the user's or one the application moves off.
TEST(StdioBridgeTest, FindsAnotherUsersListenerInTheKernelsTable) {
    if (::getuid() != 0) GTEST_SKIP() << "listening as another user needs root";
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const testing_support::ReservedPort reserved;
    const auto port = reserved.port();
    // Forked before any thread of this test starts.
    auto child = testing_support::ChildProcess::fork([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 1;
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int reuse = 1;  // beside the test's reservation of the port
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) return 1;
        if (::write(ready[1], "r", 1) != 1) return 1;
        char byte;
        if (::read(go[0], &byte, 1) != 1) return 1;
        // Did anyone connect? The kernel completes connections before they are accepted.
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        const int accepted = ::accept(fd, nullptr, nullptr);
        return ::write(ready[1], accepted >= 0 ? "c" : "n", 1) == 1 ? 0 : 1;
    });
    ASSERT_TRUE(child.started()) << child.failure();
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    {
        // A port the user wrote stays theirs: the answer says who holds it.
        RunningRelay relay(optionsFor("http://127.0.0.1:" + std::to_string(port) + "/mcp"));
        relay.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})");
        auto line = relay.receive().value_or("");
        EXPECT_NE(line.find("Another user's program holds this port"), std::string::npos) << line;
    }
    {
        // A port the application chose: it is started, moves off it, and the line follows it.
        FakeApplication app(&answerCalls);
        testing_support::AppFoldersSandbox sandbox;
        testing_support::OwnSettings own(sandbox.path() / "config");
        testing::storeSettings(own.settings, R"({"port":)" + std::to_string(port) + R"(,"portChosenByApp":)" +
                                                 std::to_string(port) + R"(,"token":"secret"})");
        auto executable = movingTo(app.port(), own.settings.file().path());
        EXPECT_EQ(relayLines(startingFake(executable), {kCall}, &own.settings), kCallResult + "\n");
        EXPECT_TRUE(executable.waitUntilStarted());
    }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'n') << "the relay connected to another user's listener";
    EXPECT_EQ(child.wait(20s), 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

// The lock held by another user's program is no instance of the user's: none of theirs has a
// panel that says why, and the answer says what is in the way instead.
TEST(StdioBridgeTest, SaysWhenAnotherUsersProgramHoldsTheLock) {
    if (::getuid() != 0) GTEST_SKIP() << "holding a lock as another user needs root";
    testing_support::TemporaryFolder folder;
    const auto lock = folder / "inkwarden.lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    // Forked before any thread of this test starts.
    auto child = testing_support::ChildProcess::fork([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::flock(fd, LOCK_EX) != 0) return 1;
        char byte;
        if (::write(ready[1], "r", 1) != 1 || ::read(done[0], &byte, 1) != 1) return 1;
        return 0;
    });
    ASSERT_TRUE(child.started()) << child.failure();
    ::close(fd);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    {
        FakeExecutable executable;
        auto options = optionsFor(deadEndpoint());
        options.executable = executable.path();
        options.instanceLock = [&] { return lock; };
        options.pause = [](std::chrono::milliseconds) {};
        auto reply = boost::json::parse(relayLines(options, {R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})"})).as_object();
        EXPECT_EQ(reply["error"].at("message"),
                  ("Inkwarden isn't reachable: Another user's program holds Inkwarden's lock file " + lock.string() +
                   ", so Inkwarden can't start for you. Remove that file, then ask again.")
                      .c_str());
        EXPECT_FALSE(executable.started());
    }
    ASSERT_EQ(::write(done[1], "d", 1), 1);
    EXPECT_EQ(child.wait(20s), 0);
    for (int end : {ready[0], ready[1], done[0], done[1]}) ::close(end);
}

TEST(StdioBridgeTest, StartsNoSecondInstanceWhileTheRunningOneHoldsItsLock) {
    testing_support::TemporaryFolder folder;
    auto instance = SingleInstance::acquire(folder / "inkwarden.lock");
    ASSERT_TRUE(instance);
    FakeExecutable executable;
    auto options = optionsFor(deadEndpoint());
    options.executable = executable.path();
    options.instanceLock = [&] { return folder / "inkwarden.lock"; };
    std::atomic<int> pauses = 0;
    options.pause = [&](std::chrono::milliseconds) { ++pauses; };
    RunningRelay relay(options);
    relay.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})");
    auto reply = boost::json::parse(relay.receive().value_or("{}")).as_object();
    EXPECT_EQ(reply["id"], 3);
    EXPECT_EQ(reply["error"].at("code"), -32000);
    EXPECT_EQ(reply["error"].at("message"),
              "Inkwarden isn't reachable: Inkwarden is running but doesn't answer on its port; its tray panel says why");
    EXPECT_EQ(relay.rest(), "");
    // A few probes (under a second at the usual interval), not the forty of a start.
    EXPECT_EQ(pauses, options.runningProbes);
    EXPECT_FALSE(executable.started());

    instance.reset();  // released: the next line starts the application
    EXPECT_FALSE(SingleInstance::isHeld(folder / "inkwarden.lock"));
}

}  // namespace
}  // namespace inkwarden
