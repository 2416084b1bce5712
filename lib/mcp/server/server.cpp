/*
 * Runs an MCP server over one transport at a time. `start` connects the transport and spawns a
 * receive loop that decodes each chunk as a request, a response, a notification or a batch. Each
 * request runs in a task of its own, bound to its handler context through a task-local slot and
 * registered by id in `pendingRequestTasks_`, so that a cancellation notification or a client that
 * stops waiting can find it and cancel it. Responses to requests this server sent resume the
 * waiters kept in `pendingRequests_`. The handler table is copied on write, since servers made
 * with `createLike` share it, and `stop` cancels the loop, fails every waiter and disconnects.
 */
#include "mcp/server/server.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/array.hpp>
#include <boost/system/system_error.hpp>

#include "mcp/base/detail/engine_intake.hpp"
#include "mcp/base/detail/value_text.hpp"
#include "mcp/base/http_context_providing.hpp"
#include "mcp/base/metadata.hpp"
#include "mcp/base/ping.hpp"
#include "mcp/base/transports/detail/related_message_routing.hpp"
#include "mcp/base/transports/detail/response_routing.hpp"
#include "mcp/base/transports/detail/slow_answers.hpp"
#include "mcp/base/version.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/async/task_context.hpp"
#include "platform/async/task_local.hpp"
#include "platform/describe.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/text_writer.hpp"

namespace mcp {

namespace asio = boost::asio;

namespace {

// One slot for the whole process, made on first use: `startRequest` binds it around each request's
// spawn, and `start` empties it for the receive loop.
const platform::TaskLocal<std::optional<Server::HandlerContext>>& handlerContextLocal() {
    static const platform::TaskLocal<std::optional<Server::HandlerContext>> local;
    return local;
}

/// Takes a request's task out of the table however the request's handling ends. The coroutine that
/// holds it keeps the server, and so the table, alive for longer.
template <class Table>
class RunningRequestEntry {
public:
    // Keeps a reference to the table, so the table must outlive the entry; `serveRequest` holds
    // the server, and with it the table, for as long as the entry lives.
    RunningRequestEntry(Table& table, ID id) : table_(table), id_(std::move(id)) {}
    // Finding an id hashes and compares it, neither of which throws, and erasing by position
    // runs no code of the entry's but its destructor's.
    ~RunningRequestEntry() noexcept {
        // The id may already be gone, taken out by a cancellation or a client that stopped
        // waiting; then nothing is erased.
        if (auto found = table_.find(id_); found != table_.end()) table_.erase(found);
    }
    RunningRequestEntry(const RunningRequestEntry&) = delete;
    RunningRequestEntry& operator=(const RunningRequestEntry&) = delete;

private:
    Table& table_;
    ID id_;
};

/// True for the error with which a cancelled task's handler ends.
bool isCancellation(const std::exception_ptr& error) {
    // Rethrowing is the only way to test what kind of exception an `exception_ptr` holds.
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
        return true;
    } catch (const boost::system::system_error& e) {
        // An aborted operation counts as a cancellation only when this task was itself cancelled;
        // any other abort stays an ordinary failure and gets an error response.
        return e.code() == asio::error::operation_aborted && platform::isCancelled();
    } catch (...) {
        return false;
    }
}

/// The progress token of a request whose parameters are `params`, read from their "_meta" as the
/// metadata reads it.
std::optional<ProgressToken> progressTokenOf(const Value& params) {
    // Params that are not an object, a missing "_meta", or a "_meta" that is not an object all
    // give no token; `Metadata` decides what counts as a token.
    const auto* object = params.objectValue();
    if (!object) return std::nullopt;
    auto meta = object->find("_meta");
    if (meta == object->end()) return std::nullopt;
    const auto* fields = meta->second.objectValue();
    if (!fields) return std::nullopt;
    return Metadata(*fields).progressToken();
}

// Any exception becomes a protocol error response for `id` by way of `asProtocolError`.
Response<AnyMethod> errorResponse(ID id, const std::exception_ptr& error) {
    return Response<AnyMethod>(std::move(id), detail::asProtocolError(error));
}

/// The text of a success response, sorted and with "/" unescaped: "id", "jsonrpc", then "result"
/// written by `writeResult`.
template <class WriteResult>
std::string encodeSuccess(const ID& id, WriteResult writeResult) {
    // The keys go out in sorted order by hand, so the text matches what the generic encoder
    // writes. For id 7 and an empty result this gives {"id":7,"jsonrpc":"2.0","result":{}}. An id
    // that is not a string is read as a number.
    std::string text;
    platform::json::TextWriter writer(text, false);
    writer.beginObject();
    writer.key("id");
    if (const auto* string = id.stringValue()) writer.string(*string);
    else writer.integer(*id.numberValue());
    writer.key("jsonrpc");
    writer.string("2.0");
    writer.key("result");
    writeResult(writer);
    writer.endObject();
    writer.finish();
    return text;
}

}  // namespace

// An element counts as a request when it is an object with an "id" member, whatever that member
// holds; anything else is decoded as a notification. `atPath` puts the element's index in front of
// any decoding error, so [{"id":1,"method":"ping"},{"method":"x"}] yields a request and then a
// notification.
Server::Batch Server::Batch::fromJSON(const boost::json::value& json) {
    if (!json.is_array()) platform::json::detail::throwUnexpected("Array", json);
    const auto& array = json.get_array();
    Batch batch;
    batch.items.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        const auto& element = array[i];
        platform::json::detail::atPath(std::to_string(i), [&] {
            if (element.is_object() && element.get_object().contains("id")) {
                batch.items.emplace_back(std::in_place_index<0>, Request<AnyMethod>::fromJSON(element));
            } else {
                batch.items.emplace_back(std::in_place_index<1>, Message<AnyNotification>::fromJSON(element));
            }
        });
    }
    return batch;
}

