/*
 * The client side of a protocol session: it connects a transport, runs the initialize handshake,
 * then matches the server's answers to waiting requests while serving the server's own requests
 * and notifications. `connect` must come first; it stores the executor and transport and spawns a
 * receive loop, which routes each received chunk by kind through `handleChunk`. Outgoing requests
 * wait in `pendingRequests_` by ID, and batch members are also mapped in `batchOf_` to the shared
 * ID list of their batch. Answers, cancellations, send failures and disconnects take a waiter out
 * of the table before resuming it, so only whoever removed it resumes it. The server's requests
 * run as tasks of their own in `incomingRequests_`, where a serial number keeps apart two requests
 * that share an ID.
 */
#include "mcp/client/client.hpp"

#include <chrono>
#include <exception>

#include <boost/asio/this_coro.hpp>
#include <boost/json/array.hpp>

#include "mcp/base/detail/engine_intake.hpp"
#include "mcp/base/ping.hpp"
#include "mcp/base/transports/detail/protocol_version_receiving.hpp"
#include "mcp/base/version.hpp"
#include "mcp/methods/set_logging_level.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/async/task_context.hpp"
#include "platform/async/task_local.hpp"
#include "platform/describe.hpp"
#include "platform/utf8.hpp"

namespace mcp {

namespace asio = boost::asio;

namespace {

/// The client whose receive loop runs the current task, so that a handler that disconnects does
/// not wait for the loop that is running it.
const platform::TaskLocal<const Client*>& loopOwnerLocal() {
    // One slot shared by all clients; `connect` gives it this client's pointer for the receive
    // loop's task, and a task given no value reads null.
    static const platform::TaskLocal<const Client*> local{nullptr};
    return local;
}

/// True for an array that answers a batch: objects that are no request or notification. Some may
/// still fail to read as responses.
bool isBatchResponse(const boost::json::array& array) {
    // An empty array passes too, since it has no element to refuse; `handleBatchResponse` then
    // finds no batch and does nothing.
    for (const auto& element : array) {
        const auto* object = element.if_object();
        // A member with "method" is a request or notification, so the whole array is not taken as
        // an answer and ends up logged as unexpected.
        if (!object || object->contains("method")) return false;
    }
    return true;
}

// Built anew on each call, so every waiter failed for an unreadable answer gets its own exception
// object.
std::exception_ptr unreadableAnswer() {
    return std::make_exception_ptr(MCPError::internalError("Unreadable response in batch"));
}

// Tells a refusal made by the protocol (an MCPError) from any other failure by rethrowing the
// stored exception and seeing which handler catches it; the pointer must not be null.
bool isProtocolError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MCPError&) {
        return true;
    } catch (...) {
        return false;
    }
}

using RootsHandler = std::function<asio::awaitable<std::vector<Root>>()>;

// The handler is a by-value parameter, so the coroutine frame holds its own copy and stays valid
// whatever happens to the registering lambda.
asio::awaitable<ListRoots::Result> answerRoots(RootsHandler handler) {
    auto roots = co_await handler();
    co_return ListRoots::Result{std::move(roots)};
}

}  // namespace

// The client is handed out in a shared_ptr because `connect`, `startIncomingRequest`, `startWrite`
// and `withBatch` call `shared_from_this`.
std::shared_ptr<Client> Client::create(std::string name, std::string version, std::optional<std::string> title,
                                       std::optional<std::string> description, std::optional<std::string> websiteUrl,
                                       std::optional<std::vector<Icon>> icons, Capabilities capabilities,
                                       Configuration configuration) {
    Info info(std::move(name), std::move(version), std::move(title), std::move(description), std::move(websiteUrl),
              std::move(icons));
    return std::shared_ptr<Client>(new Client(std::move(info), std::move(capabilities), configuration));
}

Client::Client(Info clientInfo, Capabilities capabilities, Configuration configuration)
    : clientInfo_(std::move(clientInfo)), capabilities_(std::move(capabilities)), configuration_(configuration) {}

// Empty while no transport is set, before `connect` and after `disconnect`, which is why most
// logging here sits behind an `if`.
std::optional<logging::Logger> Client::logger() const {
    if (!connection_) return std::nullopt;
    return connection_->logger();
}

// Throws an internal MCPError when not connected. Callers copy the returned pointer, so the
// transport outlives a `disconnect` that clears the member while a send is still under way.
const std::shared_ptr<Transport>& Client::requireConnection() const {
    if (!connection_) throw MCPError::internalError("Client connection not initialized");
    return connection_;
}

