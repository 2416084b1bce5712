/*
 * Builds, describes, encodes and decodes the protocol's error type. Each factory sets the kind and
 * code, and assembles the description from a fixed base text for the kind plus a detail, a message
 * or the wrapped error. `fromJSON` reuses those factories to choose the kind from the code. It
 * then overwrites the description and message with the peer's words and sets `fromPeer_`, so that
 * `toJSON` and `hash` use the message the peer sent. The helpers in the anonymous namespace
 * rethrow exception pointers to read the reasons and debug texts of wrapped errors.
 */
#include "mcp/base/mcp_error.hpp"

#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/system/system_error.hpp>
#include <cxxabi.h>

#include "mcp/base/detail/value_object.hpp"
#include "mcp/base/hashing.hpp"
#include "mcp/base/value.hpp"
#include "platform/describe.hpp"
#include "platform/json/codec.hpp"

namespace mcp {

namespace {

// Three base texts end in ": ": those whose factory appends a message or a wrapped error directly.
// The others get ": " from `withDetail`, and only when a detail is given.
std::string_view baseDescription(MCPError::Kind kind) {
    switch (kind) {
    case MCPError::Kind::parseError: return "Parse error: Invalid JSON";
    case MCPError::Kind::invalidRequest: return "Invalid Request";
    case MCPError::Kind::methodNotFound: return "Method not found";
    case MCPError::Kind::invalidParams: return "Invalid params";
    case MCPError::Kind::internalError: return "Internal error";
    case MCPError::Kind::serverError: return "Server error: ";
    case MCPError::Kind::urlElicitationRequired: return "URL elicitation required: ";
    case MCPError::Kind::transportError: return "Transport error: ";
    case MCPError::Kind::connectionClosed: return "Connection closed";
    }
    return {};
}

// Relies on the enumerator order: parseError through internalError, the first five kinds, are the
// ones whose "data" holds a "detail". Reordering Kind would change which errors write it.
bool carriesDetail(MCPError::Kind kind) {
    return kind <= MCPError::Kind::internalError;
}

// __cxa_demangle returns a buffer from malloc, hence std::free as the deleter. On a nonzero status
// or a null result, the mangled name is returned as it stands.
std::string demangledTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Yields a reason only when the pointer holds an MCPError. A transport error wrapping another
// MCPError therefore reports the inner error's reason. Any other error yields nothing, and the
// caller falls back to `platform::describe`.
std::optional<std::string> ownFailureReason(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const MCPError& e) {
        return e.failureReason();
    } catch (...) {
        return std::nullopt;
    }
}

std::string debugText(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined; it reads like any error without a description.
    if (!error) return "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const MCPError& e) {
        return e.debugDescription();
    } catch (const std::exception& e) {
        // A standard exception reads as its demangled type and its what():
        // std::runtime_error("boom") gives "std::runtime_error(boom)".
        return demangledTypeName(typeid(e)) + "(" + e.what() + ")";
    } catch (...) {
        return "Unknown error";
    }
}

// data's "detail" when it is a string.
std::optional<std::string> stringMember(const Value::Object& data, std::string_view key) {
    // A missing key and a value of another kind both give nothing, so callers cannot tell them
    // apart.
    auto found = data.find(key);
    if (found == data.end()) return std::nullopt;
    if (auto text = found->second.stringValue()) return std::string(*text);
    return std::nullopt;
}

// An entry is kept only when all four of its members are strings. A missing or non-array
// "elicitations" gives an empty list, and elements that are not objects or are incomplete are
// skipped without failing the whole error.
std::vector<URLElicitationInfo> readElicitations(const Value::Object& data) {
    std::vector<URLElicitationInfo> elicitations;
    auto found = data.find("elicitations");
    auto list = found == data.end() ? std::nullopt : found->second.arrayValue();
    if (!list) return elicitations;
    for (const auto& element : *list) {
        const auto* object = element.objectValue();
        if (!object) continue;
        auto mode = stringMember(*object, "mode");
        auto elicitationId = stringMember(*object, "elicitationId");
        auto url = stringMember(*object, "url");
        auto message = stringMember(*object, "message");
        if (!mode || !elicitationId || !url || !message) continue;
        elicitations.push_back(URLElicitationInfo{std::move(*mode), std::move(*elicitationId), std::move(*url),
                                                  std::move(*message)});
    }
    return elicitations;
}

}  // namespace

MCPError::MCPError(Kind kind, std::int64_t code) : kind_(kind), code_(code) {}