// The constructors take a `Key`, which these two factories supply, so every server is owned by a
// `shared_ptr`, which `shared_from_this` and `weak_from_this` rely on.
std::shared_ptr<Server> Server::create(std::string name, std::string version, std::optional<std::string> title,
                                       std::optional<std::string> instructions, Capabilities capabilities,
                                       Configuration configuration) {
    return std::make_shared<Server>(Key(), std::move(name), std::move(version), std::move(title),
                                    std::move(instructions), std::move(capabilities), configuration);
}

// The flag is set on the model even though the model is const, so that the model's own next
// registration copies the table instead of writing into the one the new server reads.
std::shared_ptr<Server> Server::createLike(const Server& model) {
    // Neither writes the table they now share: the other may read it on another thread.
    model.handlersShared_ = true;
    return std::make_shared<Server>(Key(), model);
}

// A fresh server has a table of its own, while its description is an immutable shared object.
Server::Server(Key, std::string name, std::string version, std::optional<std::string> title,
               std::optional<std::string> instructions, Capabilities capabilities, Configuration configuration)
    : description_(std::make_shared<const Description>(Info(std::move(name), std::move(version), std::move(title)),
                                                       std::move(instructions))),
      capabilities_(std::move(capabilities)),
      configuration_(configuration),
      handlers_(std::make_shared<Handlers>()) {}

// The copy shares the description, together with the initialize answer it caches, and the handler
// table; it marks the table as shared, so its first registration copies it.
Server::Server(Key, const Server& model)
    : description_(model.description_),
      capabilities_(model.capabilities_),
      configuration_(model.configuration_),
      handlers_(model.handlers_),
      handlersShared_(true) {}

// Copy on write. `use_count` also catches the reference `handleMessage` holds while notification
// handlers run, so a handler that registers another one writes into a fresh table and leaves the
// one being iterated untouched.
Server::Handlers& Server::ownHandlers() {
    // A table shared with a server made alike, or held here while its handlers run, is copied and
    // never written.
    if (handlersShared_ || handlers_.use_count() != 1) {
        handlers_ = std::make_shared<Handlers>(*handlers_);
        handlersShared_ = false;
    }
    return *handlers_;
}

// Registering "initialize" or "ping" replaces the engine's built-in answer; `insert_or_assign`
// replaces any box registered earlier under the same name.
Server& Server::registerMethod(std::string_view method, std::shared_ptr<const detail::MethodBox> box) {
    if (method == Initialize::name) answersInitialize_ = false;
    if (method == Ping::name) answersPing_ = false;
    ownHandlers().methods.insert_or_assign(std::string(method), std::move(box));
    return *this;
}

// A notification may have several handlers, appended in the order they are registered; the lookup
// by `string_view` needs no temporary string.
Server& Server::registerNotification(std::string_view method, std::shared_ptr<const NotificationHandlerBox> box) {
    auto& handlers = ownHandlers().notifications;
    auto found = handlers.find(method);
    if (found == handlers.end()) found = handlers.emplace(std::string(method), decltype(found->second)()).first;
    found->second.push_back(std::move(box));
    return *this;
}

// Gives a copy of the value bound to the current task, or none outside a request's task.
std::optional<HandlerContext> HandlerContext::current() {
    return handlerContextLocal().get();
}

std::optional<Server::HandlerContext> Server::currentHandlerContext() {
    return HandlerContext::current();
}

// Does nothing once the server is gone, since the context holds it only weakly.
void HandlerContext::willTakeAWhile(std::optional<std::string> waitingFor) const {
    if (auto server = server_.lock()) server->answerSlowly(id_, progressToken_, std::move(waitingFor));
}

// `server_` is set here rather than in the constructor; it is weak, so a context that outlives its
// request does not keep the server alive.
HandlerContext Server::contextFor(const Request<AnyMethod>& request, std::shared_ptr<const HTTPRequest> httpContext) {
    HandlerContext context(request.id, std::move(httpContext), progressTokenOf(request.params));
    context.server_ = weak_from_this();
    return context;
}

// Returns quietly before `start`, after `stop`, or on a transport without the slow-answer ability.
void Server::answerSlowly(const ID& id, std::optional<ProgressToken> progressToken,
                          std::optional<std::string> waitingFor) {
    if (!connection_) return;
    auto* slow = abilitiesOf(*connection_).slowAnswers;
    if (!slow) return;
    // A client that stops waiting wants no answer: its request ends as its cancellation ends it.
    slow->answerSlowly(id, std::move(progressToken), std::move(waitingFor), [weak = weak_from_this(), id] {
        // The callback may run after the server is destroyed, so it captures a weak reference and
        // the id by copy. Taking the task out of the table first makes a later cancellation for
        // the same id find nothing.
        auto server = weak.lock();
        if (!server) return;
        if (auto running = server->removePendingRequest(id)) running->cancel();
    });
}

HTTPContextProviding* Server::httpContextProvider() const {
    // Read by the receive loop, which holds the transport while it asks.
    return connection_ ? abilitiesOf(*connection_).httpContexts : nullptr;
}

