/*
 * Checks that the Accept header of a POST or GET admits the content types the server answers with,
 * refusing with 406 otherwise; other methods pass. acceptedTypes splits the header on commas,
 * trims each piece and counts a type when the piece starts with it, so parameters such as a
 * quality value are ignored.
 */
#include "mcp/base/transports/http_server/accept_header_validator.hpp"

#include "mcp/base/transports/http_server/content_type.hpp"
#include "mcp/base/transports/http_server/detail/refusal.hpp"
#include "mcp/base/transports/http_server/detail/unicode_text.hpp"
#include "mcp/base/transports/http_server/http_header_name.hpp"

namespace mcp {

namespace {

struct Accepted {
    bool json = false;
    bool eventStream = false;
};

Accepted acceptedTypes(std::string_view header) {
    Accepted accepted;
    std::size_t start = 0;
    // `<=` lets the piece after the last comma be scanned too; an absent or empty header yields
    // one empty piece, which accepts nothing.
    while (start <= header.size()) {
        auto end = header.find(',', start);
        if (end == std::string_view::npos) end = header.size();
        auto piece = detail::trimmingSpacesAndTabs(header.substr(start, end - start));
        if (piece.starts_with(ContentType::json)) accepted.json = true;
        if (piece.starts_with(ContentType::sse)) accepted.eventStream = true;
        start = end + 1;
    }
    return accepted;
}

}  // namespace

bool AcceptHeaderValidator::allowsEventStream(const HTTPRequest& request) {
    return acceptedTypes(request.headerView(HTTPHeaderName::accept).value_or(std::string_view())).eventStream;
}

std::optional<HTTPResponse> AcceptHeaderValidator::validate(const HTTPRequest& request,
                                                            const HTTPValidationContext& context) const {
    const bool isPost = context.httpMethod == "POST";
    const bool isGet = context.httpMethod == "GET";
    if (!isPost && !isGet) return std::nullopt;

    const auto accepted = acceptedTypes(request.headerView(HTTPHeaderName::accept).value_or(std::string_view()));
    // A GET needs only the event stream, whatever the mode.
    if (isGet) {
        if (accepted.eventStream) return std::nullopt;
        return detail::refusal(406, "Not Acceptable: Client must accept text/event-stream", context);
    }
    // The mode decides what a POST must accept: JSON alone for jsonOnly, both types for
    // sseRequired.
    switch (mode) {
    case Mode::jsonOnly:
        if (accepted.json) return std::nullopt;
        return detail::refusal(406, "Not Acceptable: Client must accept application/json", context);
    case Mode::sseRequired:
        if (accepted.json && accepted.eventStream) return std::nullopt;
        return detail::refusal(406, "Not Acceptable: Client must accept both application/json and text/event-stream",
                               context);
    }
    // Reached only for a mode value outside both cases.
    return std::nullopt;
}

}  // namespace mcp
