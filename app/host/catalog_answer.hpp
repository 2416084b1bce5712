#pragma once

#include <optional>
#include <string>

#include "mcp/base/http_request.hpp"
#include "mcp/base/transports/http_server/http_request_validation_pipeline.hpp"
#include "mcp/base/transports/http_server/http_response.hpp"
#include "mcp/methods/list_tools.hpp"

namespace inkwarden {

/// The answer to a plain tools/list, without an engine. The catalog is the same for the life of
/// the process and tools/list is what clients ask most, so its text is written once and a request
/// for it that every check accepts is answered here, byte for byte as the engine answers it.
/// Anything else (another method, a refusal, parameters the engine would question, an id it
/// would rewrite) is left to the engine.
class CatalogAnswer {
public:
    explicit CatalogAnswer(const mcp::ListTools::Result& catalog);

    /// The engine's 200 answer to `request`, when it is a POST of one tools/list request that
    /// `pipeline` lets pass; none otherwise.
    std::optional<mcp::HTTPResponse> answer(const mcp::HTTPRequest& request,
                                            const mcp::HTTPRequestValidationPipeline& pipeline) const;

private:
    std::string resultText_;
};

}  // namespace inkwarden
