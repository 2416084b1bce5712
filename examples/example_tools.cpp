// Two tools, written once and served by both example servers. A tool is a description (name,
// what it does, a JSON Schema of its arguments) in the answer to "tools/list", and code that runs
// for "tools/call".
#include "example_tools.hpp"

#include "mcp/methods/call_tool.hpp"
#include "mcp/methods/list_tools.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace examples {

namespace asio = boost::asio;
using mcp::CallTool;
using mcp::ListTools;
using mcp::Tool;
using mcp::Value;

namespace {

// A JSON Schema of an object whose properties all have the same type and are all required.
Value objectSchema(const std::vector<std::string>& names, const char* type) {
    Value::Object properties;
    Value::Array required;
    for (const auto& name : names) {
        properties.insert_or_assign(name, Value::object({{"type", Value(type)}}));
        required.emplace_back(name);
    }
    return Value::object({{"type", "object"}, {"properties", Value(std::move(properties))},
                          {"required", Value(std::move(required))}});
}

asio::awaitable<ListTools::Result> listTools(ListTools::Parameters) {
    std::vector<Tool> tools{
        Tool("add", std::nullopt, "Adds two integers", objectSchema({"a", "b"}, "integer")),
        Tool("summarize", std::nullopt, "Summarises a text with the client's model", objectSchema({"text"}, "string")),
    };
    co_return ListTools::Result{std::move(tools)};
}

// The argument `name` of a call, or nothing when it is missing.
const Value* argument(const CallTool::Parameters& call, const std::string& name) {
    if (!call.arguments) return nullptr;
    auto found = call.arguments->find(name);
    return found == call.arguments->end() ? nullptr : &found->second;
}

// What a tool says when it fails: a result flagged as an error, which the client's model reads.
CallTool::Result failure(std::string text) {
    return CallTool::Result{{Tool::Content::text(std::move(text))}, std::nullopt, true};
}

CallTool::Result add(const CallTool::Parameters& call) {
    const Value* a = argument(call, "a");
    const Value* b = argument(call, "b");
    if (!a || !b || !a->intValue() || !b->intValue()) return failure("add needs two integers, a and b");
    return CallTool::Result{{Tool::Content::text(std::to_string(*a->intValue() + *b->intValue()))}};
}

// Sampling: the server asks its client to run the client's model, and waits for the answer.
asio::awaitable<CallTool::Result> summarize(std::shared_ptr<mcp::Server> server, CallTool::Parameters call) {
    const Value* text = argument(call, "text");
    if (!text || !text->stringValue()) co_return failure("summarize needs a text");
    const auto& client = server->clientCapabilities();
    if (!client || !client->sampling) co_return failure("This client has no model to lend");

    std::string prompt = "Summarise in one sentence: " + std::string(*text->stringValue());
    std::vector<mcp::Sampling::Message> messages{mcp::Sampling::Message::user(std::move(prompt))};
    auto answer = co_await server->requestSampling(std::move(messages), std::nullopt, std::nullopt, std::nullopt,
                                                   std::nullopt, 200);
    std::string summary;
    for (const auto& block : answer.content.asArray()) {
        if (const auto* piece = std::get_if<mcp::content::Text>(&block.value)) summary += piece->text;
    }
    co_return CallTool::Result{{Tool::Content::text(std::move(summary))}};
}

// Parameters by value: a coroutine keeps its own copies, whatever happens to the caller's.
asio::awaitable<CallTool::Result> callTool(CallTool::Parameters call) {
    // The server running this call, to ask its client through: not the one the handler was
    // registered on, which may be a model that servers are made like (`mcp::Server::createLike`).
    auto context = mcp::Server::currentHandlerContext();
    auto server = context ? context->server() : nullptr;
    if (!server) throw mcp::MCPError::internalError("The server has stopped");
    if (call.name == "add") co_return add(call);
    if (call.name == "summarize") {
        auto result = co_await summarize(server, std::move(call));
        co_return result;
    }
    throw mcp::MCPError::invalidParams("Unknown tool: " + call.name);
}

}  // namespace

void addTools(mcp::Server& server) {
    // A client asks for tools only of a server that says, at the handshake, that it has them.
    auto capabilities = server.capabilities();
    capabilities.tools = mcp::Server::Capabilities::Tools{};
    server.setCapabilities(capabilities);

    server.withMethodHandler<ListTools>(listTools);
    // A coroutine function, not a lambda that is itself a coroutine: such a lambda reads its
    // captures through the lambda object, which the handler's std::function may copy and destroy
    // while the coroutine runs. Nothing need be captured: the handler finds its server in its
    // handler context.
    server.withMethodHandler<CallTool>(callTool);
}

}  // namespace examples
