#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp/base/detail/envelope_coding.hpp"
#include "mcp/base/detail/value_text.hpp"
#include "mcp/base/http_request.hpp"
#include "mcp/base/method.hpp"
#include "mcp/base/transports/http_server/http_request_validation_pipeline.hpp"
#include "mcp/base/transports/http_server/http_response.hpp"
#include "mcp/base/value.hpp"
#include "mcp/server/detail/method_box.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/text_writer.hpp"

namespace mcp {

/// The answer to one method whose result never changes, written once. A server answering each
/// HTTP request with a fresh Server and StatelessHTTPServerTransport asks it first: a POST of one
/// plain request for the method, which the pipeline lets pass and whose parameters the method
/// takes, is answered at once, byte for byte as that engine answers it with a handler giving the
/// same result. Anything else (another method, a refusal, parameters the engine would refuse, a
/// batch, a notification, an id the engine reads otherwise) gives nothing and is the engine's.
///
/// Immutable once made, so one may serve every thread.
class PreparedAnswer {
public:
    /// The answer of method M with `result`.
    template <Method M>
    static PreparedAnswer of(const typename M::Result& result);

    /// The engine's 200 answer to `request`, or none when the request is the engine's to answer.
    /// Never parses a body the pipeline refuses.
    std::optional<HTTPResponse> answer(const HTTPRequest& request, const HTTPRequestValidationPipeline& pipeline) const;

    const std::string& method() const noexcept { return method_; }

private:
    using ParameterCheck = void (*)(const Value& params);

    PreparedAnswer(std::string_view method, std::string resultText, ParameterCheck check)
        : method_(method), resultText_(std::move(resultText)), check_(check) {}

    /// The id of a plain request for the method whose parameters pass, or none.
    std::optional<ID> plainRequestID(const HTTPRequest& request) const;

    std::string method_;
    std::string resultText_;
    ParameterCheck check_;
};

template <Method M>
PreparedAnswer PreparedAnswer::of(const typename M::Result& result) {
    std::string text;
    platform::json::TextWriter writer(text, false);
    // Written as the engine writes a handler's result.
    if constexpr (detail::WrittenStraightToText<typename M::Result>) detail::writeResultAsValue(writer, result);
    else detail::writeAsValue(writer, platform::json::encode(result));
    writer.finish();
    return PreparedAnswer(M::name, std::move(text), [](const Value& params) {
        (void)detail::parametersFromValue<typename M::Parameters>(params);
    });
}

}  // namespace mcp