// Lifecycle

asio::awaitable<Initialize::Result> Client::connect(std::shared_ptr<Transport> transport) {
    // The executor is kept for the later spawns of incoming-request tasks and writes;
    // `connectionLost_` is reset so a client reconnected after a lost connection starts without
    // the mark.
    auto executor = co_await asio::this_coro::executor;
    executor_ = platform::detail::unwrapExecutor(executor);
    connection_ = transport;
    connectionLost_ = false;
    co_await transport->connect();
    if (auto logger = this->logger()) logger->debug("Client connected", {{"name", name()}, {"version", version()}});
    // An earlier loop, if any, keeps running: only `disconnect` stops one.
    task_ = platform::spawn(executor_, loopOwnerLocal().withValue(this, receiveLoop(shared_from_this())));
    // Holds only a weak pointer; `handleCancellation` returns at once when the client is gone.
    onNotification<CancelledNotification>([weak = weak_from_this()](Message<CancelledNotification> message) {
        return handleCancellation(weak, std::move(message));
    });
    // The handshake's answer arrives through the receive loop spawned above, so the loop has to
    // exist before `performInitialize` waits for it.
    auto result = co_await performInitialize();
    co_return result;
}

asio::awaitable<void> Client::disconnect() {
    // Can run without a connection: the taken task and transport are checked before use.
    if (auto logger = this->logger()) logger->debug("Initiating client disconnect...");
    // All in one step, so whatever runs while this waits finds nothing left to end.
    auto task = std::exchange(task_, std::nullopt);
    auto connection = std::exchange(connection_, nullptr);
    auto waiters = std::exchange(pendingRequests_, {});
    batchOf_.clear();
    connectionLost_ = false;
    // Taken from the transport before it goes, since `this->logger()` reads empty once
    // `connection_` is cleared.
    std::optional<logging::Logger> logger;
    if (connection) logger = connection->logger();

    // Walking the taken copy means nothing a resumed waiter does to `pendingRequests_` can disturb
    // this loop.
    for (auto& [id, waiter] : waiters) {
        waiter.resumeThrowing(std::make_exception_ptr(MCPError::internalError("Client disconnected")));
    }
    if (logger) logger->debug("Pending requests cancelled.");
    // Cancels the server's requests still being handled; a handler that itself called `disconnect`
    // is spared, as `cancelIncomingRequests` shows.
    cancelIncomingRequests();
    if (task) task->cancel();
    if (logger) logger->debug("Message loop task cancellation requested.");
    if (connection) {
        co_await connection->disconnect();
        logger->debug("Transport disconnected.");
    }
    // Called from a handler, this runs inside the loop, which ends once the handler returns.
    if (task && loopOwnerLocal().get() != this) co_await task->value();
    if (logger) {
        logger->debug("Client message loop task finished.");
        logger->debug("Client disconnect complete.");
    }
}

// The receive loop

asio::awaitable<void> Client::receiveLoop(std::shared_ptr<Client> self) {
    // The transport of this loop for as long as it runs, whatever `connect` and `disconnect` do.
    auto transport = self->connection_;
    // A loop that first runs after `disconnect` has cleared the connection finds no transport and
    // ends at once.
    if (!transport) co_return;
    // Each pass asks the transport for a fresh stream; passes repeat only while the last stream
    // delivered something and ended without failing.
    while (!platform::isCancelled()) {
        auto pass = co_await readStream(self, transport);
        // A would-block failure does not end the connection: the loop pauses through
        // `pauseAfterWouldBlock` and asks again without failing its waiters, stopping only if the
        // pause reports false.
        if (pass.failure && MCPError::isResourceTemporarilyUnavailable(pass.failure)) {
            bool paused = co_await detail::pauseAfterWouldBlock();
            if (!paused) break;
            continue;
        }
        // A cancelled loop stops before touching the waiters. Waiters are failed only while this
        // loop's transport is still the current one; after a reconnect they belong to the newer
        // loop.
        if (platform::isCancelled()) break;
        // The connection's messages have ended (a server that exited, a peer that stopped, a
        // session that is gone): no answer can come for what waits, however long it waits.
        if (self->connection_ == transport) self->failWaiters();
        if (pass.failure) {
            if (auto logger = self->logger()) {
                logger->error("Error in message handling loop",
                              {{"error", [&] { return platform::describe(pass.failure); }}});
            }
            break;
        }
        // A transport whose stream has ended hands out an ended stream again; asking it without
        // end would only spin.
        if (!pass.received) break;
    }
    // Marks an end the client did not ask for; `writeRequest` reads it so no cancellation notice
    // is sent on a connection already known to be gone. Cancelled or replaced loops leave the mark
    // alone.
    if (!platform::isCancelled() && self->connection_ == transport) self->connectionLost_ = true;
    if (auto logger = self->logger()) logger->debug("Client message handling loop task is terminating.");
}

