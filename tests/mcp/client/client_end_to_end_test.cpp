/*
 * Runs the client against the library's own server engine, over an in-memory transport pair in one
 * process and over pipes to a forked child through the standard-stream transport. makeServer and
 * makeClient set up each side with handlers, the server writing what it saw into a shared
 * ServerRecord. talk drives a fixed sequence of calls in both directions, and its expectations
 * follow from what those handlers return. Other tests cover a client handler calling back into the
 * server, a tool registered on a model server that is copied per connection, and calls that fail
 * at once when the server stops or its process exits. Each test runs its coroutines on a local
 * io_context through runAsync, some with a time limit.
 */
#include "mcp/client/client.hpp"

#include "client_harness.hpp"
#include "mcp/base/progress_notification.hpp"
#include "mcp/base/transports/in_memory_transport.hpp"
#include "mcp/base/transports/stdio_transport.hpp"
#include "mcp/methods/complete.hpp"
#include "mcp/methods/log_message_notification.hpp"
#include "mcp/methods/prompt_methods.hpp"
#include "mcp/methods/resource_methods.hpp"
#include "mcp/methods/set_logging_level.hpp"
#include "mcp/server/server.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace mcp::test {
namespace {

/// What the server side of these tests saw.
struct ServerRecord {
    // Each level the client set through SetLoggingLevel, in order.
    std::vector<LogLevel> levels;
    // How many roots-list-changed notifications the server received.
    std::size_t rootsChanged = 0;
    // The URIs subscribed to, one entry per subscribe request.
    std::vector<std::string> subscribed;
    // When engaged, the slow tool resumes it as it starts, so a test can wait until the call is
    // really running before it cancels or stops; when empty, the slow tool signals nothing.
    std::optional<platform::OneShot<void>> slowToolStarted;
};

/// A server as a program built on the library sets one up: tools and logging, and a tool that
/// waits until cancelled.
std::shared_ptr<Server> makeServer(std::shared_ptr<ServerRecord> record) {
    ServerCapabilities capabilities;
    capabilities.tools = ServerCapabilities::Tools{};
    capabilities.logging = ServerCapabilities::Logging{};
    capabilities.prompts = ServerCapabilities::Prompts{};
    capabilities.resources = ServerCapabilities::Resources{true, false};
    capabilities.completions = ServerCapabilities::Completions{};
    // The client checks the server name and the instructions after connect.
    auto server = Server::create("desk-server", "2.0", std::nullopt, "Sign with care", capabilities);
    server->withMethodHandler<ListPrompts>([](CursorParameters) -> asio::awaitable<ListPrompts::Result> {
        co_return ListPrompts::Result::fromJSON(json(R"({"prompts":[{"name":"sign-request","description":"Asks"}]})"));
    });
    server->withMethodHandler<GetPrompt>([](GetPrompt::Parameters parameters) -> asio::awaitable<GetPrompt::Result> {
        // value_or yields a temporary map, and operator[] on it gives an empty name when "who" is
        // absent, so the description is then just "For ".
        auto who = parameters.arguments.value_or(std::map<std::string, std::string>{})["who"];
        GetPrompt::Result result = GetPrompt::Result::fromJSON(json(R"({"messages":[]})"));
        result.description = "For " + who;
        co_return result;
    });
    server->withMethodHandler<ListResources>([](CursorParameters) -> asio::awaitable<ListResources::Result> {
        co_return ListResources::Result::fromJSON(json(R"({"resources":[{"uri":"inkwarden://profile","name":"profile"}]})"));
    });
    server->withMethodHandler<ListResourceTemplates>([](CursorParameters) -> asio::awaitable<ListResourceTemplates::Result> {
        co_return ListResourceTemplates::Result::fromJSON(
            json(R"({"resourceTemplates":[{"uriTemplate":"inkwarden://signed/{name}","name":"signed"}]})"));
    });
    server->withMethodHandler<ReadResource>([](ResourceParameters parameters) -> asio::awaitable<ReadResource::Result> {
        auto result = ReadResource::Result::fromJSON(json(R"({"contents":[{"uri":"","text":"ACME Ltd"}]})"));
        // The content's URI is replaced with the one requested, so a read returns its own URI.
        result.contents[0].uri = parameters.uri;
        co_return result;
    });
    server->withMethodHandler<ResourceSubscribe>([record](ResourceParameters parameters) -> asio::awaitable<Empty> {
        record->subscribed.push_back(parameters.uri);
        co_return Empty{};
    });
    server->withMethodHandler<Complete>([](Complete::Parameters parameters) -> asio::awaitable<Complete::Result> {
        auto result = Complete::Result::fromJSON(json(R"({"completion":{"values":[]}})"));
        // Completion appends "nn" to the typed value: "co" completes to "conn" and "a" to "ann".
        result.completion.values.push_back(parameters.argument.value + "nn");
        co_return result;
    });
    server->withMethodHandler<ListTools>([](ListTools::Parameters parameters) -> asio::awaitable<ListTools::Result> {
        // Both pages list the same two tools; only a call without a cursor sets nextCursor "2", so
        // asking with "2" ends the listing.
        ListTools::Result result{{Tool("sign", std::nullopt, "Signs", Value::object({{"type", "object"}})),
                                  Tool("slow", std::nullopt, std::nullopt, Value::object({{"type", "object"}}))}};
        if (!parameters.cursor) result.nextCursor = "2";
        co_return result;
    });
    server->withMethodHandler<CallTool>([record](CallTool::Parameters parameters) -> asio::awaitable<CallTool::Result> {
        if (parameters.name == "slow") {
            // Signals the start first, so a waiting test knows the handler is inside its sleep.
            if (record->slowToolStarted) record->slowToolStarted->resume();
            // The hour's sleep means the slow call ends only by cancellation or by the server
            // stopping.
            co_await platform::sleepFor(std::chrono::hours(1));
        }
        // Any name but "sign" is answered as invalid params, which the client sees as "Invalid
        // params: Unknown tool: ...".
        if (parameters.name != "sign") throw MCPError::invalidParams("Unknown tool: " + parameters.name);
        const auto& path = parameters.arguments.value().at("path");
        // The text echoes the path argument and the structured content is {"ok":true}, so callers
        // can check both came through.
        co_return CallTool::Result({Tool::Content::text("signed " + std::string(*path.stringValue()))}, Value::object({{"ok", true}}),
                                   false);
    });
    server->withMethodHandler<SetLoggingLevel>([record](SetLoggingLevel::Parameters parameters) -> asio::awaitable<Empty> {
        record->levels.push_back(parameters.level);
        co_return Empty{};
    });
    server->onNotification<RootsListChangedNotification>(
        [record](Message<RootsListChangedNotification>) -> asio::awaitable<void> {
            ++record->rootsChanged;
            co_return;
        });
    return server;
}

std::vector<Sampling::Message> samplingMessages() {
    return {Sampling::Message::fromJSON(json(R"({"role":"user","content":{"type":"text","text":"Summarise"}})"))};
}

std::map<std::string, std::string> whoIs(std::string name) {
    return {{"who", std::move(name)}};
}

std::map<std::string, Value> signArguments(std::string path) {
    return {{"path", Value(std::move(path))}};
}

// logged collects the data of each log message notification; the caller owns the vector and must
// keep it alive while the client runs.
std::shared_ptr<Client> makeClient(std::vector<Value>* logged) {
    Client::Capabilities capabilities;
    capabilities.roots = Client::Capabilities::Roots{true};
    auto client = Client::create("desk-client", "1.0", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 capabilities, Client::Configuration::strict_);
    // A single root, which talk and askTheClient read back through the server.
    client->withRootsHandler([]() -> asio::awaitable<std::vector<Root>> {
        co_return std::vector<Root>{Root{"file:///home/me/Documents", "Documents"}};
    });
    client->withSamplingHandler(
        [](CreateSamplingMessage::Parameters parameters) -> asio::awaitable<CreateSamplingMessage::Result> {
            auto result = CreateSamplingMessage::Result::fromJSON(
                json(R"({"model":"local","role":"assistant","content":{"type":"text","text":""}})"));
            // The model name gets "-" and maxTokens appended, so a request for 50 tokens is
            // answered with model "local-50".
            result.model += "-" + std::to_string(parameters.maxTokens);
            co_return result;
        });
    client->withElicitationHandler(
        [](CreateElicitation::Parameters parameters) -> asio::awaitable<CreateElicitation::Result> {
            bool byURL = std::holds_alternative<CreateElicitation::Parameters::URLParameters>(parameters.value);
            // URL elicitations are declined and form ones accepted, so the server can tell which
            // kind arrived.
            co_return CreateElicitation::Result{byURL ? CreateElicitation::Result::Action::decline
                                                      : CreateElicitation::Result::Action::accept};
        });
    client->onNotification<LogMessageNotification>([logged](Message<LogMessageNotification> message) -> asio::awaitable<void> {
        logged->push_back(message.params.data);
        co_return;
    });
    return client;
}

/// The calls a client makes of a server and the server's of its client, over any connected pair.
asio::awaitable<void> talk(std::shared_ptr<Client> client, std::shared_ptr<Server> server,
                           std::shared_ptr<ServerRecord> record, const std::vector<Value>& logged) {
    // A ping first shows the connection answers before the typed calls begin.
    co_await client->ping();

    auto page = co_await client->listTools();
    EXPECT_EQ(page.items.size(), 2u);
    // The first page carries cursor "2"; asking with it gives a page without a cursor.
    EXPECT_EQ(page.nextCursor, "2");
    auto second = co_await client->listTools("2");
    EXPECT_FALSE(second.nextCursor.has_value());

    auto outcome = co_await client->callTool("sign", signArguments("/inbox/a.pdf"));
    EXPECT_EQ(outcome.content.at(0), Tool::Content::text("signed /inbox/a.pdf"));
    EXPECT_EQ(outcome.isError, false);

    std::string error;
    try {
        (void)co_await client->callTool("erase");
    } catch (const MCPError& e) {
        // errorDescription combines the error's kind with the handler's message, giving "Invalid
        // params: Unknown tool: erase".
        error = e.errorDescription();
    }
    EXPECT_EQ(error, "Invalid params: Unknown tool: erase");

    auto prompts = co_await client->listPrompts();
    EXPECT_EQ(prompts.items.at(0).name, "sign-request");
    auto prompt = co_await client->getPrompt("sign-request", whoIs("Ann"));
    EXPECT_EQ(prompt.description, "For Ann");
    auto resources = co_await client->listResources();
    EXPECT_EQ(resources.items.at(0).uri, "inkwarden://profile");
    auto templates = co_await client->listResourceTemplates();
    EXPECT_EQ(templates.items.at(0).uriTemplate, "inkwarden://signed/{name}");
    auto contents = co_await client->readResource("inkwarden://profile");
    EXPECT_EQ(contents.at(0).uri, "inkwarden://profile");
    co_await client->subscribeToResource("inkwarden://profile");
    // The subscribe handler recorded the URI once by the time the call returned.
    EXPECT_EQ(record->subscribed.size(), 1u);
    auto completion = co_await client->completePrompt("sign-request", "who", "A");
    EXPECT_EQ(completion.values.at(0), "Ann");
    completion = co_await client->completeResource("inkwarden://signed/{name}", "name", "co");
    // completeResource reaches the same Complete handler, which appends "nn" to "co".
    EXPECT_EQ(completion.values.at(0), "conn");

    co_await client->setLoggingLevel(LogLevel::warning);
    // The level reaches the server's handler before setLoggingLevel returns.
    EXPECT_EQ(record->levels.size(), 1u);
    EXPECT_EQ(record->levels.at(0), LogLevel::warning);

    // The server's own requests and notifications reach the client's handlers.
    auto roots = co_await server->listRoots();
    // The roots come from makeClient's handler through the server's request.
    EXPECT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots.at(0), Root("file:///home/me/Documents", "Documents"));
    auto messages = samplingMessages();
    // maxTokens is 50 here, so the sampling handler answers with model "local-50".
    auto sampled = co_await server->requestSampling(std::move(messages), std::nullopt, std::nullopt, std::nullopt,
                                                    std::nullopt, 50);
    EXPECT_EQ(sampled.model, "local-50");
    auto schema = Elicitation::RequestSchema::fromJSON(json(R"({"type":"object","properties":{}})"));
    auto answered = co_await server->requestElicitation("Company name?", std::move(schema));
    EXPECT_EQ(answered.action, CreateElicitation::Result::Action::accept);
    answered = co_await server->requestElicitation("Sign in", "https://example.test/login", "e-1");
    // The URL form of requestElicitation reads as URLParameters at the client, which declines it.
    EXPECT_EQ(answered.action, CreateElicitation::Result::Action::decline);
    // The log's data, "out of ink", reaches the client's LogMessageNotification listener and so
    // the logged vector.
    co_await server->log(LogLevel::error, "signer", Value("out of ink"));
    co_await client->notifyRootsChanged();
    co_await client->ping();  // both notifications have been read once this is answered
    EXPECT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged.at(0), Value("out of ink"));
    EXPECT_EQ(record->rootsChanged, 1u);

    // A cancelled call ends at once; the server stops its handler and never answers it.
    record->slowToolStarted.emplace();
    // startToolCall sends the call and returns its request id with a task, without waiting for the
    // answer.
    auto slow = client->startToolCall("slow");
    // Waiting for the signal ensures the cancellation below arrives while the handler runs.
    co_await record->slowToolStarted->wait();
    // cancelRequest tells the server to stop that request; the pending call then fails with
    // CancellationError instead of waiting for an answer that never comes.
    co_await client->cancelRequest(slow.requestID, "no longer needed");
    std::string cancelled;
    try {
        (void)co_await slow.value();
    } catch (const platform::CancellationError&) {
        cancelled = "cancelled";
    }
    EXPECT_EQ(cancelled, "cancelled");

    // A batch is answered as one array.
    std::vector<platform::Task<CallTool::Result>> calls;
    // The requests added in the body go out together once it returns; each addRequest yields a
    // task for its own result.
    co_await client->withBatch([&](std::shared_ptr<Client::Batch> batch) -> asio::awaitable<void> {
        calls.push_back(batch->addRequest(CallTool::request(ID::random(), CallTool::Parameters("sign", signArguments("/inbox/b.pdf")))));
        calls.push_back(batch->addRequest(CallTool::request(ID::random(), CallTool::Parameters("sign", signArguments("/inbox/c.pdf")))));
        co_return;
    });
    // Each task gets the answer with its own id, so b and c echo their own paths.
    auto b = co_await calls[0].value();
    auto c = co_await calls[1].value();
    EXPECT_EQ(b.content.at(0), Tool::Content::text("signed /inbox/b.pdf"));
    EXPECT_EQ(c.content.at(0), Tool::Content::text("signed /inbox/c.pdf"));
    EXPECT_EQ(c.structuredContent, Value::object({{"ok", true}}));
}

TEST(ClientEndToEndTest, TalksToTheServerEngineOverAnInMemoryPair) {
    asio::io_context io;
    auto record = std::make_shared<ServerRecord>();
    std::vector<Value> logged;
    auto server = makeServer(record);
    auto client = makeClient(&logged);
    testing_support::runAsync(io, [&]() -> asio::awaitable<void> {
        auto pair = InMemoryTransport::createConnectedPair();
        co_await server->start(pair.server);
        // connect performs the handshake and yields the server's initialize result.
        auto result = co_await client->connect(pair.client);
        EXPECT_EQ(result.serverInfo.name, "desk-server");
        EXPECT_EQ(client->serverVersion(), "2025-11-25");
        EXPECT_EQ(client->instructions(), "Sign with care");
        // The server learns the client's info and capabilities from the same handshake.
        EXPECT_EQ(server->clientInfo()->name, "desk-client");
        EXPECT_TRUE(server->clientCapabilities()->roots.has_value());
        co_await talk(client, server, record, logged);
        // The client disconnects before the server is awaited, so waitUntilCompleted is not left
        // waiting on an open connection.
        co_await client->disconnect();
        co_await server->waitUntilCompleted();
    });
}

TEST(ClientEndToEndTest, AHandlerMayCallTheServerThatAskedIt) {
    // The sampling handler pings the server before it answers: the client reads the pong while
    // its handler waits for it.
    asio::io_context io;
    auto record = std::make_shared<ServerRecord>();
    std::vector<Value> logged;
    auto server = makeServer(record);
    auto client = makeClient(&logged);
    // The handler is stored in the client, so it holds only a weak pointer to avoid the client
    // owning itself.
    std::weak_ptr<Client> weak = client;
    client->withSamplingHandler(
        [weak](CreateSamplingMessage::Parameters) -> asio::awaitable<CreateSamplingMessage::Result> {
            // The ping's answer must be read by the client's loop while this handler waits for it;
            // if the loop waited for the handler, the test would run into its 10-second limit.
            co_await weak.lock()->ping();
            co_return CreateSamplingMessage::Result::fromJSON(
                json(R"({"model":"pinged","role":"assistant","content":{"type":"text","text":""}})"));
        });
    auto model = testing_support::runAsync(io, [&]() -> asio::awaitable<std::string> {
        auto pair = InMemoryTransport::createConnectedPair();
        co_await server->start(pair.server);
        co_await client->connect(pair.client);
        auto messages = samplingMessages();
        auto sampled = co_await server->requestSampling(std::move(messages), std::nullopt, std::nullopt, std::nullopt,
                                                        std::nullopt, 10);
        co_await client->disconnect();
        co_await server->waitUntilCompleted();
        co_return sampled.model;
    }, std::chrono::seconds(10));
    // The server got the answer of this replaced handler, not makeClient's "local-10".
    EXPECT_EQ(model, "pinged");
}

/// A tool registered once on a model server: everything it asks of the client goes through the
/// server its handler context names, the one running the request.
asio::awaitable<CallTool::Result> askTheClient(CallTool::Parameters) {
    // currentHandlerContext names the request being handled, or nothing outside a handler.
    auto context = Server::currentHandlerContext();
    auto server = context ? context->server() : nullptr;
    if (!server) throw MCPError::internalError("No server runs this handler");
    const auto& capabilities = server->clientCapabilities();
    // Without declared sampling the tool answers plainly and asks the client nothing.
    if (!capabilities || !capabilities->sampling) co_return CallTool::Result({Tool::Content::text("no model to lend")});
    // A progress notification goes out only when the call's metadata carries a token.
    if (context->progressToken()) {
        auto progress = ProgressNotification::message(ProgressNotification::Parameters(*context->progressToken(), 0.5));
        co_await server->notify(std::move(progress));
    }
    co_await server->log(LogLevel::info, "tools", Value("asking"));
    auto messages = samplingMessages();
    // maxTokens is 20, so makeClient's sampling handler answers with model "local-20".
    auto sampled = co_await server->requestSampling(std::move(messages), std::nullopt, std::nullopt, std::nullopt,
                                                    std::nullopt, 20);
    auto schema = Elicitation::RequestSchema::fromJSON(json(R"({"type":"object","properties":{}})"));
    auto elicited = co_await server->requestElicitation("Company name?", std::move(schema));
    auto roots = co_await server->listRoots();
    bool accepted = elicited.action == CreateElicitation::Result::Action::accept;
    co_return CallTool::Result(
        {Tool::Content::text(sampled.model + (accepted ? " accepted " : " declined ") + roots.at(0).uri)});
}

TEST(ClientEndToEndTest, AHandlerOfAModelReachesTheServerMadeLikeItThatRunsIt) {
    // Registered once on a model that never starts; each connection gets a server made like it.
    ServerCapabilities capabilities;
    capabilities.tools = ServerCapabilities::Tools{};
    // The model is never started; it only holds the handlers that each copy gets.
    auto model = Server::create("model", "1.0", std::nullopt, std::nullopt, capabilities);
    model->withMethodHandler<CallTool>(askTheClient);
    asio::io_context io;
    // The same flow runs twice, once as a lone call and once in a batch, on one io_context.
    for (bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "in a batch" : "alone");
        std::vector<Value> logged;
        std::vector<ProgressNotification::Parameters> progress;
        auto client = makeClient(&logged);
        auto declared = client->capabilities();
        // makeClient declares only roots; adding sampling and elicitation lets the tool take its
        // full path.
        declared.sampling = Client::Capabilities::Sampling{};
        declared.elicitation = Client::Capabilities::Elicitation{};
        client->setCapabilities(declared);
        client->onNotification<ProgressNotification>(
            [&progress](Message<ProgressNotification> message) -> asio::awaitable<void> {
                progress.push_back(message.params);
                co_return;
            });
        auto text = testing_support::runAsync(io, [&]() -> asio::awaitable<std::string> {
            // createLike makes a fresh server with the model's handlers for this connection only.
            auto server = Server::createLike(*model);
            auto pair = InMemoryTransport::createConnectedPair();
            co_await server->start(pair.server);
            co_await client->connect(pair.client);
            // The progress token "call-1" travels in the call's metadata, so the tool sends one
            // progress notification.
            Metadata meta(ProgressToken::string("call-1"), {});
            std::optional<CallTool::Result> result;
            if (batch) {
                std::vector<platform::Task<CallTool::Result>> calls;
                co_await client->withBatch([&](std::shared_ptr<Client::Batch> body) -> asio::awaitable<void> {
                    calls.push_back(body->addRequest(
                        CallTool::request(ID::random(), CallTool::Parameters("ask", std::nullopt, meta))));
                    co_return;
                });
                result = co_await calls.at(0).value();
            } else {
                auto call = client->startToolCall("ask", std::nullopt, meta);
                result = co_await call.value();
            }
            co_await client->ping();  // the notifications have been read once this is answered
            co_await client->disconnect();
            co_await server->waitUntilCompleted();
            // A match yields "answered"; anything else yields the whole result's JSON, so a
            // failure shows what came back.
            co_return result->content.at(0) == Tool::Content::text("local-20 accepted file:///home/me/Documents")
                ? std::string("answered") : platform::json::write(result->toJSON());
        }, std::chrono::seconds(10));
        EXPECT_EQ(text, "answered");
        // Exactly one progress notification arrives per run, with the token given in the metadata.
        ASSERT_EQ(progress.size(), 1u);
        EXPECT_EQ(progress[0].progressToken, ProgressToken::string("call-1"));
        // The tool's info log reaches the client as "asking" and nothing else.
        EXPECT_EQ(logged, std::vector<Value>{Value("asking")});
    }
    // After both runs the model itself holds no connection and was never initialised.
    EXPECT_EQ(model->connection(), nullptr);
    EXPECT_FALSE(model->isInitialized());
}

// A pair of pipe descriptors; it has no destructor, so the tests close each end themselves.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // A failing pipe() throws system_error carrying errno.
        if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category());
        read = fds[0];
        write = fds[1];
    }
};

