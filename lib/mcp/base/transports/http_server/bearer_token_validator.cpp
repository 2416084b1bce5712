/*
 * Decides whether a request carries an acceptable Bearer token and, when it does not, builds the
 * refusal. `validate` first asks `requiresAuthentication` whether to check at all, then reads and
 * parses the "Authorization" header, hands the token to the `tokenValidator` callback, and
 * re-checks a token that callback accepts for expiry and audience. Each outcome maps to a status:
 * 400 for a header or request that cannot be read, 401 for a missing or rejected token, 403 for
 * too little scope. The 401 and 403 answers carry a "WWW-Authenticate" challenge naming the
 * resource metadata URL and, when known, the scopes and the error.
 */
#include "mcp/base/transports/http_server/bearer_token_validator.hpp"

#include <variant>

#include "mcp/base/authorization/default_oauth_metadata_discovery.hpp"
#include "mcp/base/authorization/detail/url_text.hpp"
#include "mcp/base/transports/http_server/detail/refusal.hpp"
#include "mcp/base/transports/http_server/detail/unicode_text.hpp"
#include "mcp/base/transports/http_server/http_header_name.hpp"
#include "platform/text.hpp"

namespace mcp {

namespace {

/// A parsed "Authorization" value: the token, or the reason it has none.
struct ParsedAuthorization {
    // Left empty whenever `failure` is set, so callers look at `failure` first.
    std::string token;
    std::optional<std::string> failure;
};

// Trims the value, splits off the scheme at the first white space, then trims the rest, so "
// bearer   abc  " yields "abc". The scheme matches in any letter case. "Bearer" alone has no white
// space and fails as a form error, and "Bearer a b" fails on the inner space.
ParsedAuthorization parseAuthorization(std::string_view header) {
    const auto value = detail::trimmingWhiteSpace(header);
    if (value.empty()) return {{}, "Authorization header is empty"};

    // After the trim the value neither starts nor ends with white space, so one split at its first
    // white space gives two non-empty pieces or one.
    const auto split = detail::findWhiteSpace(value);
    if (split == std::string_view::npos) return {{}, "Authorization header must be in the form: Bearer <token>"};
    const auto scheme = value.substr(0, split);
    // skipWhiteSpace steps over the whole run after the split, so several spaces or tabs between
    // scheme and token are allowed.
    const auto rest = value.substr(detail::skipWhiteSpace(value, split));

    if (!platform::equalsIgnoringCase(scheme, "Bearer")) return {{}, "Authorization scheme must be Bearer"};

    const auto token = detail::trimmingWhiteSpace(rest);
    if (token.empty()) return {{}, "Bearer token is empty"};
    if (detail::findWhiteSpace(token) != std::string_view::npos) return {{}, "Bearer token must not contain whitespace"};
    return {std::string(token), std::nullopt};
}

/// A challenge parameter value: backslashes doubled, then quotes escaped.
std::string escaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        // Example: the value a"b\c becomes a\"b\\c, so the quotes around the parameter value stay
        // balanced.
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

void appendParameter(std::string& challenge, std::string_view name, std::string_view value) {
    // The challenge starts as exactly "Bearer ", so the first parameter goes in without a comma
    // and each later one after ", ", as in: Bearer resource_metadata="...", error="invalid_token".
    if (challenge.size() > std::string_view("Bearer ").size()) challenge.append(", ");
    challenge.append(name).append("=\"").append(escaped(value)).append("\"");
}

/// The scopes parted by spaces; a std::set is ordered, so they come out sorted.
std::string joinedScopes(const std::set<std::string>& scope) {
    std::string scopes;
    for (const auto& each : scope) {
        if (!scopes.empty()) scopes.push_back(' ');
        scopes.append(each);
    }
    return scopes;
}

/// The "WWW-Authenticate" value of a refusal.
std::string bearerChallenge(std::string_view resourceMetadata, const std::optional<std::set<std::string>>& scope,
                            std::optional<std::string_view> error, const std::optional<std::string>& description) {
    std::string challenge = "Bearer ";
    appendParameter(challenge, "resource_metadata", resourceMetadata);
    // An empty scope set adds no scope parameter, the same as having no scope.
    if (scope && !scope->empty()) appendParameter(challenge, "scope", joinedScopes(*scope));
    if (error) appendParameter(challenge, "error", *error);
    if (description && !description->empty()) appendParameter(challenge, "error_description", *description);
    return challenge;
}

/// Why a token that its validator took is refused all the same (expired, or meant for another
/// resource); nothing when it stands.
std::optional<std::string> objectionToValidToken(const BearerTokenValidator& validator, const BearerTokenInfo& info) {
    // A token that expires exactly at the clock's current time already counts as expired.
    if (info.expiresAt && *info.expiresAt <= validator.clock()) return "Token has expired";
    // With no audience claim there is no audience check.
    if (!info.audience) return std::nullopt;
    // One shared default discovery object serves every validator that sets no `metadataDiscovery`
    // of its own.
    static const DefaultOAuthMetadataDiscovery defaultDiscovery;
    const OAuthMetadataDiscovering& discovery = validator.metadataDiscovery ? *validator.metadataDiscovery : defaultDiscovery;
    // One entry that matches the resource identifier is enough. Entries that do not parse as URLs
    // are passed over.
    for (const auto& entry : *info.audience) {
        auto url = detail::urlFromText(entry);
        if (url && discovery.protectedResourceMatches(*url, validator.resourceIdentifier)) return std::nullopt;
    }
    return "Token audience mismatch";
}

}  // namespace

std::optional<HTTPResponse> BearerTokenValidator::validate(const HTTPRequest& request,
                                                           const HTTPValidationContext& context) const {
    // A lambda, so the scope provider runs only on the refusal paths that need it and never when
    // the token passes.
    const auto providedScope = [&]() -> std::optional<std::set<std::string>> {
        if (!challengeScopeProvider) return std::nullopt;
        return challengeScopeProvider(request, context);
    };
    const auto challenged = [&](int status, std::string text, const std::optional<std::set<std::string>>& scope,
                                std::optional<std::string_view> error, const std::optional<std::string>& description) {
        auto challenge = bearerChallenge(resourceMetadataURL.buffer(), scope, error, description);
        return detail::refusal(status, std::move(text), context,
                               {{std::string(HTTPHeaderName::wwwAuthenticate), std::move(challenge)}});
    };

    // With no `requiresAuthentication` callback every request is checked. When the callback
    // answers false, the request passes untouched.
    if (requiresAuthentication && !requiresAuthentication(request, context)) return std::nullopt;

    const auto header = request.headerView(HTTPHeaderName::authorization);
    // A missing header gets a challenge with no error parameter.
    if (!header) return challenged(401, "Unauthorized", providedScope(), std::nullopt, std::nullopt);

    auto parsed = parseAuthorization(*header);
    // An unreadable header gets a plain 400 with no challenge, and the token validator is never
    // called.
    if (parsed.failure) return detail::refusal(400, "Bad Request: " + *parsed.failure, context);

    const auto result = tokenValidator(parsed.token, request, context);
    if (const auto* valid = std::get_if<BearerTokenValidationResult::Valid>(&result.value)) {
        // A token the callback accepts can still be refused for expiry or audience; it is then
        // answered as invalid_token, with the objection as the description.
        auto objection = objectionToValidToken(*this, valid->info);
        if (!objection) return std::nullopt;
        return challenged(401, "Unauthorized", providedScope(), "invalid_token", objection);
    }
    if (const auto* scope = std::get_if<BearerTokenValidationResult::InsufficientScope>(&result.value)) {
        // Here the challenge names the scopes the result requires instead of asking the provider.
        return challenged(403, "Forbidden: Insufficient scope", scope->requiredScopes, "insufficient_scope",
                          scope->errorDescription);
    }
    if (const auto* invalid = std::get_if<BearerTokenValidationResult::InvalidToken>(&result.value)) {
        return challenged(401, "Unauthorized", providedScope(), "invalid_token", invalid->errorDescription);
    }
    // Any other result is a MalformedRequest, answered with 400 and no challenge. Without a
    // description its text reads "Malformed authorization request".
    const auto& malformed = std::get<BearerTokenValidationResult::MalformedRequest>(result.value);
    return detail::refusal(400, "Bad Request: " + malformed.errorDescription.value_or("Malformed authorization request"),
                           context);
}

}  // namespace mcp