// Reads one stream to its end, handling each chunk before asking for the next, so messages are
// handled in arrival order. Any exception, from the stream or from handling, ends the pass and is
// returned in `failure` instead of thrown, with `received` telling whether any chunk came first.
asio::awaitable<Client::StreamPass> Client::readStream(std::shared_ptr<Client> self,
                                                       std::shared_ptr<Transport> transport) {
    auto stream = transport->receive();
    StreamPass pass;
    try {
        while (!platform::isCancelled()) {
            auto chunk = co_await stream.next();
            if (!chunk) break;
            pass.received = true;
            co_await self->handleChunk(std::move(*chunk));
        }
    } catch (...) {
        pass.failure = std::current_exception();
    }
    co_return pass;
}

// Resumes every waiter with "Client disconnected" and forgets all batch membership; the table is
// taken out first, so requests registered while waiters resume are not swept away with them.
void Client::failWaiters() {
    auto waiters = std::exchange(pendingRequests_, {});
    batchOf_.clear();
    for (auto& [id, waiter] : waiters) {
        waiter.resumeThrowing(std::make_exception_ptr(MCPError::internalError("Client disconnected")));
    }
}

// Routes one received text by what `readIncoming` made of it: a single answer, a batch answer, a
// server request (run as its own task) or a notification (awaited here, so the loop reads on only
// after its handlers). Anything else, including an array that is no batch answer, is logged and
// dropped.
asio::awaitable<void> Client::handleChunk(std::string chunk) {
    // Kept only for the warning of a message that is none of these; the usual answer needs no copy.
    std::optional<std::string> unexpectedText;
    {
        auto message = detail::readIncoming(chunk);
        if (auto* response = std::get_if<Response<AnyMethod>>(&message)) {
            handleResponse(std::move(*response));
            co_return;
        }
        if (auto* array = std::get_if<boost::json::array>(&message)) {
            if (isBatchResponse(*array)) {
                handleBatchResponse(*array);
                co_return;
            }
        }
        if (auto* request = std::get_if<Request<AnyMethod>>(&message)) {
            startIncomingRequest(std::move(*request));
            co_return;
        }
        if (auto* notification = std::get_if<Message<AnyNotification>>(&message)) {
            co_await handleMessage(std::move(*notification));
            co_return;
        }
    }
    if (auto logger = this->logger()) {
        static constexpr std::string_view unexpected =
            "Unexpected message received by client (not single/batch response or notification)";
        // The raw chunk goes into the log only when it is valid UTF-8; otherwise the warning
        // carries no message text.
        if (platform::isValidUTF8(chunk)) {
            logger->warning(unexpected, {{"message", chunk}});
        } else {
            logger->warning(unexpected);
        }
    }
}

// Dispatch

void Client::resume(const AnyPendingRequest& waiter, Response<AnyMethod> response) {
    // An error response resumes the waiter with that error as an exception; otherwise alternative
    // 0 of the result, which holds the value when `failure()` is null, is handed over.
    if (const auto* error = response.failure()) {
        waiter.resumeThrowing(std::make_exception_ptr(*error));
    } else {
        waiter.resumeReturning(std::move(*std::get_if<0>(&response.result)));
    }
}

void Client::handleResponse(Response<AnyMethod> response) {
    if (auto logger = this->logger()) {
        logger->trace("Processing response", {{"id", [&] { return response.id.description(); }}});
    }
    // Removing before resuming means a second answer with the same ID finds no waiter and only
    // produces the warning below.
    if (auto waiter = removePendingRequest(response.id)) {
        resume(*waiter, std::move(response));
        return;
    }
    if (auto logger = this->logger()) {
        logger->warning("Attempted to handle response for already removed request",
                        {{"id", [&] { return response.id.description(); }}});
    }
}