TEST(ClientEndToEndTest, TalksToTheServerEngineInAnotherProcessOverStandardStreams) {
    Pipe toServer;
    Pipe toClient;
    // fork runs the lambda in a child process, whose exit status is the lambda's return value.
    auto child = testing_support::ChildProcess::fork([&] {
        // The server process: its own runtime, serving until its input ends.
        ::close(toServer.write);
        ::close(toClient.read);
        asio::io_context io;
        auto server = makeServer(std::make_shared<ServerRecord>());
        testing_support::runAsync(io, [&]() -> asio::awaitable<void> {
            // The server reads what the client writes to toServer and answers on toClient.
            auto transport = std::make_shared<StdioTransport>(toServer.read, toClient.write);
            co_await server->start(transport);
            co_await server->waitUntilCompleted();
            co_await server->stop();
        });
        // The child returns 0 only after its server has stopped, which the parent checks.
        return 0;
    });
    // If the child could not be started, failure() explains why.
    ASSERT_TRUE(child.started()) << child.failure();
    ::close(toServer.read);
    ::close(toClient.write);

    asio::io_context io;
    std::vector<Value> logged;
    auto client = makeClient(&logged);
    testing_support::runAsync(io, [&]() -> asio::awaitable<void> {
        // The client's side of the same pipes: it reads toClient and writes toServer.
        auto transport = std::make_shared<StdioTransport>(toClient.read, toServer.write);
        auto result = co_await client->connect(transport);
        EXPECT_EQ(result.serverInfo.name, "desk-server");
        co_await client->ping();
        auto page = co_await client->listTools();
        EXPECT_EQ(page.items.size(), 2u);
        auto outcome = co_await client->callTool("sign", signArguments("/inbox/a.pdf"));
        EXPECT_EQ(outcome.content.at(0), Tool::Content::text("signed /inbox/a.pdf"));
        co_await client->setLoggingLevel(LogLevel::info);
        auto prompt = co_await client->getPrompt("sign-request", whoIs("Bo"));
        EXPECT_EQ(prompt.description, "For Bo");
        EXPECT_EQ((co_await client->listPrompts()).items.size(), 1u);
        EXPECT_EQ((co_await client->listResources()).items.size(), 1u);
        EXPECT_EQ((co_await client->listResourceTemplates()).items.size(), 1u);
        EXPECT_EQ((co_await client->readResource("inkwarden://profile")).at(0).uri, "inkwarden://profile");
        co_await client->subscribeToResource("inkwarden://profile");
        // The completion appends "nn", so "a" completes to "ann".
        EXPECT_EQ((co_await client->completeResource("inkwarden://signed/{name}", "name", "a")).values.at(0), "ann");
        co_await client->notifyRootsChanged();
        co_await client->disconnect();
    });
    ::close(toServer.write);  // the server's input ends, and with it the server
    // Waits up to 20 seconds for the child to exit with 0.
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
    ::close(toClient.read);
}

