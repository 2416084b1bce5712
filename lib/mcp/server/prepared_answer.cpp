#include "mcp/server/prepared_answer.hpp"

#include <exception>
#include <utility>

#include "mcp/base/detail/plain_envelope.hpp"
#include "mcp/base/detail/plain_initialize.hpp"
#include "mcp/base/initialize.hpp"
#include "mcp/base/transports/http_server/content_type.hpp"
#include "mcp/base/transports/http_server/detail/posted_message.hpp"
#include "mcp/base/transports/http_server/http_header_name.hpp"
#include "mcp/base/version.hpp"
#include "mcp/server/server.hpp"

namespace mcp {

namespace {

/// What the stateless transport tells the validators about a request: whether it is "initialize".
const HTTPValidationContext& requestContext(bool isInitializationRequest) {
    static const HTTPValidationContext request{"POST", std::nullopt, false, Version::supported()};
    static const HTTPValidationContext initialize{"POST", std::nullopt, true, Version::supported()};
    return isInitializationRequest ? initialize : request;
}

}  // namespace

PreparedAnswer PreparedAnswer::toInitialize(const Server& server) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& version : Version::supported()) {
        texts.emplace_back(version, resultText(Initialize::Result{version, server.capabilities(), server.serverInfo(),
                                                                  server.instructions(), std::nullopt}));
    }
    return PreparedAnswer(
        Initialize::name, std::move(texts),
        [](const Value& params, std::any& parameters) {
            auto read = detail::parametersFromValue<Initialize::Parameters>(params);
            auto version = Version::negotiated(read.protocolVersion);
            parameters = std::move(read);
            return version;
        },
        // Every client starts with this request, most in the same few shapes: read those without
        // building the body as a Value first.
        [](std::string_view body) -> std::optional<TextRead> {
            auto read = detail::plainInitialize(body);
            if (!read) return std::nullopt;
            auto version = Version::negotiated(read->parameters.protocolVersion);
            return TextRead{std::move(read->id), std::move(read->parameters), std::move(version)};
        });
}

bool PreparedAnswer::mayBeFor(const HTTPRequest& request) const {
    // A request for a prepared answer is a line of text; a large body is some other call, left
    // unread here.
    constexpr std::size_t kLargestRequest = 65536;
    if (request.method != "POST" || !request.body || request.body->size() > kLargestRequest) return false;
    // Most bodies are other calls; one that writes the name with escapes is the engine's.
    return request.body->find(method_) != std::string::npos;
}

const std::string* PreparedAnswer::textFor(std::string_view key) const {
    for (const auto& [textKey, text] : texts_) {
        if (textKey == key) return &text;
    }
    return nullptr;
}

std::optional<PreparedAnswer::Plain> PreparedAnswer::plainRequest(const HTTPRequest& request) const {
    try {
        if (reading_) {
            if (auto read = reading_(*request.body)) {
                const auto* text = textFor(read->key);
                if (!text) return std::nullopt;
                return Plain{std::move(read->id), std::move(read->parameters), text, {}};
            }
        }
        // Read as the engine reads it; what it reads otherwise (a batch, a notification, a null
        // id) takes its road.
        auto envelope = detail::plainRequest(Value::fromJSONText(*request.body));
        if (!envelope || envelope->method != method_) return std::nullopt;
        // Parameters the engine would refuse get its refusal, not the prepared answer.
        std::any parameters;
        if (compute_) {
            auto made = compute_(envelope->params, parameters);
            if (!made) return std::nullopt;
            return Plain{std::move(envelope->id), std::move(parameters), nullptr, std::move(*made)};
        }
        const auto* text = textFor(choice_(envelope->params, parameters));
        if (!text) return std::nullopt;
        return Plain{std::move(envelope->id), std::move(parameters), text, {}};
    } catch (...) {
        // Read otherwise than the engine reads it, or a result that could not be made.
        return std::nullopt;
    }
}

std::optional<HTTPResponse> PreparedAnswer::answer(const HTTPRequest& request,
                                                   const HTTPRequestValidationPipeline& pipeline) const {
    auto answered = answerWithParameters(request, pipeline);
    if (!answered) return std::nullopt;
    return std::move(answered->first);
}

std::optional<std::pair<HTTPResponse, std::any>> PreparedAnswer::answerWithParameters(
    const HTTPRequest& request, const HTTPRequestValidationPipeline& pipeline) const {
    // Another method's body costs a search; then the checks, so that a refused body is never parsed.
    if (!mayBeFor(request) || detail::validate(pipeline, request, requestContext(method_ == Initialize::name)))
        return std::nullopt;
    auto plain = plainRequest(request);
    if (!plain) return std::nullopt;

    // The engine's success envelope around the result's text, in one allocation.
    std::string id;
    platform::json::TextWriter writer(id, false);
    if (const auto* text = plain->id.stringValue()) writer.string(*text);
    else writer.integer(*plain->id.numberValue());
    writer.finish();
    constexpr std::string_view kHead = R"({"id":)";
    constexpr std::string_view kMiddle = R"(,"jsonrpc":"2.0","result":)";
    const auto& resultText = plain->text();
    std::string body;
    body.reserve(kHead.size() + id.size() + kMiddle.size() + resultText.size() + 1);
    body.append(kHead).append(id).append(kMiddle).append(resultText).push_back('}');
    return std::pair<HTTPResponse, std::any>(
        HTTPResponse::data(std::move(body), {{std::string(HTTPHeaderName::contentType), std::string(ContentType::json)}}),
        std::move(plain->parameters));
}

}  // namespace mcp