// Caches the abilities by the transport's address, so each call after the first costs one
// comparison; `start` clears the cached address because a new transport may reuse an old one's
// address.
const TransportAbilities& Server::abilitiesOf(Transport& transport) const {
    if (&transport != abilitiesOf_) {
        abilitiesOf_ = &transport;
        abilities_ = transport.abilities();
    }
    return abilities_;
}

// None before `start` and after `stop`, so every log call here first checks that a logger is
// present.
std::optional<logging::Logger> Server::logger() const {
    if (!connection_) return std::nullopt;
    return connection_->logger();
}

// Lifecycle

asio::awaitable<void> Server::start(std::shared_ptr<Transport> transport, InitializeHook initializeHook) {
    // Requests spawned later run on the executor of the coroutine that called `start`.
    auto executor = co_await asio::this_coro::executor;
    executor_ = platform::detail::unwrapExecutor(executor);
    connection_ = transport;
    // Another transport than any before may sit where an earlier one was.
    abilitiesOf_ = nullptr;
    // The engine's handlers take over from those registered so far, and give way to later ones.
    initializeHook_ = std::move(initializeHook);
    answersInitialize_ = true;
    answersPing_ = true;
    // Records how many cancellation handlers were registered before `start`; `handleMessage` runs
    // the engine's own handler after those and before any registered later. With two registered
    // before `start`, it runs third.
    auto cancellations = handlers_->notifications.find(CancelledNotification::name);
    cancellationHandlerAt_ = cancellations == handlers_->notifications.end() ? 0 : cancellations->second.size();
    // The transport is connected before the loop is spawned, so no chunk is read from an
    // unconnected transport.
    co_await transport->connect();
    if (auto logger = this->logger()) {
        logger->debug("Server started", {{"name", name()}, {"version", version()}});
    }
    // The loop and the notification handlers it runs are in no request, even when this server
    // was started from another server's method handler.
    auto loop = receiveLoop(shared_from_this(), std::move(transport));
    if (handlerContextLocal().get()) loop = handlerContextLocal().withValue(std::nullopt, std::move(loop));
    // `task_` keeps the loop's task so that `stop` can cancel it and `waitUntilCompleted` can
    // await it.
    task_ = platform::spawn(executor_, std::move(loop));
}

asio::awaitable<void> Server::stop() {
    if (task_) {
        task_->cancel();
        task_.reset();
    }
    // The table is emptied before any waiter resumes, so code that runs on resumption, such as
    // `writeRequest`, finds no entry and sends nothing.
    auto waiters = std::exchange(pendingRequests_, {});
    for (auto& [id, waiter] : waiters) {
        waiter.resumeThrowing(std::make_exception_ptr(MCPError::internalError("Server disconnected")));
    }
    // Works on a copy and resets `connection_` only if it still points to the same transport, so a
    // `start` that replaced it during `disconnect` keeps its new transport.
    if (auto connection = connection_) {
        co_await connection->disconnect();
        if (connection_ == connection) connection_.reset();
    }
}

// Returns at once when the server was never started or has already been stopped, since `stop`
// resets `task_`.
asio::awaitable<void> Server::waitUntilCompleted() {
    if (auto task = task_) {
        try {
            co_await task->value();
        } catch (...) {
            // The loop ends quietly; nothing to report here.
        }
    }
}

// The receive loop

asio::awaitable<void> Server::receiveLoop(std::shared_ptr<Server> self, std::shared_ptr<Transport> transport) {
    // Chunks are handled one at a time and in order; since requests run in spawned tasks, the loop
    // waits only on notification handlers, responses and batch setup. `self` keeps the server
    // alive until the loop ends.
    auto stream = transport->receive();
    try {
        while (true) {
            auto chunk = co_await stream.next();
            // A null chunk means the stream has ended; the loop also stops once its task is
            // cancelled.
            if (!chunk || platform::isCancelled()) break;
            co_await self->handleChunk(std::move(*chunk));
        }
    } catch (...) {
        if (auto logger = self->logger()) {
            auto error = std::current_exception();
            logger->error("Fatal error in message handling loop", {{"error", [&] { return platform::describe(error); }}});
        }
    }
    if (auto logger = self->logger()) logger->debug("Server finished");
}

asio::awaitable<void> Server::handleChunk(std::string chunk) {
    // Set only for a message that could not be read but whose id could; otherwise the error
    // response gets a random id.
    std::optional<ID> idForError;
    std::exception_ptr failure;
    try {
        auto message = detail::readIncoming(chunk);
        // The text is not needed once read; a large message need not be held twice.
        std::string().swap(chunk);
        if (auto* request = std::get_if<Request<AnyMethod>>(&message)) {
            // Not awaited: the loop goes on with the next message while the request runs.
            co_await startRequest(std::move(*request), true);
            co_return;
        }
        if (auto* response = std::get_if<Response<AnyMethod>>(&message)) {
            co_await handleResponse(std::move(*response));
            co_return;
        }
        if (auto* notification = std::get_if<Message<AnyNotification>>(&message)) {
            co_await handleMessage(std::move(*notification));
            co_return;
        }
        // An array that does not decode as a `Batch` falls through to the parse error below.
        if (auto* array = std::get_if<boost::json::array>(&message)) {
            if (auto batch = detail::tryDecode<Batch>(boost::json::value(std::move(*array)))) {
                auto entries = co_await startBatch(std::move(*batch));
                // Not awaited: the loop reads on while the batch's requests run.
                if (entries) {
                    platform::spawn(executor_, answerBatchReporting(shared_from_this(), std::move(*entries)));
                }
                co_return;
            }
        } else {
            // The remaining case is a message that could not be read.
            idForError = std::get<detail::UnreadableMessage>(std::move(message)).id;
        }
        throw MCPError::parseError("Invalid message format");
    } catch (...) {
        failure = std::current_exception();
    }
    // Reported outside the `catch` block because C++ does not allow `co_await` inside an exception
    // handler; the same pattern of recording the failure and handling it afterwards recurs below.
    co_await reportChunkFailure(std::move(idForError), failure);
}

