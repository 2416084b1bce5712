#include "mcp/server/prepared_answer.hpp"

#include <exception>
#include <utility>

#include "mcp/base/detail/plain_envelope.hpp"
#include "mcp/base/transports/http_server/content_type.hpp"
#include "mcp/base/transports/http_server/detail/posted_message.hpp"
#include "mcp/base/transports/http_server/http_header_name.hpp"
#include "mcp/base/version.hpp"

namespace mcp {

namespace {

/// What the stateless transport tells the validators about a request other than initialize.
const HTTPValidationContext& requestContext() {
    static const HTTPValidationContext context{"POST", std::nullopt, false, Version::supported()};
    return context;
}

}  // namespace

std::optional<ID> PreparedAnswer::plainRequestID(const HTTPRequest& request) const {
    // A request for a prepared answer is a line of text; a large body is some other call, left
    // unread here.
    constexpr std::size_t kLargestRequest = 65536;
    if (!request.body || request.body->size() > kLargestRequest) return std::nullopt;
    // Most bodies are other calls; one that writes the name with escapes is the engine's.
    if (request.body->find(method_) == std::string::npos) return std::nullopt;
    try {
        // Read as the engine reads it; what it reads otherwise (a batch, a notification, a null
        // id) takes its road.
        auto envelope = detail::plainRequest(Value::fromJSONText(*request.body));
        if (!envelope || envelope->method != method_) return std::nullopt;
        // Parameters the engine would refuse get its refusal, not the prepared answer.
        check_(envelope->params);
        return std::move(envelope->id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<HTTPResponse> PreparedAnswer::answer(const HTTPRequest& request,
                                                   const HTTPRequestValidationPipeline& pipeline) const {
    // The checks first, as they are cheap: a refused body is never parsed.
    if (request.method != "POST" || detail::validate(pipeline, request, requestContext())) return std::nullopt;
    auto requestID = plainRequestID(request);
    if (!requestID) return std::nullopt;

    // The engine's success envelope around the result's text, in one allocation.
    std::string id;
    platform::json::TextWriter writer(id, false);
    if (const auto* text = requestID->stringValue()) writer.string(*text);
    else writer.integer(*requestID->numberValue());
    writer.finish();
    constexpr std::string_view kHead = R"({"id":)";
    constexpr std::string_view kMiddle = R"(,"jsonrpc":"2.0","result":)";
    std::string body;
    body.reserve(kHead.size() + id.size() + kMiddle.size() + resultText_.size() + 1);
    body.append(kHead).append(id).append(kMiddle).append(resultText_).push_back('}');
    return HTTPResponse::data(std::move(body),
                              {{std::string(HTTPHeaderName::contentType), std::string(ContentType::json)}});
}

}  // namespace mcp