TEST(ClientEndToEndTest, ACallFailsAtOnceWhenTheInMemoryServerStops) {
    asio::io_context io;
    auto record = std::make_shared<ServerRecord>();
    std::vector<Value> logged;
    auto server = makeServer(record);
    auto client = makeClient(&logged);
    testing_support::runAsync(io, [&]() -> asio::awaitable<void> {
        auto pair = InMemoryTransport::createConnectedPair();
        co_await server->start(pair.server);
        co_await client->connect(pair.client);
        // Engaging the signal lets the test stop the server only once the slow tool is running.
        record->slowToolStarted.emplace();
        auto slow = client->startToolCall("slow");
        co_await record->slowToolStarted->wait();
        // Stopping the server ends the connection while the call is still pending.
        co_await server->stop();
        std::string error;
        try {
            (void)co_await slow.value();
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The pending call fails at once with the disconnect error instead of waiting for the
        // hour's sleep.
        EXPECT_EQ(error, "Internal error: Client disconnected");
        co_await client->disconnect();
    }, std::chrono::seconds(10));
}

TEST(ClientEndToEndTest, ACallFailsAtOnceWhenTheServerProcessExits) {
    Pipe toServer;
    Pipe toClient;
    auto child = testing_support::ChildProcess::fork([&] {
        // A server that reads the handshake's request and one more line, answers the first and
        // then exits with 3, as a server that crashes mid-call would.
        ::close(toServer.write);
        ::close(toClient.read);
        // pending keeps bytes read but not yet ended by a newline, across reads.
        std::string pending;
        int lines = 0;
        char buffer[4096];
        // The child reads until it has seen three lines, answering only the first.
        while (lines < 3) {
            auto n = ::read(toServer.read, buffer, sizeof buffer);
            // End of input or a read error exits with 1, which the parent's check for 3 tells
            // apart.
            if (n <= 0) return 1;
            pending.append(buffer, static_cast<std::size_t>(n));
            // Each complete line is cut from the front of pending; a partial tail waits for the
            // next read.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                auto line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (++lines == 1) {
                    // resultFor, from the harness, builds an answer to this line's request from
                    // kInitializeResult, so the handshake succeeds.
                    auto answer = resultFor(line, kInitializeResult) + "\n";
                    if (::write(toClient.write, answer.data(), answer.size()) < 0) return 1;
                }
            }
        }
        // Exit code 3, checked by the parent, marks an exit after the third line without any
        // answer to it.
        return 3;
    });
    ASSERT_TRUE(child.started()) << child.failure();
    ::close(toServer.read);
    ::close(toClient.write);

    asio::io_context io;
    // A client with default settings and no handlers is enough for this test.
    auto client = Client::create("c", "1");
    testing_support::runAsync(io, [&]() -> asio::awaitable<void> {
        auto transport = std::make_shared<StdioTransport>(toClient.read, toServer.write);
        co_await client->connect(transport);
        // The tool call is never answered; the child exits, ending the client's input.
        auto call = client->startToolCall("sign");
        std::string error;
        try {
            (void)co_await call.value();
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The end of the transport fails the pending call with the disconnect error.
        EXPECT_EQ(error, "Internal error: Client disconnected");
        co_await client->disconnect();
    }, std::chrono::seconds(10));
    // The child's exit status of 3 shows it exited after reading its three lines.
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 3);
    ::close(toServer.write);
    ::close(toClient.read);
}

}  // namespace
}  // namespace mcp::test