asio::awaitable<void> Server::reportChunkFailure(std::optional<ID> idForError, std::exception_ptr failure) {
    // A "temporarily unavailable" failure gets no error response: the message is dropped and the
    // loop slows down instead.
    if (MCPError::isResourceTemporarilyUnavailable(failure)) {
        // The message is dropped; pause before the next one.
        co_await detail::pauseAfterWouldBlock();
        co_return;
    }
    if (auto logger = this->logger()) {
        logger->error("Error processing message", {{"error", [&] { return platform::describe(failure); }}});
    }
    // Without an id from the message, the error response carries a random one.
    auto response = errorResponse(idForError ? std::move(*idForError) : ID::random(), failure);
    try {
        co_await send(std::move(response));
    } catch (...) {
        // Nobody is left to tell.
    }
}

// Dispatch

asio::awaitable<std::optional<Response<AnyMethod>>> Server::handleRequest(Request<AnyMethod> request,
                                                                          bool sendResponse) {
    // For callers outside the loop: with `sendResponse` false, the response comes back to the
    // caller instead of going out through the transport.
    auto task = co_await startRequest(std::move(request), sendResponse);
    auto response = co_await task.value();
    co_return response;
}

// Checks run in this order: the strict-mode refusal, then the engine's built-in initialize and
// ping, then the registered table. A method found nowhere is refused with "Unknown method".
Server::Admission Server::lookUp(const Request<AnyMethod>& request, bool sendResponse) const {
    if (auto logger = this->logger()) {
        logger->trace("Processing request",
                      {{"method", request.method}, {"id", [&] { return request.id.description(); }}});
    }
    Admission admission;
    // In strict mode, only "initialize" and "ping" pass before initialization; "tools/list" sent
    // first is refused with "Server is not initialized".
    if (configuration_.strict && !isInitialized_ && request.method != Initialize::name &&
        request.method != Ping::name) {
        auto refusal = MCPError::invalidRequest("Server is not initialized");
        // When the response is to be returned rather than sent, this refusal is thrown out of the
        // request's task; `answerBatch` turns it into an error response for that entry.
        if (!sendResponse) throw refusal;
        admission.refusal.emplace(request.id, std::move(refusal));
        return admission;
    }
    if (answersInitialize_ && request.method == Initialize::name) {
        admission.box = initializeBox();
        return admission;
    }
    if (answersPing_ && request.method == Ping::name) {
        admission.box = pingBox();
        return admission;
    }
    auto found = handlers_->methods.find(request.method);
    if (found == handlers_->methods.end()) {
        admission.refusal.emplace(request.id, MCPError::methodNotFound("Unknown method: " + request.method));
        return admission;
    }
    admission.box = found->second;
    return admission;
}

asio::awaitable<Server::RunningRequest> Server::startRequest(Request<AnyMethod> request, bool sendResponse) {
    std::shared_ptr<const HTTPRequest> httpContext;
    // The HTTP context is fetched before the spawn, while the transport can still tie it to this
    // id.
    if (auto* provider = httpContextProvider()) httpContext = co_await provider->httpRequestContext(request.id);
    // A server never started (its requests handed in by `handleRequest`) runs them where it is called.
    auto executor = executor_;
    if (!executor) executor = platform::detail::unwrapExecutor(co_await asio::this_coro::executor);
    ID id = request.id;
    // Registered before the caller goes on, so that a cancellation that came in the same read as
    // its request finds it. The task is the request's alone, so its handler context is bound for
    // the whole of it; nothing else sees it.
    auto context = contextFor(request, std::move(httpContext));
    // The context is bound only around the `spawn` call, so the caller's own context is the same
    // once this returns.
    auto task = handlerContextLocal().withValue(std::move(context), [&] {
        return platform::spawn(executor, serveRequest(shared_from_this(), std::move(request), sendResponse));
    });
    // A second request with the same id replaces the first one's task in the table, so a later
    // cancellation reaches only the newer request.
    pendingRequestTasks_.insert_or_assign(std::move(id), task);
    co_return task;
}

