#include "host/catalog_answer.hpp"

#include <exception>
#include <utility>
#include <variant>

#include "mcp/base/detail/envelope_coding.hpp"
#include "mcp/base/detail/plain_envelope.hpp"
#include "mcp/base/transports/http_server/content_type.hpp"
#include "mcp/base/transports/http_server/detail/posted_message.hpp"
#include "mcp/base/transports/http_server/http_header_name.hpp"
#include "mcp/base/transports/http_server/jsonrpc_message_kind.hpp"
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

/// The id of a tools/list request the engine would answer as it reads it, or none. The
/// transport keys its answer by the text it scans and the engine answers the id it reads: where
/// the two could differ (a repeated member), the engine's own road is taken.
std::optional<mcp::ID> plainToolsListID(const mcp::HTTPRequest& request) {
    // A tools/list is a line of text; a large body is some other call, left unscanned here.
    constexpr std::size_t kLargestList = 65536;
    if (!request.body || request.body->size() > kLargestList) return std::nullopt;
    auto posted = mcp::detail::readPostedMessage(request, std::nullopt);
    const auto* kind = std::get_if<mcp::JSONRPCMessageKind>(&posted);
    if (!kind || kind->kind != mcp::JSONRPCMessageKind::Case::request || kind->method != mcp::ListTools::name)
        return std::nullopt;
    try {
        auto envelope = mcp::detail::plainRequest(mcp::Value::fromJSONText(*request.body));
        if (!envelope || envelope->method != mcp::ListTools::name || envelope->id.description() != kind->id)
            return std::nullopt;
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
    if (request.method != "POST") return std::nullopt;
    auto id = plainToolsListID(request);
    if (!id || mcp::detail::validate(pipeline, request, requestContext())) return std::nullopt;

    // The engine's success envelope around the catalog's text.
    std::string body;
    body.reserve(resultText_.size() + 64);
    platform::json::TextWriter writer(body, false);
    writer.beginObject();
    writer.key("id");
    if (const auto* text = id->stringValue()) writer.string(*text);
    else writer.integer(*id->numberValue());
    writer.key("jsonrpc");
    writer.string("2.0");
    writer.key("result");
    writer.raw(resultText_);
    writer.endObject();
    writer.finish();
    return mcp::HTTPResponse::data(std::move(body), {{std::string(mcp::HTTPHeaderName::contentType),
                                                      std::string(mcp::ContentType::json)}});
}

}  // namespace inkwarden