// Resumes the waiters of one array of answers. The batch is learned from the first member whose ID
// is still in `batchOf_`, looked up before that member's removal erases its entry. For a batch of
// 1, 2 and 3 answered by a good answer for 1 and an unreadable element naming 2, waiter 1 gets its
// result, 2 fails in `failUnreadableAnswer` and 3, unanswered, fails in the final loop.
void Client::handleBatchResponse(const boost::json::array& array) {
    if (auto logger = this->logger()) logger->trace("Processing batch response", {{"count", array.size()}});
    // The batch this array answers, known by any member it names.
    std::shared_ptr<const std::vector<ID>> batch;
    bool unreadable = false;
    for (const auto& element : array) {
        auto response = detail::tryDecode<Response<AnyMethod>>(element);
        // An element that does not decode as a response may still name an ID, which
        // `idOfUnreadable` tries to recover so that its own waiter can be failed at once.
        auto id = response ? std::optional<ID>(response->id) : detail::idOfUnreadable(element);
        if (id && !batch) {
            if (auto found = batchOf_.find(*id); found != batchOf_.end()) batch = found->second;
        }
        if (!response) {
            unreadable = true;
            failUnreadableAnswer(element, id);
        } else if (auto waiter = removePendingRequest(response->id)) {
            resume(*waiter, std::move(*response));
        } else if (auto logger = this->logger()) {
            logger->warning("Received response in batch for unknown or already handled request ID",
                            {{"id", [&] { return response->id.description(); }}});
        }
    }
    // The members answered by what could not be read get no other answer: one array answers a batch.
    if (!unreadable || !batch) return;
    for (const auto& id : *batch) {
        auto found = batchOf_.find(id);
        // The identity check skips IDs already answered, whose entry is gone, and IDs reused by a
        // later batch, whose entry now points at that batch's list.
        if (found == batchOf_.end() || found->second != batch) continue;
        if (auto waiter = removePendingRequest(id)) waiter->resumeThrowing(unreadableAnswer());
    }
}

// Logs the element as JSON text; when its ID could be read, that request's waiter fails with the
// unreadable-answer error.
void Client::failUnreadableAnswer(const boost::json::value& element, const std::optional<ID>& id) {
    if (auto logger = this->logger()) {
        logger->warning("Unreadable response in batch", {{"message", [&] { return platform::json::write(element); }}});
    }
    if (!id) return;
    if (auto waiter = removePendingRequest(*id)) waiter->resumeThrowing(unreadableAnswer());
}

void Client::startIncomingRequest(Request<AnyMethod> request) {
    // A task of its own, so that the loop reads on while a handler waits (for a person, or for
    // an answer from this same server), and a cancellation read meanwhile finds it.
    ID id = request.id;
    // Every started request gets a new serial. If the server reuses an ID while its earlier
    // handler runs, `insert_or_assign` replaces the entry without cancelling the earlier task, and
    // the serial check keeps that task from erasing the newer entry. The context stays null until
    // the task first runs.
    auto serial = ++incomingSerial_;
    auto task = platform::spawn(executor_, answerIncomingRequest(shared_from_this(), std::move(request), serial));
    incomingRequests_.insert_or_assign(std::move(id), IncomingRequest{serial, std::move(task), nullptr});
}

// `running` finds this task's own entry: present and carrying this serial. The recorded context
// lets `cancelIncomingRequests` spare a handler that itself disconnects. Every exception is
// swallowed, so a cancelled handler ends with no answer.
asio::awaitable<void> Client::answerIncomingRequest(std::shared_ptr<Client> self, Request<AnyMethod> request,
                                                    std::uint64_t serial) {
    ID id = request.id;
    auto running = [&] {
        auto found = self->incomingRequests_.find(id);
        return found != self->incomingRequests_.end() && found->second.serial == serial ? found : self->incomingRequests_.end();
    };
    if (auto entry = running(); entry != self->incomingRequests_.end()) {
        entry->second.context = platform::detail::currentTaskContext();
    }
    try {
        co_await self->handleIncomingRequest(std::move(request));
    } catch (...) {
        // Cancelled while it ran: it is not answered.
    }
    if (auto entry = running(); entry != self->incomingRequests_.end()) self->incomingRequests_.erase(entry);
}

// The table is taken out whole, so tasks finishing later find no entry to erase. A task whose
// context is the current one, the handler that called `disconnect`, is not cancelled.
void Client::cancelIncomingRequests() {
    auto* current = platform::detail::currentTaskContext();
    for (auto& [id, entry] : std::exchange(incomingRequests_, {})) {
        // A handler that disconnects goes on to its end.
        if (entry.context != current) entry.task.cancel();
    }
}