// With the detail "tools/x", methodNotFound's description is "Method not found: tools/x". The
// detail is also kept on its own for the "data" that `toJSON` writes.
MCPError MCPError::withDetail(Kind kind, std::int64_t code, std::optional<std::string> detail) {
    MCPError error(kind, code);
    error.description_ = baseDescription(kind);
    if (detail) {
        error.description_ += ": ";
        error.description_ += *detail;
    }
    error.detail_ = std::move(detail);
    return error;
}

MCPError MCPError::parseError(std::optional<std::string> detail) {
    return withDetail(Kind::parseError, parseErrorCode, std::move(detail));
}

MCPError MCPError::invalidRequest(std::optional<std::string> detail) {
    return withDetail(Kind::invalidRequest, invalidRequestCode, std::move(detail));
}

MCPError MCPError::methodNotFound(std::optional<std::string> detail) {
    return withDetail(Kind::methodNotFound, methodNotFoundCode, std::move(detail));
}

MCPError MCPError::invalidParams(std::optional<std::string> detail) {
    return withDetail(Kind::invalidParams, invalidParamsCode, std::move(detail));
}

MCPError MCPError::internalError(std::optional<std::string> detail) {
    return withDetail(Kind::internalError, internalErrorCode, std::move(detail));
}

MCPError MCPError::serverError(std::int64_t code, std::string message) {
    MCPError error(Kind::serverError, code);
    error.message_ = std::move(message);
    // No separator is added here, because the base text already ends in ": ". The message "busy"
    // gives "Server error: busy".
    error.description_ = std::string(baseDescription(Kind::serverError)) + error.message_;
    return error;
}

MCPError MCPError::urlElicitationRequired(std::string message, std::vector<URLElicitationInfo> elicitations) {
    MCPError error(Kind::urlElicitationRequired, urlElicitationRequiredCode);
    error.message_ = std::move(message);
    error.elicitations_ = std::move(elicitations);
    error.description_ = std::string(baseDescription(Kind::urlElicitationRequired)) + error.message_;
    return error;
}

MCPError MCPError::transportError(std::exception_ptr underlying) {
    MCPError error(Kind::transportError, transportErrorCode);
    error.underlying_ = std::move(underlying);
    error.description_ = std::string(baseDescription(Kind::transportError)) + platform::describe(error.underlying_);
    return error;
}

MCPError MCPError::connectionClosed() {
    MCPError error(Kind::connectionClosed, connectionClosedCode);
    error.description_ = baseDescription(Kind::connectionClosed);
    return error;
}

// Every kind has a fixed text except a transport error. That one reports the wrapped error's own
// reason when it is an MCPError, and otherwise its description.
std::string MCPError::failureReason() const {
    switch (kind_) {
    case Kind::parseError: return "The server received invalid JSON that could not be parsed";
    case Kind::invalidRequest: return "The JSON sent is not a valid Request object";
    case Kind::methodNotFound: return "The method does not exist or is not available";
    case Kind::invalidParams: return "Invalid method parameter(s)";
    case Kind::internalError: return "Internal JSON-RPC error";
    case Kind::serverError: return "Server-defined error occurred";
    case Kind::urlElicitationRequired: return "The server requires user authentication or input via external URL";
    case Kind::transportError: {
        if (auto reason = ownFailureReason(underlying_)) return *reason;
        return platform::describe(underlying_);
    }
    case Kind::connectionClosed: return "The connection to the server was closed";
    }
    return {};
}

// Only URL elicitation builds its suggestion from state: the URL of the first elicitation. When
// there are several, only the first one is named.
std::optional<std::string> MCPError::recoverySuggestion() const {
    switch (kind_) {
    case Kind::parseError: return "Verify that the JSON being sent is valid and well-formed";
    case Kind::invalidRequest: return "Ensure the request follows the JSON-RPC 2.0 specification format";
    case Kind::methodNotFound: return "Check the method name and ensure it is supported by the server";
    case Kind::invalidParams: return "Verify the parameters match the method's expected parameters";
    case Kind::urlElicitationRequired:
        if (elicitations_.empty()) return "Complete the required URL-based elicitation";
        return "Visit " + elicitations_.front().url + " to complete the required authentication or input";
    case Kind::connectionClosed: return "Try reconnecting to the server";
    case Kind::internalError:
    case Kind::serverError:
    case Kind::transportError: return std::nullopt;
    }
    return std::nullopt;
}

std::string MCPError::debugDescription() const {
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "[" + std::string at -O3.
    std::string text = "[";
    text += std::to_string(code_);
    text += "] ";
    text += description_;
    // The wrapped error's debug text goes through `debugText`, so a wrapped MCPError adds its own
    // "[code] " line inside the parentheses.
    if (kind_ == Kind::transportError) text += " (Underlying error: " + debugText(underlying_) + ")";
    return text;
}

