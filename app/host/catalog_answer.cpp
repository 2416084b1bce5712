#include "host/catalog_answer.hpp"

#include <exception>
#include <string_view>
#include <utility>

#include "mcp/base/detail/envelope_coding.hpp"
#include "mcp/base/detail/plain_envelope.hpp"
#include "mcp/base/transports/http_server/content_type.hpp"
#include "mcp/base/transports/http_server/detail/posted_message.hpp"
#include "mcp/base/transports/http_server/http_header_name.hpp"
#include "mcp/base/value.hpp"
#include "mcp/base/version.hpp"
#include "mcp/methods/detail/result_text.hpp"
#include "platform/json/text_writer.hpp"

namespace inkwarden {

namespace {

/// What the stateless transport tells the validators about a request other than initialize.
const mcp::HTTPValidationContext& requestContext() {
    static const mcp::HTTPValidationContext context{"POST", std::nullopt, false, mcp::Version::supported()};
    return context;
}

/// The id of a tools/list request the engine would answer as it reads it, or none.
std::optional<mcp::ID> plainToolsListID(const mcp::HTTPRequest& request) {
    // A tools/list is a line of text; a large body is some other call, left unread here.
    constexpr std::size_t kLargestList = 65536;
    if (!request.body || request.body->size() > kLargestList) return std::nullopt;
    // Most bodies are other calls; one that writes the name with escapes is the engine's.
    if (request.body->find(mcp::ListTools::name) == std::string::npos) return std::nullopt;
    try {
        // Read as the engine reads it; what it reads otherwise (a batch, a notification, a null
        // id) takes its road.
        auto envelope = mcp::detail::plainRequest(mcp::Value::fromJSONText(*request.body));
        if (!envelope || envelope->method != mcp::ListTools::name) return std::nullopt;
        // Parameters the engine would refuse get its refusal, not the catalog.
        (void)mcp::detail::parametersFromValue<mcp::ListTools::Parameters>(envelope->params);
        return std::move(envelope->id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

CatalogAnswer::CatalogAnswer(const mcp::ListTools::Result& catalog) {
    platform::json::TextWriter writer(resultText_, false);
    mcp::detail::writeResultAsValue(writer, catalog);
    writer.finish();
}

std::optional<mcp::HTTPResponse> CatalogAnswer::answer(const mcp::HTTPRequest& request,
                                                       const mcp::HTTPRequestValidationPipeline& pipeline) const {
    // The checks first, as they are cheap: a refused body is never parsed.
    if (request.method != "POST" || mcp::detail::validate(pipeline, request, requestContext())) return std::nullopt;
    auto requestID = plainToolsListID(request);
    if (!requestID) return std::nullopt;

    // The engine's success envelope around the catalog's text, in one allocation.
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
    return mcp::HTTPResponse::data(std::move(body), {{std::string(mcp::HTTPHeaderName::contentType),
                                                      std::string(mcp::ContentType::json)}});
}

}  // namespace inkwarden
