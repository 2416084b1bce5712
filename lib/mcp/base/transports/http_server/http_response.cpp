/*
 * Builds each kind of HTTPResponse as one immutable Contents value behind a shared pointer, with
 * the status fixed by the factory chosen. The error factory also assembles the header map and
 * writes the JSON-RPC error body.
 */
#include "mcp/base/transports/http_server/http_response.hpp"

#include <boost/json/object.hpp>

#include "mcp/base/transports/http_server/content_type.hpp"
#include "mcp/base/transports/http_server/http_header_name.hpp"
#include "platform/json/write.hpp"

namespace mcp {

namespace {

// An empty description is written as "Unknown error". If writing the JSON throws, no body is
// returned and the error response goes out without one.
std::optional<std::string> errorBody(const MCPError& error) {
    const auto& description = error.errorDescription();
    boost::json::object object;
    object.reserve(3);
    object.emplace("jsonrpc", "2.0");
    object.emplace("error", boost::json::object{
                                {"code", error.code()},
                                {"message", description.empty() ? std::string_view("Unknown error") : description},
                            });
    object.emplace("id", nullptr);
    try {
        return platform::json::write(object);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

const HTTPResponse::Contents& HTTPResponse::movedFrom() noexcept {
    // One static value is shared by every moved-from response, so reading one never dereferences a
    // null pointer.
    static const Contents contents{Kind::accepted, 202, {}, std::nullopt, std::nullopt, std::nullopt};
    return contents;
}

HTTPResponse HTTPResponse::accepted(Headers headers) {
    return HTTPResponse(Contents{Kind::accepted, 202, std::move(headers), std::nullopt, std::nullopt, std::nullopt});
}

HTTPResponse HTTPResponse::ok(Headers headers) {
    return HTTPResponse(Contents{Kind::ok, 200, std::move(headers), std::nullopt, std::nullopt, std::nullopt});
}

HTTPResponse HTTPResponse::data(std::string body, Headers headers) {
    return HTTPResponse(Contents{Kind::data, 200, std::move(headers), std::move(body), std::nullopt, std::nullopt});
}

HTTPResponse HTTPResponse::stream(platform::AsyncStream<std::string> events, Headers headers) {
    return HTTPResponse(Contents{Kind::stream, 200, std::move(headers), std::nullopt, std::move(events), std::nullopt});
}

HTTPResponse HTTPResponse::error(int statusCode, MCPError error, std::optional<std::string> sessionID,
                                 Headers extraHeaders) {
    // Headers are set in order with insert_or_assign, so a "Content-Type" or session entry in
    // `extraHeaders` replaces the one set before it.
    Headers headers{{std::string(HTTPHeaderName::contentType), std::string(ContentType::json)}};
    if (sessionID) headers.insert_or_assign(std::string(HTTPHeaderName::sessionID), *sessionID);
    for (auto& [name, value] : extraHeaders) headers.insert_or_assign(name, std::move(value));

    auto body = errorBody(error);
    // The MCPError is kept alongside the body so `mcpError()` can return it.
    return HTTPResponse(Contents{Kind::error, statusCode, std::move(headers), std::move(body), std::nullopt, std::move(error)});
}

}  // namespace mcp