boost::json::value MCPError::toJSON() const {
    boost::json::object json;
    json.reserve(3);
    json.emplace("code", code_);
    // A peer's error is written from its own message and data. It skips the data built below for
    // each kind, so nothing this side made up is added.
    if (fromPeer_) {
        json.emplace("message", message_);
        if (data_) json.emplace("data", data_->toJSON());
        return json;
    }
    // URL elicitation sends the bare message. Every other kind sends its full description, for
    // example "Invalid params: missing name".
    json.emplace("message", kind_ == Kind::urlElicitationRequired ? message_ : description_);
    if (carriesDetail(kind_)) {
        // Without a detail, these kinds write no "data" at all.
        if (detail_) json.emplace("data", boost::json::object{{"detail", *detail_}});
    } else if (kind_ == Kind::urlElicitationRequired) {
        boost::json::array elicitations;
        elicitations.reserve(elicitations_.size());
        for (const auto& elicitation : elicitations_) elicitations.push_back(elicitation.toJSON());
        json.emplace("data", boost::json::object{{"elicitations", std::move(elicitations)}});
    } else if (kind_ == Kind::transportError) {
        json.emplace("data", boost::json::object{{"error", platform::describe(underlying_)}});
    }
    return json;
}

MCPError MCPError::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    auto code = platform::json::required<std::int64_t>(object, "code");
    auto message = platform::json::required<std::string>(object, "message");
    Value::Object data;
    const auto* member = object.if_contains("data");
    // Absent or null "data" leaves `hasData` false and `data` empty, so the lookups below find
    // nothing.
    const bool hasData = member && !member->is_null();
    if (hasData) data = platform::json::detail::atPath("data", [&] { return detail::decodeValueObject(*member); });

    // The first four codes prefer the "detail" string in data and fall back to the message. An
    // internal error takes only the detail, so it may end up with none.
    auto detailOrMessage = [&] { return stringMember(data, "detail").value_or(message); };
    auto error = [&] {
        switch (code) {
        case parseErrorCode: return parseError(detailOrMessage());
        case invalidRequestCode: return invalidRequest(detailOrMessage());
        case methodNotFoundCode: return methodNotFound(detailOrMessage());
        case invalidParamsCode: return invalidParams(detailOrMessage());
        case internalErrorCode: return internalError(stringMember(data, "detail"));
        case urlElicitationRequiredCode: return urlElicitationRequired(message, readElicitations(data));
        // Every other code, including the connection-closed and transport codes, becomes a server
        // error that keeps the code as sent.
        default: return serverError(code, message);
        }
    }();
    // The factories' descriptions are replaced with the peer's message. For example, {"code":
    // -32601, "message": "no such tool"} gives the kind methodNotFound, the detail "no such tool",
    // and "no such tool" as its what().
    error.description_ = message;
    error.message_ = std::move(message);
    if (hasData) error.data_ = Value(std::move(data));
    // From here on, `toJSON` and `hash` read `message_` rather than `description_`.
    error.fromPeer_ = true;
    return error;
}

bool operator==(const MCPError& a, const MCPError& b) {
    // Comparing the written JSON covers message, data and detail. Kind is checked separately,
    // because a server error made with a code that another kind owns can write the same JSON as
    // that kind.
    return a.kind_ == b.kind_ && a.code_ == b.code_ && a.toJSON() == b.toJSON();
}

std::size_t MCPError::hash() const noexcept {
    // The code and the message on the wire: what equal errors share.
    Hasher hasher;
    hasher.add(code_);
    // Uses the same text that `toJSON` writes as "message", so errors that compare equal hash
    // alike. Data and elicitations are left out of the hash.
    hasher.add(kind_ == Kind::urlElicitationRequired || fromPeer_ ? message_ : description_);
    return hasher.finish();
}

bool MCPError::isResourceTemporarilyUnavailable(const std::exception_ptr& error) noexcept {
    if (!error) return false;
    try {
        // The std and boost categories are caught separately, since a boost::system::system_error
        // is not a std::system_error. A transport error wrapping EAGAIN is an MCPError and falls
        // to catch(...).
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return e.code() == std::errc::resource_unavailable_try_again;
    } catch (const boost::system::system_error& e) {
        return e.code() == boost::system::errc::resource_unavailable_try_again;
    } catch (...) {
        return false;
    }
}

}  // namespace mcp