// Looks the handler up by method name. An unknown method, or a failure `answerThroughHandler`
// passes back, is answered with an error response for the same ID, converted by `asProtocolError`;
// failing to send that error is only logged.
asio::awaitable<void> Client::handleIncomingRequest(Request<AnyMethod> request) {
    if (auto logger = this->logger()) {
        logger->trace("Processing incoming request from server",
                      {{"method", request.method}, {"id", [&] { return request.id.description(); }}});
    }
    // Copied before the request is moved into the handler, since the error response still needs
    // the ID.
    ID id = request.id;
    std::exception_ptr failure;
    auto found = methodHandlers_.find(request.method);
    if (found == methodHandlers_.end()) {
        if (auto logger = this->logger()) logger->warning("No handler registered for method", {{"method", request.method}});
        failure = std::make_exception_ptr(MCPError::methodNotFound("Unknown method: " + request.method));
    } else {
        // Held here: a registration made meanwhile may replace the table's entry.
        failure = co_await answerThroughHandler(found->second, std::move(request));
        if (!failure) co_return;
    }
    try {
        Response<AnyMethod> response(std::move(id), detail::asProtocolError(failure));
        co_await sendResponse(std::move(response));
    } catch (...) {
        if (auto logger = this->logger()) {
            auto error = std::current_exception();
            logger->error("Failed to send error response", {{"error", [&] { return platform::describe(error); }}});
        }
    }
}

