/*
 * Sends OAuth token requests as form-encoded POSTs and checks the answers. The authentication
 * strategy may amend the request and its parameters before the form is encoded. A non-2xx answer
 * becomes tokenRequestFailed, with the OAuth error code when the body decodes. A 2xx answer must
 * carry a non-empty access token of type bearer.
 */
#include "mcp/base/authorization/oauth_token_endpoint_client.hpp"

#include "mcp/base/authorization/detail/url_text.hpp"
#include "mcp/base/authorization/detail/whitespace.hpp"
#include "mcp/base/authorization/oauth_authorization_error.hpp"
#include "mcp/base/authorization/oauth_discovery_client.hpp"
#include "platform/http/headers.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/text.hpp"

namespace mcp {

namespace detail {

// Any decoding failure, such as an HTML error page, gives no code, so the status is still
// reported.
std::optional<std::string> oauthErrorCode(std::string_view body) {
    try {
        return decodeDocument<OAuthTokenErrorResponse>(body).error;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace detail

// std::map iterates in key order: {grant_type: g, code: c} encodes as code=c&grant_type=g, and an
// empty map gives an empty body.
std::string OAuthTokenEndpointClient::encodeForm(const std::map<std::string, std::string>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body.push_back('&');
        body += platform::percentEncoded(name);
        body.push_back('=');
        body += platform::percentEncoded(value);
    }
    return body;
}

boost::asio::awaitable<OAuthTokenResponse> OAuthTokenEndpointClient::request(
    std::map<std::string, std::string>& parameters, boost::urls::url endpoint,
    OAuthConfiguration::TokenEndpointAuthentication authentication, platform::http::Client& session) const {
    platform::http::Request request;
    request.url = endpoint;
    request.timeout = std::chrono::seconds(60);
    request.method = "POST";
    // The form, with any credentials it holds, goes only to the endpoint as given.
    request.followRedirects = false;
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.headers.set("Accept", "application/json");
    // This must run before encoding, because apply receives parameters by reference and its
    // additions would otherwise be left out.
    co_await authentication.apply(request, parameters, endpoint);
    request.body = encodeForm(parameters);

    auto response = co_await session.fetch(std::move(request), detail::kOAuthBodyLimit);
    if (response.status < 200 || response.status > 299) {
        throw OAuthAuthorizationError::tokenRequestFailed(response.status, detail::oauthErrorCode(response.body));
    }
    auto token = detail::decodeDocument<OAuthTokenResponse>(response.body);
    if (token.accessToken.empty()) throw OAuthAuthorizationError::plain(OAuthAuthorizationError::Kind::tokenResponseInvalid);
    // The type is trimmed and compared ignoring case, so " Bearer " is accepted while an empty
    // type is refused.
    const auto type = detail::trimWhitespace(token.tokenType);
    if (type.empty() || !platform::equalsIgnoringCase(type, OAuthTokenType::bearer)) {
        throw OAuthAuthorizationError::plain(OAuthAuthorizationError::Kind::tokenResponseInvalid);
    }
    co_return token;
}

}  // namespace mcp