asio::awaitable<std::optional<Response<AnyMethod>>> Server::serveRequest(std::shared_ptr<Server> self,
                                                                         Request<AnyMethod> request,
                                                                         bool sendResponse) {
    // The id is copied here because the request itself is moved into the handler below.
    ID id = request.id;
    // The request leaves the table when its handler ends, before its answer is sent; a refused
    // one once its refusal is.
    std::optional<RunningRequestEntry<decltype(self->pendingRequestTasks_)>> entry(std::in_place,
                                                                                   self->pendingRequestTasks_, id);
    // A request with an empty method name is refused only when its response is returned to the
    // caller, as a batch item's is.
    if (!sendResponse && request.method.empty()) {
        co_return Response<AnyMethod>(std::move(id), MCPError::invalidRequest("Invalid batch item format"));
    }
    auto admission = self->lookUp(request, sendResponse);
    if (admission.refusal) {
        // The refusal is returned so that the batch can include it among its answers.
        if (!sendResponse) co_return std::move(admission.refusal);
        co_await self->send(std::move(*admission.refusal));
        co_return std::nullopt;
    }
    std::exception_ptr failure;
    try {
        // A response returned to the caller must be erased here; one sent at once need not be.
        auto reply = co_await runHandler(self, std::move(admission.box), std::move(request), !sendResponse);
        // Taken out of the table here, nothing can cancel the request any more: its answer goes
        // out whole.
        entry.reset();
        // In this case the reply is always the erased `Response`, since `runHandler` was asked for
        // one.
        if (!sendResponse) co_return std::get<Response<AnyMethod>>(std::move(reply));
        // Held here: `stop` may drop the connection while the transport sends.
        auto connection = self->heldConnection();
        co_await self->deliverReply(*connection, reply);
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    // Also taken out on failure, so the table does not keep a failed request.
    entry.reset();
    // A cancelled request gets no response of any kind.
    if (isCancellation(failure)) co_return std::nullopt;
    auto fallback = errorResponse(std::move(id), failure);
    if (!sendResponse) co_return fallback;
    co_await self->send(std::move(fallback));
    co_return std::nullopt;
}

asio::awaitable<Server::Reply> Server::runHandler(std::shared_ptr<Server> self,
                                                 std::shared_ptr<const detail::MethodBox> box,
                                                 Request<AnyMethod> request, bool erased) {
    ID id = request.id;
    std::string method = request.method;
    std::exception_ptr failure;
    try {
        // A request cancelled before its task first ran never reaches its handler.
        platform::checkCancellation();
        if (erased) {
            auto response = co_await (*box)(std::move(request));
            platform::checkCancellation();
            // Goes through the box's `operator()`, which reads the result into a Value.
            co_return response;
        }
        auto answer = co_await box->answer(std::move(request));
        // A handler that did not heed its cancellation answers nobody: the client gave it up.
        platform::checkCancellation();
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    // Called outside the `catch` block; for a cancellation it throws `CancellationError`, which
    // `serveRequest` catches and treats as a cancellation.
    co_return self->failedReply(std::move(id), method, failure);
}

// Only non-cancellation failures become replies, as error responses carrying the request's id.
Server::Reply Server::failedReply(ID id, const std::string& method, const std::exception_ptr& failure) const {
    if (isCancellation(failure)) {
        if (auto logger = this->logger()) {
            logger->debug("Request cancelled", {{"id", [&] { return id.description(); }}, {"method", method}});
        }
        throw platform::CancellationError();
    }
    return errorResponse(std::move(id), failure);
}

std::shared_ptr<Transport> Server::heldConnection() const {
    // Gives a copy of the pointer, so the caller keeps the transport alive even if `stop` resets
    // `connection_` during the send.
    if (!connection_) throw MCPError::internalError("Server connection not initialized");
    return connection_;
}

// Not a coroutine itself: it returns the awaitable of `deliverResponse`, which `serveRequest`
// awaits at once.
asio::awaitable<void> Server::deliverReply(Transport& connection, const Reply& reply) const {
    if (const auto* response = std::get_if<Response<AnyMethod>>(&reply)) {
        return deliverResponse(connection, response->id, encodeResponse(*response));
    }
    const auto& answer = std::get<detail::TypedAnswer>(reply);
    return deliverResponse(connection, answer.id, encodeAnswer(answer));
}

std::optional<ID> Server::relatedRequest() const {
    // A request's context counts only on the server that runs the request. A message that a
    // handler of another server sends through this one is not related to any request here.
    const auto& context = handlerContextLocal().get();
    if (!context || context->server_.lock().get() != this) return std::nullopt;
    return context->id();
}

// A message related to a request goes through the transport's routing for related messages when it
// has one, so it can follow that request's exchange; otherwise, and when unrelated, it goes
// through the transport's plain send.
asio::awaitable<void> Server::deliverMessage(std::shared_ptr<Transport> connection, std::optional<ID> related,
                                            std::string data) const {
    if (related) {
        if (auto* routing = abilitiesOf(*connection).relatedMessages) {
            co_await routing->sendRelated(*related, std::move(data));
            co_return;
        }
    }
    co_await connection->send(std::move(data));
}

asio::awaitable<void> Server::deliverResponse(Transport& connection, const ID& id, std::string data) const {
    // Responses likewise use the transport's response routing when it has one.
    if (auto* routing = abilitiesOf(connection).responses) return routing->sendResponse(id, std::move(data));
    return connection.send(std::move(data));
}

// Error responses go through the generic JSON encoding; success responses write their Value
// straight into the envelope.
std::string Server::encodeResponse(const Response<AnyMethod>& response) {
    const auto* result = response.success();
    if (!result) return encode(response.toJSON());
    return encodeSuccess(response.id, [&](platform::json::TextWriter& writer) { detail::writeValue(writer, *result); });
}

// Writing a typed result can throw, for example on a NaN or an infinity; the response then becomes
// an error response with the same id, which is what the erased road would send for the same
// result.
std::string Server::encodeAnswer(const detail::TypedAnswer& answer) {
    try {
        return encodeSuccess(answer.id, [&](platform::json::TextWriter& writer) { answer.result->write(writer); });
    } catch (...) {
        // A result that does not read as a Value fails the handler task's box, whose answer is then
        // the error response.
        return encodeResponse(errorResponse(answer.id, std::current_exception()));
    }
}

asio::awaitable<void> Server::handleMessage(Message<AnyNotification> message) {
    if (auto logger = this->logger()) logger->trace("Processing notification", {{"method", message.method}});
    // In strict mode, only "notifications/initialized" passes before initialization. The error
    // thrown here becomes an error response with a random id in `handleChunk`, and is swallowed
    // inside a batch.
    if (configuration_.strict && !isInitialized_ && message.method != InitializedNotification::name) {
        throw MCPError::invalidRequest("Server is not initialized");
    }
    auto logger = [this] { return this->logger(); };
    // `cancellationHandlerAt_` is set by `start`, so the engine handles cancellations only on a
    // server that has been started.
    if (cancellationHandlerAt_ && message.method == CancelledNotification::name) {
        // The engine's own handler runs where `start` put it, among the registered ones.
        detail::NotificationHandlers handlers;
        auto& list = handlers[std::string(CancelledNotification::name)];
        if (auto found = handlers_->notifications.find(message.method); found != handlers_->notifications.end()) {
            list = found->second;
        }
        // Clamped so that an insert position beyond the current list's end is never used.
        auto at = std::min(*cancellationHandlerAt_, list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at),
                    std::make_shared<const TypedNotificationHandler<CancelledNotification>>(
                        [weak = weak_from_this()](Message<CancelledNotification> cancelled) {
                            return handleCancellation(weak, std::move(cancelled));
                        }));
        co_await detail::deliverNotification(handlers, std::move(message), logger);
        co_return;
    }
    // Held: a handler may register another meanwhile, which copies a shared table.
    auto held = handlers_;
    co_await detail::deliverNotification(held->notifications, std::move(message), logger);
}

asio::awaitable<void> Server::handleBatch(Batch batch) {
    // Unlike the loop, this waits for every answer of the batch before returning.
    auto entries = co_await startBatch(std::move(batch));
    if (entries) co_await answerBatch(shared_from_this(), std::move(*entries));
}

asio::awaitable<std::optional<std::vector<Server::BatchEntry>>> Server::startBatch(Batch batch) {
    if (auto logger = this->logger()) logger->trace("Processing batch request", {{"size", batch.items.size()}});
    // An empty batch gets a single invalid-request response with a random id, and nothing else
    // runs.
    if (batch.items.empty()) {
        Response<AnyMethod> response(ID::random(), MCPError::invalidRequest("Batch array must not be empty"));
        co_await send(std::move(response));
        co_return std::nullopt;
    }
    // Each request runs in a task of its own, so that a handler that asks the client something
    // does not hold up the reading of the client's answer; notifications run here, in order.
    std::vector<BatchEntry> entries;
    for (auto& item : batch.items) {
        if (auto* request = std::get_if<Request<AnyMethod>>(&item)) {
            ID id = request->id;
            // `false` makes each request's task return its response so that it can be collected
            // into the batch's answer.
            auto task = co_await startRequest(std::move(*request), false);
            entries.push_back(BatchEntry{std::move(id), std::move(task)});
        } else {
            try {
                auto& message = std::get<Message<AnyNotification>>(item);
                co_await handleMessage(std::move(message));
            } catch (...) {
                // A notification in a batch is never answered.
            }
        }
    }
    // The entries follow the batch's order; notifications add no entry.
    co_return entries;
}

asio::awaitable<void> Server::answerBatch(std::shared_ptr<Server> self, std::vector<BatchEntry> entries) {
    boost::json::array responses;
    // Tasks are awaited in batch order. A task that throws gets an error response under its
    // entry's id; one that gives none, such as a cancelled request, is left out. A batch of a ping
    // with id 1 and an unknown method with id 2 answers with [ping's result, methodNotFound for
    // 2].
    for (auto& entry : entries) {
        std::optional<Response<AnyMethod>> response;
        std::exception_ptr failure;
        try {
            response = co_await entry.task.value();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            responses.push_back(errorResponse(std::move(entry.id), failure).toJSON());
        } else if (response) {
            responses.push_back(response->toJSON());
        }
    }
    // A batch whose requests were all cancelled, or that held only notifications, sends nothing.
    if (responses.empty()) co_return;
    // The whole array goes out as one message through the transport's plain send, not through the
    // response routing.
    auto data = encode(boost::json::value(std::move(responses)));
    auto connection = self->connection_;
    if (!connection) throw MCPError::internalError("Server connection not initialized");
    co_await connection->send(std::move(data));
}

// Runs detached; a failure to send the batch's answer is reported as a chunk failure would be,
// with a random id.
asio::awaitable<void> Server::answerBatchReporting(std::shared_ptr<Server> self, std::vector<BatchEntry> entries) {
    std::exception_ptr failure;
    try {
        co_await answerBatch(self, std::move(entries));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_await self->reportChunkFailure(std::nullopt, failure);
}

// Logging to the client

asio::awaitable<void> Server::log(LogLevel level, std::optional<std::string> logger, Value data) {
    // Sent through `notify`, the same road as every other notification to the client.
    auto message = LogMessageNotification::message({level, std::move(logger), std::move(data)});
    co_await notify(std::move(message));
}

// Requests to the client

std::optional<AnyPendingRequest> Server::removePendingResponse(const ID& id) {
    // Taking the waiter out before it is resumed makes sure it is resumed once only; a second
    // response for the same id is then treated as unknown.
    auto found = pendingRequests_.find(id);
    if (found == pendingRequests_.end()) return std::nullopt;
    auto waiter = std::move(found->second);
    pendingRequests_.erase(found);
    return waiter;
}

void Server::validateClientCapability(bool declared, std::string_view name) const {
    // Outside strict mode, no capability is checked at all.
    if (!configuration_.strict) return;
    // Before "initialize" completes, every strict check fails as "method not found".
    if (!clientCapabilities_) throw MCPError::methodNotFound("Client capabilities not initialized");
    if (!declared) throw MCPError::methodNotFound(std::string(name) + " is not supported by the client");
}

asio::awaitable<CreateSamplingMessage::Result> Server::requestSampling(
    std::vector<Sampling::Message> messages, std::optional<Sampling::ModelPreferences> modelPreferences,
    std::optional<std::string> systemPrompt, std::optional<Sampling::ContextInclusion> includeContext,
    std::optional<double> temperature, std::int64_t maxTokens, std::optional<std::vector<std::string>> stopSequences,
    std::optional<Metadata> meta) {
    if (!connection_) throw MCPError::internalError("Server connection not initialized");
    validateClientCapability(clientCapabilities_ && clientCapabilities_->sampling, "Sampling");
    CreateSamplingMessage::Parameters parameters{std::move(messages)};
    parameters.modelPreferences = std::move(modelPreferences);
    parameters.systemPrompt = std::move(systemPrompt);
    parameters.includeContext = includeContext;
    parameters.temperature = temperature;
    parameters.maxTokens = maxTokens;
    parameters.stopSequences = std::move(stopSequences);
    parameters.meta = std::move(meta);
    // Each request to the client gets a fresh random id, and this call waits for the client's
    // answer.
    auto task = send(CreateSamplingMessage::request(ID::random(), std::move(parameters)));
    auto result = co_await task.value();
    co_return result;
}

asio::awaitable<CreateElicitation::Result> Server::requestElicitation(std::string message,
                                                                      Elicitation::RequestSchema requestedSchema,
                                                                      std::optional<Elicitation::Mode> mode,
                                                                      std::optional<Metadata> meta) {
    // The form case; it shares the connection and capability checks of `elicit` with the URL case
    // below.
    CreateElicitation::Parameters::FormParameters form{std::move(message), mode, std::move(requestedSchema),
                                                       std::move(meta)};
    auto result = co_await elicit(std::move(form));
    co_return result;
}

asio::awaitable<CreateElicitation::Result> Server::requestElicitation(std::string message, std::string url,
                                                                      std::string elicitationId,
                                                                      std::optional<Metadata> meta) {
    CreateElicitation::Parameters::URLParameters parameters(std::move(message), std::move(url),
                                                            std::move(elicitationId), std::move(meta));
    auto result = co_await elicit(std::move(parameters));
    co_return result;
}

asio::awaitable<CreateElicitation::Result> Server::elicit(CreateElicitation::Parameters parameters) {
    if (!connection_) throw MCPError::internalError("Server connection not initialized");
    validateClientCapability(clientCapabilities_ && clientCapabilities_->elicitation, "Elicitation");
    auto task = send(CreateElicitation::request(ID::random(), std::move(parameters)));
    auto result = co_await task.value();
    co_return result;
}

asio::awaitable<std::vector<Root>> Server::listRoots() {
    if (!connection_) throw MCPError::internalError("Server connection not initialized");
    validateClientCapability(clientCapabilities_ && clientCapabilities_->roots, "Roots");
    auto task = send(ListRoots::request(ID::random()));
    auto result = co_await task.value();
    // Gives only the list of roots from the client's result.
    co_return std::move(result.roots);
}

asio::awaitable<void> Server::writeRequest(std::shared_ptr<Server> self, std::shared_ptr<Transport> connection, ID id,
                                           std::optional<ID> related, std::string data) {
    // Stopped before the write began: the waiter has its answer, and nobody else waits for this.
    if (!self->pendingRequests_.contains(id)) co_return;
    std::exception_ptr failure;
    try {
        co_await self->deliverMessage(std::move(connection), std::move(related), std::move(data));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // When the entry is gone, a response or `stop` got there first and the error is dropped.
    if (auto waiter = self->removePendingResponse(id)) waiter->resumeThrowing(failure);
}

asio::awaitable<void> Server::handleResponse(Response<AnyMethod> response) {
    // An error response resumes the waiter with an `MCPError`; a success response resumes it with
    // the Value held in the result's first alternative.
    if (auto waiter = removePendingResponse(response.id)) {
        if (const auto* error = response.failure()) {
            waiter->resumeThrowing(std::make_exception_ptr(*error));
        } else {
            waiter->resumeReturning(std::move(*std::get_if<0>(&response.result)));
        }
        co_return;
    }
    // A response with no waiter is only logged; nothing is sent back.
    if (auto logger = this->logger()) {
        logger->warning("Received response for unknown request", {{"id", [&] { return response.id.description(); }}});
    }
}

// Default handlers and the initialisation state

const std::shared_ptr<const detail::MethodBox>& Server::initializeBox() {
    // One box, made once and shared by every server; `answerInitialize` is static and finds its
    // server through the handler context of the current task.
    static const std::shared_ptr<const detail::MethodBox> box =
        std::make_shared<const detail::TypedMethodBox<Initialize, true>>(&Server::answerInitialize);
    return box;
}

const std::shared_ptr<const detail::MethodBox>& Server::pingBox() {
    static const std::shared_ptr<const detail::MethodBox> box = std::make_shared<const detail::TypedMethodBox<Ping>>(
        [](Empty) -> asio::awaitable<Empty> { co_return Empty{}; });
    return box;
}

// Declared to give a shared result, so that the answer cached in `initializeResult` is handed out
// without a copy.
asio::awaitable<std::shared_ptr<const Initialize::Result>> Server::answerInitialize(Initialize::Parameters parameters) {
    const auto& context = handlerContextLocal().get();
    auto server = context ? context->server_.lock() : nullptr;
    if (!server) throw MCPError::internalError("Server was deallocated");
    // A second "initialize" is refused. The hook runs before the protocol version is negotiated
    // and any state is set, so a hook that throws leaves the server uninitialized and its error
    // becomes the response.
    if (server->isInitialized_) throw MCPError::invalidRequest("Server is already initialized");
    if (server->initializeHook_) co_await server->initializeHook_(parameters.clientInfo, parameters.capabilities);
    auto version = Version::negotiated(parameters.protocolVersion);
    server->setInitialState(std::move(parameters.clientInfo), std::move(parameters.capabilities), version);
    server->warnOfUnannouncedHandlers();
    co_return server->initializeResult(std::move(version));
}

// Caches the last answer on the description, which servers made alike share; it is reused only
// when both the version and this server's capabilities match. Two clients agreeing on the same
// version get the same shared result.
std::shared_ptr<const Initialize::Result> Server::initializeResult(std::string version) const {
    auto& last = description_->lastAnswer;
    auto answer = last.load();
    if (answer && answer->protocolVersion == version && answer->capabilities == capabilities_) return answer;
    answer = std::make_shared<const Initialize::Result>(
        Initialize::Result{std::move(version), capabilities_, serverInfo(), instructions(), std::nullopt});
    last.store(answer);
    return answer;
}

void Server::warnOfUnannouncedHandlers() const {
    // Clients ask only for what the capabilities announce: a handler without its capability is
    // never called, and nothing else would tell its author why.
    const struct {
        std::string_view method;
        bool announced;
        std::string_view capability;
    } families[] = {
        {"tools/list", capabilities_.tools.has_value(), "tools"},
        {"prompts/list", capabilities_.prompts.has_value(), "prompts"},
        {"resources/list", capabilities_.resources.has_value(), "resources"},
    };
    for (const auto& family : families) {
        if (family.announced || !handlers_->methods.contains(family.method)) continue;
        auto logger = this->logger();
        // Without a logger no warning can be given, so the remaining families are not checked.
        if (!logger) return;
        logger->warning("A handler is registered for a method whose capability is not announced: clients will not call it",
                        {{"method", family.method}, {"capability", family.capability}});
    }
}

void Server::setInitialState(ClientInfo clientInfo, ClientCapabilities clientCapabilities,
                             std::string protocolVersion) {
    // Another "initialize" may have completed while this one awaited its hook: one handshake only.
    if (isInitialized_) throw MCPError::invalidRequest("Server is already initialized");
    clientInfo_ = std::move(clientInfo);
    clientCapabilities_ = std::move(clientCapabilities);
    protocolVersion_ = std::move(protocolVersion);
    isInitialized_ = true;
}

// Cancellation

std::optional<Server::RunningRequest> Server::removePendingRequest(const ID& id) {
    // Removing the task before cancelling it means a repeated cancellation for the same id finds
    // nothing, and the request's own entry later erases nothing.
    auto found = pendingRequestTasks_.find(id);
    if (found == pendingRequestTasks_.end()) return std::nullopt;
    auto task = std::move(found->second);
    pendingRequestTasks_.erase(found);
    return task;
}

// Static, holding the server weakly: the handler built in `handleMessage` does not keep the server
// alive.
asio::awaitable<void> Server::handleCancellation(std::weak_ptr<Server> weak, Message<CancelledNotification> message) {
    auto server = weak.lock();
    if (!server) co_return;
    const auto& requestId = message.params.requestId;
    auto requestIdText = [&] { return detail::requestIdText(requestId); };
    auto reasonText = [&] { return message.params.reason.value_or("none"); };
    detail::logReceivedCancellation(server->logger(), message.params);
    // A cancellation without a requestId is logged and otherwise ignored.
    if (!requestId) {
        if (auto logger = server->logger()) {
            logger->warning("Received cancellation notification with no requestId (violates spec MUST)",
                            {{"reason", reasonText}});
        }
        co_return;
    }
    if (auto running = server->removePendingRequest(*requestId)) {
        running->cancel();
        if (auto logger = server->logger()) logger->debug("Cancelled request", {{"requestId", requestIdText}});
    } else if (auto logger = server->logger()) {
        // A cancellation for an id that is not running, because it already finished or was never
        // seen, is only traced.
        logger->trace("Cancellation notification for unknown or completed request", {{"requestId", requestIdText}});
    }
}

asio::awaitable<void> Server::cancelRequest(ID id, std::optional<std::string> reason) {
    // Only tells the client about the cancellation; in the code shown here, no waiter is removed
    // from `pendingRequests_`.
    auto message = CancelledNotification::message({std::move(id), std::move(reason)});
    co_await notify(std::move(message));
}

}  // namespace mcp
