#pragma once

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/base/detail/envelope_coding.hpp"
#include "mcp/base/detail/value_text.hpp"
#include "mcp/base/http_request.hpp"
#include "mcp/base/id.hpp"
#include "mcp/base/method.hpp"
#include "mcp/base/transports/http_server/http_request_validation_pipeline.hpp"
#include "mcp/base/transports/http_server/http_response.hpp"
#include "mcp/base/value.hpp"
#include "mcp/server/detail/method_box.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/text_writer.hpp"

namespace mcp {

class Server;

/// The answer to one method whose result never changes, written once. A server answering each
/// HTTP request with a fresh Server and StatelessHTTPServerTransport asks it first: a POST of one
/// plain request for the method, which the pipeline lets pass and whose parameters the method
/// takes, is answered at once, byte for byte as that engine answers it with a handler giving the
/// same result. Anything else (another method, a refusal, parameters the engine would refuse, a
/// batch, a notification, an id the engine reads otherwise) gives nothing and is the engine's.
///
/// "initialize" is answered as a fresh server answers it, one text for each protocol version it
/// may agree on; a server started with an initialize hook runs the hook on the parameters
/// `answerTaking` gives, and answers with the hook's error instead when it throws.
///
/// A result at hand at once but not always the same (a handler that reads a file it keeps no
/// watch on, say) is made for each request by the function `computing` is given, as the handler
/// would make it; that function runs on the caller's thread while the caller waits.
///
/// Immutable once made, so one may serve every thread as far as its function may.
class PreparedAnswer {
public:
    /// The answer of method M with `result`.
    template <Method M>
    static PreparedAnswer of(const typename M::Result& result);

    /// The answer of method M with the result `compute` gives for the request's parameters;
    /// none from it, or an exception, leaves the request to the engine.
    template <Method M>
    static PreparedAnswer computing(
        std::function<std::optional<typename M::Result>(const typename M::Parameters&)> compute);

    /// The answer to "initialize" of a fresh, unstarted copy of `server`: its info, capabilities
    /// and instructions as they are now.
    static PreparedAnswer toInitialize(const Server& server);

    /// The engine's 200 answer to `request`, or none when the request is the engine's to answer.
    /// Never parses a body the pipeline refuses.
    std::optional<HTTPResponse> answer(const HTTPRequest& request, const HTTPRequestValidationPipeline& pipeline) const;

    /// As `answer`, with the request's parameters as M's handler takes them; M is the method
    /// answered.
    template <Method M>
    std::optional<std::pair<HTTPResponse, typename M::Parameters>> answerTaking(
        const HTTPRequest& request, const HTTPRequestValidationPipeline& pipeline) const;

    const std::string& method() const noexcept { return method_; }

private:
    /// Reads the parameters as the method does (throwing when they do not read) into `parameters`,
    /// read once for the handler as well, and gives the key of the result's text.
    using TextChoice = std::string (*)(const Value& params, std::any& parameters);

    /// Reads the parameters as `TextChoice` does and makes the result's text, or none.
    using Computation = std::function<std::optional<std::string>(const Value& params, std::any& parameters)>;

    /// A request of the usual shape read straight from its text, as the body is read and
    /// `TextChoice` reads its parameters: the id, the parameters and the key of the result's text.
    struct TextRead {
        ID id;
        std::any parameters;
        std::string key;
    };
    /// None leaves the body to that road.
    using TextReading = std::optional<TextRead> (*)(std::string_view body);

    PreparedAnswer(std::string_view method, std::vector<std::pair<std::string, std::string>> texts, TextChoice choice,
                   TextReading reading = nullptr)
        : method_(method), texts_(std::move(texts)), choice_(choice), reading_(reading) {}
    PreparedAnswer(std::string_view method, Computation compute)
        : method_(method), choice_(nullptr), compute_(std::move(compute)) {}

    /// A plain request for the method whose parameters pass.
    struct Plain {
        ID id;
        std::any parameters;
        /// One of `texts_`, or `made` for this request.
        const std::string* resultText;
        std::string made;

        const std::string& text() const { return resultText ? *resultText : made; }
    };
    /// Whether `request` may be one for the method, by its HTTP method, its size and its body's text.
    bool mayBeFor(const HTTPRequest& request) const;
    std::optional<Plain> plainRequest(const HTTPRequest& request) const;
    const std::string* textFor(std::string_view key) const;
    std::optional<std::pair<HTTPResponse, std::any>> answerWithParameters(
        const HTTPRequest& request, const HTTPRequestValidationPipeline& pipeline) const;

    template <class Result>
    static std::string resultText(const Result& result);

    std::string method_;
    /// The result's text by the key `choice_` gives: one with an empty key for a result that
    /// never changes.
    std::vector<std::pair<std::string, std::string>> texts_;
    TextChoice choice_;
    TextReading reading_ = nullptr;
    Computation compute_;
};

template <class Result>
std::string PreparedAnswer::resultText(const Result& result) {
    std::string text;
    platform::json::TextWriter writer(text, false);
    // Written as the engine writes a handler's result.
    if constexpr (detail::WrittenStraightToText<Result>) detail::writeResultAsValue(writer, result);
    else detail::writeAsValue(writer, platform::json::encode(result));
    writer.finish();
    return text;
}

template <Method M>
PreparedAnswer PreparedAnswer::of(const typename M::Result& result) {
    return PreparedAnswer(M::name, {{std::string(), resultText(result)}}, [](const Value& params, std::any& parameters) {
        parameters = detail::parametersFromValue<typename M::Parameters>(params);
        return std::string();
    });
}

template <Method M>
PreparedAnswer PreparedAnswer::computing(
    std::function<std::optional<typename M::Result>(const typename M::Parameters&)> compute) {
    return PreparedAnswer(M::name, [compute = std::move(compute)](const Value& params, std::any& parameters) {
        auto read = detail::parametersFromValue<typename M::Parameters>(params);
        auto result = compute(read);
        parameters = std::move(read);
        return result ? std::optional<std::string>(resultText(*result)) : std::nullopt;
    });
}

template <Method M>
std::optional<std::pair<HTTPResponse, typename M::Parameters>> PreparedAnswer::answerTaking(
    const HTTPRequest& request, const HTTPRequestValidationPipeline& pipeline) const {
    auto answered = answerWithParameters(request, pipeline);
    if (!answered) return std::nullopt;
    // Read before the answer was made, as M's.
    return std::pair<HTTPResponse, typename M::Parameters>(
        std::move(answered->first), std::any_cast<typename M::Parameters>(std::move(answered->second)));
}

}  // namespace mcp
