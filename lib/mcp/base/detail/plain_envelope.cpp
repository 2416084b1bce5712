#include "mcp/base/detail/plain_envelope.hpp"

#include <string_view>

namespace mcp::detail {

namespace {

using namespace std::string_view_literals;

/// The members that give a message its shape, found in one walk over the object: a handful of
/// members each, where a lookup per name would compare keys again and again.
struct Envelope {
    const Value* id = nullptr;
    const Value* method = nullptr;
    const Value* params = nullptr;
    const Value* result = nullptr;
    bool hasError = false;
};

/// The envelope of a message whose "jsonrpc" is the text "2.0".
std::optional<Envelope> envelope(const Value& message) {
    const auto* object = message.objectValue();
    if (!object) return std::nullopt;
    Envelope found;
    bool versioned = false;
    for (const auto& [key, value] : *object) {
        const std::string_view name = key;
        if (name == "id"sv) {
            found.id = &value;
        } else if (name == "method"sv) {
            found.method = &value;
        } else if (name == "params"sv) {
            found.params = &value;
        } else if (name == "result"sv) {
            found.result = &value;
        } else if (name == "error"sv) {
            found.hasError = true;
        } else if (name == "jsonrpc"sv) {
            versioned = value.stringValue() == "2.0"sv;
        }
    }
    if (!versioned) return std::nullopt;
    return found;
}

/// A text or integer id; a null id (read as "") and a text that reads as data take the long road.
std::optional<ID> plainID(const Value* id) {
    if (!id) return std::nullopt;
    if (auto text = id->stringValue()) return ID(std::string(*text));
    if (auto number = id->intValue()) return ID(*number);
    return std::nullopt;
}

}  // namespace

std::optional<Request<AnyMethod>> plainRequest(const Value& message) {
    auto found = envelope(message);
    if (!found || found->result || found->hasError) return std::nullopt;
    auto id = plainID(found->id);
    auto name = found->method ? found->method->stringValue() : std::nullopt;
    if (!id || !name) return std::nullopt;
    return Request<AnyMethod>(std::move(*id), std::string(*name), found->params ? *found->params : Value());
}

std::optional<Response<AnyMethod>> plainSuccess(const Value& message) {
    auto found = envelope(message);
    if (!found || !found->result) return std::nullopt;
    auto id = plainID(found->id);
    if (!id) return std::nullopt;
    return Response<AnyMethod>(std::move(*id), *found->result);
}

}  // namespace mcp::detail