// Runs the handler and sends its answer, then returns a failure only when the server should get an
// error response: the handler threw, or the server refused the sent answer with an MCPError. Null
// means nothing more is to be sent, as also when the task was cancelled, whatever happened.
asio::awaitable<std::exception_ptr> Client::answerThroughHandler(std::shared_ptr<const RequestHandlerBox> box,
                                                                 Request<AnyMethod> request) {
    std::exception_ptr failure;
    std::optional<Response<AnyMethod>> answer;
    try {
        answer = co_await (*box)(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (answer) failure = co_await trySendResponse(std::move(*answer));
    // Answered; or the server gave up on it (or the client disconnected): nobody wants its answer.
    if (!failure || platform::isCancelled()) co_return nullptr;
    // The transport's own failure to send the answer is no outcome of the handler's, and is never
    // passed to the server as one: the transport sent again what did not get through, and what
    // still failed may have reached the server. Only the server's refusal of the answer goes to
    // its request as an error.
    if (!answer || isProtocolError(failure)) co_return failure;
    if (auto logger = this->logger()) {
        logger->error("Failed to send response", {{"error", [&] { return platform::describe(failure); }}});
    }
    co_return nullptr;
}

// Hands the notification to every matching registered handler through `deliverNotification`, which
// gets the logger as a callback rather than a value.
asio::awaitable<void> Client::handleMessage(Message<AnyNotification> message) {
    if (auto logger = this->logger()) logger->trace("Processing notification", {{"method", message.method}});
    co_await detail::deliverNotification(notificationHandlers_, std::move(message), [this] { return logger(); });
}

// A cancellation notice names one ID and acts on both sides: this client's request waiting under
// it is resumed with CancellationError, and the server's request of that ID, if still handled,
// loses its entry and has its task cancelled. A notice without an ID is only logged.
asio::awaitable<void> Client::handleCancellation(std::weak_ptr<Client> weak, Message<CancelledNotification> message) {
    auto client = weak.lock();
    if (!client) co_return;
    const auto& requestId = message.params.requestId;
    detail::logReceivedCancellation(client->logger(), message.params);
    if (!requestId) co_return;
    if (auto waiter = client->removePendingRequest(*requestId)) {
        waiter->resumeThrowing(std::make_exception_ptr(platform::CancellationError()));
    }
    // The server's own request, whose handler may still be running.
    if (auto found = client->incomingRequests_.find(*requestId); found != client->incomingRequests_.end()) {
        // The task handle is copied out before `erase`, which destroys the entry that held it.
        auto task = found->second.task;
        client->incomingRequests_.erase(found);
        task.cancel();
    }
}

// Outgoing messages

std::optional<AnyPendingRequest> Client::removePendingRequest(const ID& id) {
    // `batchOf_` is searched only when it holds anything, so requests outside batches skip that
    // lookup. The waiter is moved out before its entry is erased.
    auto found = pendingRequests_.find(id);
    if (found == pendingRequests_.end()) return std::nullopt;
    if (!batchOf_.empty()) batchOf_.erase(id);
    auto waiter = std::move(found->second);
    pendingRequests_.erase(found);
    return waiter;
}

// Sends on the connection current at this call; the spawned write runs apart from the caller, and
// its failure reaches the request's waiter rather than the caller.
void Client::startWrite(const ID& id, std::string data) {
    platform::spawn(executor_, writeRequest(shared_from_this(), connection_, id, std::move(data)));
}

asio::awaitable<void> Client::writeRequest(std::shared_ptr<Client> self, std::shared_ptr<Transport> connection, ID id,
                                           std::string data) {
    // Ended before the write began (cancelled, disconnected): nobody waits for an answer any more.
    if (!self->pendingRequests_.contains(id)) co_return;
    std::exception_ptr failure;
    try {
        co_await connection->send(std::move(data));
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed send ends the request's wait with the send's own exception.
    if (!failure) co_return;
    // When the entry is gone, an answer, a cancellation or `disconnect` got there first.
    auto waiter = self->removePendingRequest(id);
    if (!waiter) co_return;
    waiter->resumeThrowing(failure);
    // Unless the server itself refused it (an MCPError), the server may have the request and still
    // be working on it, as when its reply fell silent past the idle limit: tell it that nobody
    // waits for the answer any more.
    if (isProtocolError(failure) || self->connection_ != connection || self->connectionLost_) co_return;
    try {
        // The notice carries the failure's description as its reason.
        auto message = CancelledNotification::message({std::move(id), platform::describe(failure)});
        co_await self->notify(std::move(message));
    } catch (...) {
        // The connection that failed the request may fail this too; the request has its answer.
    }
}

// Encodes the response's JSON and sends it; throws whatever `requireConnection` or the transport
// throws.
asio::awaitable<void> Client::sendResponse(Response<AnyMethod> response) {
    // Held here: `disconnect` may drop the connection while the transport sends.
    auto connection = requireConnection();
    auto data = encode(response.toJSON());
    co_await connection->send(std::move(data));
}

// Returns the exception `sendResponse` throws instead of throwing it; null means the response was
// sent.
asio::awaitable<std::exception_ptr> Client::trySendResponse(Response<AnyMethod> response) {
    try {
        co_await sendResponse(std::move(response));
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

// Resumes a local waiter with CancellationError, then tells the server; the notice goes out even
// when no waiter was found, as for a request already answered.
asio::awaitable<void> Client::cancelRequest(ID id, std::optional<std::string> reason) {
    if (auto waiter = removePendingRequest(id)) {
        waiter->resumeThrowing(std::make_exception_ptr(platform::CancellationError()));
    }
    auto message = CancelledNotification::message({std::move(id), std::move(reason)});
    co_await notify(std::move(message));
}

// Lets `body` add requests to a batch, then sends them as one JSON array. A throw from `body` or
// from the send fails every waiter the batch registered with that same exception and is rethrown.
// A body that adds nothing sends nothing. The connection is taken first, so a client without one
// throws before `body` runs.
asio::awaitable<void> Client::withBatch(BatchBody body) {
    auto connection = requireConnection();
    auto batch = std::make_shared<Batch>(shared_from_this());
    // Whatever stops the batch from going out ends the waiters it registered, with that error.
    auto failWaiters = [&](const std::exception_ptr& error) {
        for (const auto& request : batch->requests_) {
            if (auto waiter = removePendingRequest(request.id)) waiter->resumeThrowing(error);
        }
    };
    std::exception_ptr failure;
    try {
        co_await body(batch);
    } catch (...) {
        failure = std::current_exception();
    }
    batch->closed_ = true;
    if (failure) {
        failWaiters(failure);
        std::rethrow_exception(failure);
    }
    const auto& requests = batch->requests_;
    if (requests.empty()) {
        if (auto logger = this->logger()) logger->debug("Batch requested but no requests were added.");
        co_return;
    }
    if (auto logger = this->logger()) logger->debug("Sending batch request", {{"count", requests.size()}});
    // Known before anything is sent, so that the answer finds its batch.
    auto members = std::make_shared<std::vector<ID>>();
    for (const auto& request : requests) members->push_back(request.id);
    std::shared_ptr<const std::vector<ID>> group = std::move(members);
    // Only members still waiting join `batchOf_`; one whose waiter already ended while `body` ran
    // has nothing to find.
    for (const auto& id : *group) {
        if (pendingRequests_.contains(id)) batchOf_.insert_or_assign(id, group);
    }
    try {
        boost::json::array array;
        array.reserve(requests.size());
        for (const auto& request : requests) array.push_back(request.toJSON());
        auto data = encode(array);
        co_await connection->send(std::move(data));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        failWaiters(failure);
        std::rethrow_exception(failure);
    }
}

// The handshake

asio::awaitable<Initialize::Result> Client::initialize() {
    // Runs the handshake again on the current connection; `connect` already performs it once.
    auto result = co_await performInitialize();
    co_return result;
}

// Sends initialize with a random ID, the latest protocol version and this client's capabilities
// and info, then keeps what the server declared. A transport that takes a protocol version is
// given it before the initialized notification, so that notification goes out after the transport
// has it.
asio::awaitable<Initialize::Result> Client::performInitialize() {
    auto request = Initialize::request(ID::random(), {Version::latest(), capabilities_, clientInfo_});
    auto result = co_await sendAndAwait(std::move(request));
    serverCapabilities_ = result.capabilities;
    serverVersion_ = result.protocolVersion;
    instructions_ = result.instructions;
    if (auto* receiver = connection_->abilities().protocolVersions) {
        co_await receiver->setProtocolVersion(result.protocolVersion);
    }
    auto initialized = InitializedNotification::message();
    co_await notify(std::move(initialized));
    co_return result;
}

// Calls to the server

void Client::validateServerCapability(bool declared, std::string_view name) const {
    // Checks apply only in strict mode, where a call before the handshake, or for a capability the
    // server did not declare, throws methodNotFound before any request is sent. Otherwise the
    // request goes out regardless.
    if (!configuration_.strict) return;
    if (!serverCapabilities_) throw MCPError::methodNotFound("Server capabilities not initialized");
    if (!declared) throw MCPError::methodNotFound(std::string(name) + " is not supported by the server");
}

asio::awaitable<void> Client::ping() {
    auto request = Ping::request(ID::random());
    co_await sendAndAwait(std::move(request));
}

namespace {

// Shared by the four list calls; the cursor is passed through as given, absent or not.
CursorParameters cursorParameters(std::optional<std::string> cursor) {
    CursorParameters parameters;
    parameters.cursor = std::move(cursor);
    return parameters;
}

}  // namespace

asio::awaitable<Client::PromptMessages> Client::getPrompt(std::string name,
                                                          std::optional<std::map<std::string, std::string>> arguments) {
    validateServerCapability(serverCapabilities_ && serverCapabilities_->prompts, "Prompts");
    auto request = GetPrompt::request(ID::random(), {std::move(name), std::move(arguments)});
    auto result = co_await sendAndAwait(std::move(request));
    co_return PromptMessages{std::move(result.description), std::move(result.messages)};
}

asio::awaitable<Client::Page<Prompt>> Client::listPrompts(std::optional<std::string> cursor) {
    validateServerCapability(serverCapabilities_ && serverCapabilities_->prompts, "Prompts");
    auto request = ListPrompts::request(ID::random(), cursorParameters(std::move(cursor)));
    auto result = co_await sendAndAwait(std::move(request));
    co_return page(&ListPrompts::Result::prompts, std::move(result));
}

asio::awaitable<std::vector<Resource::Content>> Client::readResource(std::string uri) {
    validateServerCapability(serverCapabilities_ && serverCapabilities_->resources, "Resources");
    auto request = ReadResource::request(ID::random(), {std::move(uri)});
    auto result = co_await sendAndAwait(std::move(request));
    co_return std::move(result.contents);
}

asio::awaitable<Client::Page<Resource>> Client::listResources(std::optional<std::string> cursor) {
    validateServerCapability(serverCapabilities_ && serverCapabilities_->resources, "Resources");
    auto request = ListResources::request(ID::random(), cursorParameters(std::move(cursor)));
    auto result = co_await sendAndAwait(std::move(request));
    co_return page(&ListResources::Result::resources, std::move(result));
}

// Strict mode needs both the resources capability and its subscribe flag.
asio::awaitable<void> Client::subscribeToResource(std::string uri) {
    validateServerCapability(serverCapabilities_ && serverCapabilities_->resources &&
                                 serverCapabilities_->resources->subscribe,
                             "Resource subscription");
    auto request = ResourceSubscribe::request(ID::random(), {std::move(uri)});
    co_await sendAndAwait(std::move(request));
}

asio::awaitable<Client::Page<Resource::Template>> Client::listResourceTemplates(std::optional<std::string> cursor) {
    validateServerCapability(serverCapabilities_ && serverCapabilities_->resources, "Resources");
    auto request = ListResourceTemplates::request(ID::random(), cursorParameters(std::move(cursor)));
    auto result = co_await sendAndAwait(std::move(request));
    co_return page(&ListResourceTemplates::Result::templates, std::move(result));
}

asio::awaitable<Client::Page<Tool>> Client::listTools(std::optional<std::string> cursor) {
    validateServerCapability(serverCapabilities_ && serverCapabilities_->tools, "Tools");
    auto request = ListTools::request(ID::random(), cursorParameters(std::move(cursor)));
    auto result = co_await sendAndAwait(std::move(request));
    co_return page(&ListTools::Result::tools, std::move(result));
}

asio::awaitable<Client::ToolOutcome> Client::callTool(std::string name,
                                                      std::optional<std::map<std::string, Value>> arguments,
                                                      std::optional<Metadata> meta) {
    validateServerCapability(serverCapabilities_ && serverCapabilities_->tools, "Tools");
    auto request = CallTool::request(ID::random(), {std::move(name), std::move(arguments), std::move(meta)});
    auto result = co_await sendAndAwait(std::move(request));
    // A tool's own failure comes back here as `isError` beside its content, as a result rather
    // than an exception.
    co_return ToolOutcome{std::move(result.content), result.isError};
}

// Unlike `callTool`, returns without awaiting the answer; the capability check runs at the call
// and throws from it directly.
RequestContext<CallTool::Result> Client::startToolCall(std::string name,
                                                       std::optional<std::map<std::string, Value>> arguments,
                                                       std::optional<Metadata> meta) {
    validateServerCapability(serverCapabilities_ && serverCapabilities_->tools, "Tools");
    return send(CallTool::request(ID::random(), {std::move(name), std::move(arguments), std::move(meta)}));
}

asio::awaitable<void> Client::setLoggingLevel(LogLevel level) {
    validateServerCapability(serverCapabilities_ && serverCapabilities_->logging, "Logging");
    auto request = SetLoggingLevel::request(ID::random(), {level});
    co_await sendAndAwait(std::move(request));
}

asio::awaitable<Complete::Result::Completion> Client::completePrompt(
    std::string promptName, std::string argumentName, std::string argumentValue,
    std::optional<std::map<std::string, std::string>> context) {
    // Forwards with a prompt reference; all strings are moved into `complete`'s parameters at this
    // call.
    return complete(Prompt::Reference{std::move(promptName)}, std::move(argumentName), std::move(argumentValue),
                    std::move(context));
}

asio::awaitable<Complete::Result::Completion> Client::completeResource(
    std::string resourceURI, std::string argumentName, std::string argumentValue,
    std::optional<std::map<std::string, std::string>> context) {
    return complete(ResourceReference{std::move(resourceURI)}, std::move(argumentName), std::move(argumentValue),
                    std::move(context));
}

asio::awaitable<Complete::Result::Completion> Client::complete(
    CompletionReference reference, std::string argumentName, std::string argumentValue,
    std::optional<std::map<std::string, std::string>> context) {
    validateServerCapability(serverCapabilities_ && serverCapabilities_->completions, "Completions");
    std::optional<Complete::Parameters::Context> arguments;
    // An absent context stays absent rather than becoming an empty one.
    if (context) arguments = Complete::Parameters::Context{std::move(*context)};
    Complete::Parameters parameters{std::move(reference), {std::move(argumentName), std::move(argumentValue)},
                                    std::move(arguments)};
    auto request = Complete::request(ID::random(), std::move(parameters));
    auto result = co_await sendAndAwait(std::move(request));
    co_return std::move(result.completion);
}

asio::awaitable<void> Client::notifyRootsChanged() {
    auto message = RootsListChangedNotification::message();
    co_await notify(std::move(message));
}

Client& Client::withSamplingHandler(MethodHandler<CreateSamplingMessage> handler) {
    return withMethodHandler<CreateSamplingMessage>(std::move(handler));
}

Client& Client::withElicitationHandler(MethodHandler<CreateElicitation> handler) {
    return withMethodHandler<CreateElicitation>(std::move(handler));
}

Client& Client::withRootsHandler(std::function<asio::awaitable<std::vector<Root>>()> handler) {
    // The request's empty parameters are ignored; each request runs the user's handler anew and
    // its list becomes the result.
    return withMethodHandler<ListRoots>([handler = std::move(handler)](Empty) { return answerRoots(handler); });
}

}  // namespace mcp
