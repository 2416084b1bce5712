/*
 * Keeps an OAuth access token for requests to an MCP endpoint and answers 401 and 403 refusals by
 * obtaining a new one. handleChallenge lets one answer run at a time. A 401 clears the stored
 * token, tries a refresh, and otherwise discovers protected-resource metadata, resolves
 * authorization-server metadata and asks the configured provider or runs the authorization-code or
 * client-credentials grant. A 403 with insufficient_scope does the same with a widened scope set,
 * capped per resource, operation and scopes. Metadata, the selected server, step-up counts,
 * registration state and the last issued lifetime are cached in members across calls.
 */
#include "mcp/base/authorization/oauth_authorizer.hpp"

#include "mcp/base/authorization/detail/url_text.hpp"
#include "mcp/base/authorization/detail/whitespace.hpp"
#include "mcp/base/authorization/oauth_authorization_error.hpp"
#include "platform/uuid.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <utility>

namespace mcp {

namespace {

using Kind = OAuthAuthorizationError::Kind;
using Scopes = std::set<std::string>;

// The stored text is compared exactly, so a difference in case or a trailing "/" counts as a
// different URL.
bool sameURL(const boost::urls::url& a, const boost::urls::url& b) { return a.buffer() == b.buffer(); }

// std::set keeps the scopes sorted, so {"write","read"} always joins as "read write", and step-up
// keys stay stable.
std::string joinedScopes(const Scopes& scopes) {
    std::string out;
    for (const auto& scope : scopes) {
        if (!out.empty()) out.push_back(' ');
        out += scope;
    }
    return out;
}

}  // namespace

// Each validating collaborator gets its own validator built from the same loopback setting, and
// the other collaborators use default implementations.
OAuthAuthorizer::OAuthAuthorizer(OAuthConfiguration configuration, std::shared_ptr<TokenStorage> tokenStorage,
                                 std::shared_ptr<const OAuthScopeSelecting> scopeSelector,
                                 std::shared_ptr<const OAuthWWWAuthenticateParsing> challengeParser,
                                 std::shared_ptr<const OAuthMetadataDiscovering> metadataDiscovery)
    : OAuthAuthorizer(configuration, std::move(tokenStorage), std::move(scopeSelector), std::move(challengeParser),
                      std::make_shared<OAuthURLValidator>(configuration.allowLoopbackHTTPAuthorizationServerEndpoints),
                      std::make_shared<OAuthDiscoveryClient>(
                          std::move(metadataDiscovery),
                          OAuthURLValidator(configuration.allowLoopbackHTTPAuthorizationServerEndpoints)),
                      std::make_shared<OAuthTokenEndpointClient>(
                          OAuthURLValidator(configuration.allowLoopbackHTTPAuthorizationServerEndpoints)),
                      std::make_shared<OAuthClientRegistrar>(
                          OAuthURLValidator(configuration.allowLoopbackHTTPAuthorizationServerEndpoints)),
                      std::make_shared<OAuthAuthorizationCodeFlow>()) {}

OAuthAuthorizer::OAuthAuthorizer(OAuthConfiguration configuration, std::shared_ptr<TokenStorage> tokenStorage,
                                 std::shared_ptr<const OAuthScopeSelecting> scopeSelector,
                                 std::shared_ptr<const OAuthWWWAuthenticateParsing> challengeParser,
                                 std::shared_ptr<const OAuthURLValidating> urlValidator,
                                 std::shared_ptr<const OAuthDiscoveryFetching> discoveryClient,
                                 std::shared_ptr<const OAuthTokenRequesting> tokenEndpointClient,
                                 std::shared_ptr<const OAuthClientRegistering> clientRegistrar,
                                 std::shared_ptr<const OAuthAuthorizationCodeFlowing> authCodeFlow)
    : configuration_(std::move(configuration)),
      tokenStorage_(std::move(tokenStorage)),
      scopeSelector_(std::move(scopeSelector)),
      challengeParser_(std::move(challengeParser)),
      urlValidator_(std::move(urlValidator)),
      discoveryClient_(std::move(discoveryClient)),
      tokenEndpointClient_(std::move(tokenEndpointClient)),
      clientRegistrar_(std::move(clientRegistrar)),
      authCodeFlow_(std::move(authCodeFlow)) {}

int OAuthAuthorizer::maxAuthorizationAttempts() const { return configuration_.retryPolicy.maxAuthorizationAttempts; }

void OAuthAuthorizer::validateEndpointSecurity(boost::urls::url_view endpoint) const {
    urlValidator_->validateHTTPSOrLoopback(endpoint, "MCP endpoint");
}

std::optional<std::string> OAuthAuthorizer::authorizationHeader(boost::urls::url_view) {
    auto token = tokenStorage_->load();
    if (!token) return std::nullopt;
    // A token bound to a different authorization server than the one now selected is removed from
    // storage, and no header is sent. The check applies only when both servers are known.
    if (token->authorizationServer && selectedAuthorizationServer_) {
        const auto a = normalizedAuthorizationServer(*token->authorizationServer);
        const auto b = normalizedAuthorizationServer(*selectedAuthorizationServer_);
        // Two servers that cannot be normalised (not http or https, or without an authority) count
        // as the same.
        const bool match = (!a && !b) || (a && b && a->buffer() == b->buffer());
        if (!match) {
            tokenStorage_->clear();
            return std::nullopt;
        }
    }
    // An expired token sends no header but stays in storage, so the 401 path can still read its
    // refresh token.
    if (token->isExpired(now(), expirySkewFor(*token))) return std::nullopt;
    return "Bearer " + token->value;
}

boost::asio::awaitable<bool> OAuthAuthorizer::handleChallenge(int statusCode, platform::http::Headers headers,
                                                              boost::urls::url endpoint,
                                                              std::optional<std::string> operationKey,
                                                              platform::http::Client& session) {
    // Calls that arrive while an answer is running share its result; their own status, headers and
    // operation key are not used. A finished task is not cleared, so the next refusal starts a new
    // one.
    if (challengeInFlight_ && !challengeInFlight_->isFinished()) {
        // Another refusal is being answered: its outcome serves this one too.
        auto running = *challengeInFlight_;
        bool result = co_await running.value();
        co_return result;
    }
    auto task = platform::spawn(session.executor(), handleChallengeOnce(statusCode, std::move(headers), std::move(endpoint),
                                                                        std::move(operationKey), session));
    // The task is stored before it is awaited, so calls that arrive during the wait find it.
    challengeInFlight_ = task;
    bool result = co_await task.value();
    co_return result;
}

boost::asio::awaitable<bool> OAuthAuthorizer::handleChallengeOnce(int statusCode, platform::http::Headers headers,
                                                                  boost::urls::url endpoint,
                                                                  std::optional<std::string> operationKey,
                                                                  platform::http::Client& session) {
    // An endpoint that is not https or loopback throws before any token is touched.
    validateEndpointSecurity(endpoint);
    const auto challenge = challengeParser_->parseBearer(headers);
    const std::optional<std::string> challengeScope = challenge ? challenge->scope() : std::nullopt;

    if (statusCode == 401) {
        auto stored = tokenStorage_->load();
        std::optional<std::string> refreshToken = stored ? stored->refreshToken : std::nullopt;
        // The stored token is cleared before the refresh is tried, whatever its outcome; the
        // refresh token is kept in a local.
        tokenStorage_->clear();
        if (refreshToken) {
            auto refreshed = co_await refreshAfterUnauthorized(*refreshToken, endpoint, challenge, session);
            // refreshed is empty when no token endpoint is usable or the server refused with a
            // 4xx; full acquisition follows then.
            if (refreshed) co_return *refreshed;
        }
        auto metadata = co_await discoverProtectedResourceMetadata(endpoint, challenge, session);
        auto requestedScopes = scopeSelector_->selectScopes(challengeScope, metadata.scopesSupported);
        // The same scopes go to the provider and to the grant.
        bool acquired = co_await acquireWithProvider(401, endpoint, metadata, challenge, requestedScopes, requestedScopes, session);
        co_return acquired;
    }

    // Any status other than 401 or 403 returns false without changes.
    if (statusCode != 403) co_return false;
    if (!challenge || challenge->parameters.empty()) co_return false;
    const auto error = challenge->error();
    // The error value is compared without regard to case.
    if (!error || platform::asciiLowercased(*error) != "insufficient_scope") co_return false;

    auto metadata = co_await discoverProtectedResourceMetadata(endpoint, challenge, session);
    Scopes scopes = scopeSelector_->selectScopes(challengeScope, metadata.scopesSupported).value_or(Scopes{});
    // The union with the stored token's scopes keeps the scopes already granted. A stored {"read"}
    // and a challenge asking for "write" give {"read","write"}.
    if (auto stored = tokenStorage_->load()) scopes.insert(stored->scopes.begin(), stored->scopes.end());

    const auto resourceKey = discoveryClient_->metadataDiscovery().canonicalResourceURI(endpoint);
    const std::string key = std::string(resourceKey.buffer()) + "|" + normalizedOperationKey(operationKey) + "|" +
                            joinedScopes(scopes);
    const int count = stepUpAttempts_.contains(key) ? stepUpAttempts_[key] : 0;
    if (count >= configuration_.retryPolicy.maxScopeUpgradeAttempts) co_return false;
    // The attempt is counted before it runs, so a failed attempt still uses up one of the allowed
    // tries.
    stepUpAttempts_[key] = count + 1;

    std::optional<Scopes> providerScopes;
    // Empty scopes give the provider no scope set, while the grant still receives the empty set.
    if (!scopes.empty()) providerScopes = scopes;
    bool acquired = co_await acquireWithProvider(403, endpoint, metadata, challenge, providerScopes, scopes, session);
    co_return acquired;
}

boost::asio::awaitable<std::optional<bool>> OAuthAuthorizer::refreshAfterUnauthorized(
    const std::string& refreshToken, boost::urls::url_view endpointView,
    const std::optional<OAuthBearerChallenge>& challenge, platform::http::Client& session) {
    // An owning copy is taken before the first suspension, so the rest of the coroutine does not
    // depend on the caller's buffer.
    const boost::urls::url endpoint(endpointView);
    auto metadata = co_await discoverProtectedResourceMetadata(endpoint, challenge, session);
    auto asMetadata = co_await resolveAuthorizationServerMetadata(metadata, session);
    const auto resource = canonicalResource(endpoint);
    const auto requestedScopes =
        scopeSelector_->selectScopes(challenge ? challenge->scope() : std::nullopt, metadata.scopesSupported);

    std::optional<boost::urls::url> tokenEndpoint;
    try {
        // With no usable token endpoint, the result is nothing, and the caller goes on to full
        // acquisition.
        tokenEndpoint = resolveTokenEndpoint(asMetadata);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    auto form = refreshForm(refreshToken, resource, requestedScopes);
    std::optional<OAuthTokenResponse> response;
    try {
        response = co_await tokenEndpointClient_->request(form, *tokenEndpoint, configuration_.authentication, session);
    } catch (const OAuthAuthorizationError& error) {
        // A refresh token the server no longer takes: obtain a new token instead.
        if (error.kind() != Kind::tokenRequestFailed || error.statusCode < 400 || error.statusCode > 499) throw;
    }
    // This point is reached without a response only after a 4xx refusal; other failures have
    // already propagated.
    if (!response) co_return std::nullopt;
    // When the server sends no new refresh token, the one just used is kept.
    storeTokenResponse(*response, requestedScopes, refreshToken);
    co_return true;
}

boost::asio::awaitable<bool> OAuthAuthorizer::acquireWithProvider(int statusCode, const boost::urls::url& endpoint,
                                                                  const OAuthProtectedResourceMetadata& metadata,
                                                                  const std::optional<OAuthBearerChallenge>& challenge,
                                                                  std::optional<Scopes> providerScopes,
                                                                  std::optional<Scopes> acquisitionScopes,
                                                                  platform::http::Client& session) {
    auto asMetadata = co_await resolveAuthorizationServerMetadata(metadata, session);
    OAuthConfiguration::AccessTokenProviderContext context;
    context.statusCode = statusCode;
    context.endpoint = endpoint;
    context.resource = canonicalResource(endpoint);
    const auto& overrides = configuration_.endpointOverrides;
    // The authorization server is chosen in this order: the configured override, then the server
    // already selected, then the first one the metadata lists.
    if (overrides.authorizationServerURL) {
        context.authorizationServer = overrides.authorizationServerURL;
    } else if (selectedAuthorizationServer_) {
        context.authorizationServer = selectedAuthorizationServer_;
    } else if (!metadata.authorizationServers.empty()) {
        context.authorizationServer = metadata.authorizationServers.front();
    }
    context.authorizationEndpoint = asMetadata.authorizationEndpoint;
    context.registrationEndpoint = asMetadata.registrationEndpoint;
    context.tokenEndpoint = overrides.tokenEndpoint ? overrides.tokenEndpoint : asMetadata.tokenEndpoint;
    context.challengedScope = challenge ? challenge->scope() : std::nullopt;
    context.scopesSupported = metadata.scopesSupported;
    context.requestedScopes = providerScopes;
    // The server is captured before the context is moved into the provider call, because it is
    // needed afterwards to bind the stored token.
    const auto server = context.authorizationServer;

    // The provider comes first; an empty string from it counts as no token.
    auto provided = co_await fetchAccessTokenFromProvider(std::move(context), session);
    if (provided) {
        storeExternalAccessToken(*provided, providerScopes, server);
        co_return true;
    }
    // Acquisition either stores a token or throws, so reaching the next line means success.
    co_await acquireToken(endpoint, metadata, std::move(acquisitionScopes), session);
    co_return true;
}

boost::asio::awaitable<OAuthProtectedResourceMetadata> OAuthAuthorizer::discoverProtectedResourceMetadata(
    boost::urls::url endpoint, std::optional<OAuthBearerChallenge> challenge, platform::http::Client& session) {
    const std::optional<boost::urls::url> challengeURL = challenge ? challenge->resourceMetadataURL() : std::nullopt;
    // Cached metadata is reused unless a challenge names a different metadata URL. In that case
    // every derived cache, including the selected server, is dropped, because the server list may
    // differ.
    if (protectedResourceMetadata_) {
        if (!challengeURL) co_return *protectedResourceMetadata_;
        if (cachedProtectedResourceMetadataURL_ && sameURL(*challengeURL, *cachedProtectedResourceMetadataURL_)) {
            co_return *protectedResourceMetadata_;
        }
        protectedResourceMetadata_.reset();
        authorizationServerMetadata_.reset();
        selectedAuthorizationServer_.reset();
        cachedProtectedResourceMetadataURL_.reset();
    }

    std::vector<boost::urls::url> candidates;
    const auto addUnique = [&](const boost::urls::url& url) {
        if (std::ranges::none_of(candidates, [&](const auto& c) { return sameURL(c, url); })) candidates.push_back(url);
    };
    // Candidates go in this order: the challenge's URL, then the configured URL, then the URLs
    // derived from the endpoint. Duplicates are removed by exact text.
    if (challengeURL) {
        urlValidator_->validateHTTPSOrLoopback(*challengeURL, "Protected resource metadata URL");
        // Only the challenge's URL is checked against private addresses; the configured one is
        // checked for scheme only.
        if (auto host = detail::lowercasedHost(*challengeURL); host && urlValidator_->isPrivateIPHost(*host)) {
            throw OAuthAuthorizationError::privateIPAddressBlocked("Protected resource metadata URL",
                                                                   std::string(challengeURL->buffer()));
        }
        candidates.push_back(*challengeURL);
    }
    if (const auto& configured = configuration_.endpointOverrides.protectedResourceMetadataURL) {
        // The configured URL is validated only when it is not already a candidate.
        if (std::ranges::none_of(candidates, [&](const auto& c) { return sameURL(c, *configured); })) {
            urlValidator_->validateHTTPSOrLoopback(*configured, "Configured protected resource metadata URL");
            candidates.push_back(*configured);
        }
    }
    const auto& discovery = discoveryClient_->metadataDiscovery();
    for (const auto& url : discovery.protectedResourceMetadataURLs(endpoint)) addUnique(url);

    std::optional<boost::urls::url> fallbackIssuer;
    try {
        // An insecure endpoint makes this throw, which leaves no fallback issuer rather than
        // failing discovery.
        fallbackIssuer = discovery.authorizationServerFallbackIssuer(endpoint);
    } catch (const OAuthAuthorizationError&) {
    }
    auto metadata = co_await discoveryClient_->fetchProtectedResourceMetadata(candidates, fallbackIssuer, session);
    // Validation runs before caching, so metadata that names a mismatched resource is never
    // cached.
    validateProtectedResource(metadata, endpoint);
    protectedResourceMetadata_ = metadata;
    cachedProtectedResourceMetadataURL_.reset();
    // The first candidate is recorded, which is the challenge's URL when there was one, so a later
    // challenge naming that same URL hits the cache.
    if (!candidates.empty()) cachedProtectedResourceMetadataURL_ = candidates.front();
    co_return metadata;
}

void OAuthAuthorizer::validateProtectedResource(const OAuthProtectedResourceMetadata& metadata,
                                                boost::urls::url_view endpoint) const {
    // An absent or blank resource is accepted as it is.
    if (!metadata.resource) return;
    const auto trimmed = detail::trimWhitespace(*metadata.resource);
    if (trimmed.empty()) return;
    const auto resourceURL = detail::urlFromText(trimmed);
    if (!resourceURL) {
        throw OAuthAuthorizationError::invalidResourceURI("Protected resource metadata contains an invalid resource URI: " +
                                                          std::string(trimmed));
    }
    const auto& discovery = discoveryClient_->metadataDiscovery();
    const auto canonicalEndpoint = discovery.canonicalResourceURI(endpoint);
    const auto canonicalResourceURL = discovery.canonicalResourceURI(*resourceURL);
    if (!discovery.protectedResourceMatches(canonicalResourceURL, canonicalEndpoint)) {
        throw OAuthAuthorizationError::protectedResourceMismatch(std::string(canonicalEndpoint.buffer()),
                                                                 std::string(canonicalResourceURL.buffer()));
    }
}

boost::asio::awaitable<OAuthAuthorizationServerMetadata> OAuthAuthorizer::resolveAuthorizationServerMetadata(
    OAuthProtectedResourceMetadata metadata, platform::http::Client& session) {
    // This cache lives until discoverProtectedResourceMetadata clears it.
    if (authorizationServerMetadata_) co_return *authorizationServerMetadata_;
    std::vector<boost::urls::url> candidates;
    if (const auto& configured = configuration_.endpointOverrides.authorizationServerURL) {
        urlValidator_->validateAuthorizationServer(*configured, "Authorization server issuer");
        candidates.push_back(*configured);
    } else if (selectedAuthorizationServer_) {
        candidates.push_back(*selectedAuthorizationServer_);
    } else {
        if (metadata.authorizationServers.empty()) throw OAuthAuthorizationError::plain(Kind::missingAuthorizationServer);
        candidates = metadata.authorizationServers;
    }
    auto resolution = co_await discoveryClient_->fetchAuthorizationServerMetadata(candidates, session);
    // The chosen server is remembered; stored tokens are bound to it and authorizationHeader
    // checks against it.
    selectedAuthorizationServer_ = resolution.server;
    authorizationServerMetadata_ = resolution.metadata;
    co_return resolution.metadata;
}

boost::urls::url OAuthAuthorizer::canonicalResource(boost::urls::url_view endpoint) const {
    const auto& discovery = discoveryClient_->metadataDiscovery();
    const auto derived = discovery.canonicalResourceURI(endpoint);
    std::optional<boost::urls::url> claimed;
    // A configured resource beats the one from metadata. A metadata resource that cannot be parsed
    // falls back to the derived one.
    if (configuration_.endpointOverrides.resource) {
        claimed = *configuration_.endpointOverrides.resource;
    } else if (protectedResourceMetadata_ && protectedResourceMetadata_->resource) {
        claimed = detail::urlFromText(*protectedResourceMetadata_->resource);
    }
    if (!claimed) return derived;
    auto canonicalClaimed = discovery.canonicalResourceURI(*claimed);
    // canonicalResourceURI throws when the claimed resource is insecure or carries a fragment.
    if (!discovery.protectedResourceMatches(canonicalClaimed, derived)) {
        throw OAuthAuthorizationError::protectedResourceMismatch(std::string(derived.buffer()),
                                                                 std::string(canonicalClaimed.buffer()));
    }
    return canonicalClaimed;
}

boost::asio::awaitable<std::optional<std::string>> OAuthAuthorizer::fetchAccessTokenFromProvider(
    OAuthConfiguration::AccessTokenProviderContext context, platform::http::Client& session) {
    if (!configuration_.accessTokenProvider) co_return std::nullopt;
    auto token = co_await configuration_.accessTokenProvider(std::move(context), session);
    // An empty string counts as no token, so the normal grant runs.
    if (token && token->empty()) co_return std::nullopt;
    co_return token;
}

void OAuthAuthorizer::storeExternalAccessToken(const std::string& token, const std::optional<Scopes>& requestedScopes,
                                               const std::optional<boost::urls::url>& authorizationServer) {
    OAuthAccessToken stored;
    stored.value = token;
    stored.tokenType = OAuthTokenType::bearer;
    stored.scopes = requestedScopes.value_or(Scopes{});
    stored.authorizationServer = authorizationServer;
    stored.clientID = configuredClientID();
    tokenStorage_->save(stored);
}

boost::asio::awaitable<void> OAuthAuthorizer::acquireToken(boost::urls::url endpoint, OAuthProtectedResourceMetadata metadata,
                                                           std::optional<Scopes> requestedScopes,
                                                           platform::http::Client& session) {
    auto asMetadata = co_await resolveAuthorizationServerMetadata(metadata, session);
    co_await maybeRegisterClient(asMetadata, session);
    const auto resource = canonicalResource(endpoint);
    if (configuration_.grantType == OAuthConfiguration::GrantType::authorizationCode) {
        co_await acquireTokenViaAuthorizationCode(resource, std::move(requestedScopes), std::move(asMetadata), session);
        co_return;
    }
    const auto tokenEndpoint = resolveTokenEndpoint(asMetadata);
    auto form = configuration_.additionalTokenRequestParameters;
    form["grant_type"] = "client_credentials";
    form["resource"] = std::string(resource.buffer());
    if (requestedScopes) {
        if (auto scope = scopeSelector_->serialize(*requestedScopes)) form["scope"] = *scope;
    }
    auto response = co_await tokenEndpointClient_->request(form, tokenEndpoint, configuration_.authentication, session);
    storeTokenResponse(response, requestedScopes);
}

boost::asio::awaitable<void> OAuthAuthorizer::maybeRegisterClient(OAuthAuthorizationServerMetadata asMetadata,
                                                                  platform::http::Client& session) {
    // Once a registered client secret has expired, the registration is forgotten and the client ID
    // is kept with no authentication, so the next call registers again.
    if (clientSecretExpiresAt_ && now() >= *clientSecretExpiresAt_) {
        clientSecretExpiresAt_.reset();
        clientRegistrationAttempted_ = false;
        configuration_.authentication = OAuthConfiguration::TokenEndpointAuthentication::none(configuration_.authentication.clientID());
    }
    // Registration is tried once per secret lifetime, and only when no token-endpoint
    // authentication is configured.
    if (clientRegistrationAttempted_ ||
        configuration_.authentication.method() != OAuthConfiguration::TokenEndpointAuthentication::Method::none) {
        co_return;
    }
    // The flag is set before the call, so a failed or empty registration is not retried.
    clientRegistrationAttempted_ = true;
    auto registration = co_await clientRegistrar_->register_(configuration_, std::move(asMetadata), session);
    if (!registration) co_return;
    configuration_.authentication = registration->updatedAuthentication;
    // A positive expiry is counted in seconds from Clock's epoch; values below 1 set no expiry
    // time.
    if (const auto expiresAt = registration->response.clientSecretExpiresAt; expiresAt && *expiresAt >= 1) {
        clientSecretExpiresAt_ = detail::addClampedSeconds(Clock::time_point{}, static_cast<double>(*expiresAt));
    }
}

boost::asio::awaitable<void> OAuthAuthorizer::acquireTokenViaAuthorizationCode(boost::urls::url resource,
                                                                               std::optional<Scopes> requestedScopes,
                                                                               OAuthAuthorizationServerMetadata asMetadata,
                                                                               platform::http::Client& session) {
    if (!asMetadata.authorizationEndpoint) throw OAuthAuthorizationError::plain(Kind::tokenEndpointMissing);
    const auto authorizationEndpoint = *asMetadata.authorizationEndpoint;
    checkAuthorizationServerURL(authorizationEndpoint, "Authorization endpoint", true);
    urlValidator_->validateRedirectURI(configuration_.authorizationRedirectURI);
    // The PKCE and redirect checks run before any request is sent.
    PKCE::checkSupport(asMetadata);
    const auto verifier = PKCE::makeVerifier(64);
    const auto challenge = PKCE::makeChallenge(verifier);
    // A fresh state for each attempt; extractCode rejects a redirect that does not carry it back.
    const auto state = platform::makeUUIDString();
    const auto redirectURI = configuration_.authorizationRedirectURI;
    auto url = authCodeFlow_->buildURL(authorizationEndpoint, resource, redirectURI, configuration_.authentication.clientID(),
                                       challenge, requestedScopes, state, *scopeSelector_);
    auto code = co_await authCodeFlow_->perform(std::move(url), redirectURI, state, configuration_.authorizationDelegate,
                                                session);
    // The token endpoint is resolved only after the code is obtained, so a failure here comes
    // after the user has authorized.
    const auto tokenEndpoint = resolveTokenEndpoint(asMetadata);
    auto form = configuration_.additionalTokenRequestParameters;
    form["grant_type"] = "authorization_code";
    form["code"] = code;
    form["code_verifier"] = verifier;
    form["redirect_uri"] = std::string(redirectURI.buffer());
    form["resource"] = std::string(resource.buffer());
    if (requestedScopes) {
        if (auto scope = scopeSelector_->serialize(*requestedScopes)) form["scope"] = *scope;
    }
    auto response = co_await tokenEndpointClient_->request(form, tokenEndpoint, configuration_.authentication, session);
    storeTokenResponse(response, requestedScopes);
}

// A configured endpoint skips the private-address step, while one from metadata goes through it.
boost::urls::url OAuthAuthorizer::resolveTokenEndpoint(const OAuthAuthorizationServerMetadata& asMetadata) const {
    if (const auto& configured = configuration_.endpointOverrides.tokenEndpoint) {
        checkAuthorizationServerURL(*configured, "Configured token endpoint", false);
        return *configured;
    }
    if (!asMetadata.tokenEndpoint) throw OAuthAuthorizationError::plain(Kind::tokenEndpointMissing);
    checkAuthorizationServerURL(*asMetadata.tokenEndpoint, "Token endpoint", true);
    return *asMetadata.tokenEndpoint;
}

void OAuthAuthorizer::storeTokenResponse(const OAuthTokenResponse& response, const std::optional<Scopes>& requestedScopes,
                                         const std::optional<std::string>& previousRefreshToken) {
    OAuthAccessToken token;
    token.value = response.accessToken;
    token.tokenType = OAuthTokenType::bearer;
    // The server's scope string wins over the requested scopes; with neither, the token has no
    // scopes.
    if (response.scope) {
        token.scopes = scopeSelector_->parseScopeString(*response.scope);
    } else if (requestedScopes) {
        token.scopes = *requestedScopes;
    }
    // The expiry is now plus expires_in, clamped by addClampedSeconds.
    if (response.expiresIn) token.expiresAt = detail::addClampedSeconds(now(), static_cast<double>(*response.expiresIn));
    token.authorizationServer = selectedAuthorizationServer_;
    // A server that does not rotate refresh tokens sends none with a refresh: the one we hold
    // stays good, and dropping it would force a new authorization at the next expiry.
    token.refreshToken = response.refreshToken ? response.refreshToken : previousRefreshToken;
    token.clientID = configuredClientID();
    tokenStorage_->save(token);
    // The lifetime is recorded only for this token's value and is cleared when the server gives
    // none.
    issuedLifetime_.reset();
    if (response.expiresIn) issuedLifetime_ = IssuedLifetime{token.value, static_cast<double>(*response.expiresIn)};
}

double OAuthAuthorizer::expirySkewFor(const OAuthAccessToken& token) const {
    constexpr double skew = OAuthTokenExpirySkew::defaultSeconds;
    // Tokens other than the last one issued here, such as provider tokens, get the default skew s.
    // For the issued one, a lifetime of 1.5s gives 0.5s, one of 2s or more gives s, and one of s
    // or less gives 0.
    if (!issuedLifetime_ || issuedLifetime_->token != token.value) return skew;
    // A token that lives no longer than the skew would count as expired from the start and be
    // replaced before every request; it serves at least as long as the skew, or its whole life.
    return std::clamp(issuedLifetime_->seconds - skew, 0.0, skew);
}

boost::asio::awaitable<void> OAuthAuthorizer::prepareAuthorization(boost::urls::url endpoint, platform::http::Client& session) {
    const double window = configuration_.proactiveRefreshWindowSeconds;
    // A window of zero, below zero or NaN turns early renewal off.
    if (!(window > 0)) co_return;
    const auto token = tokenStorage_->load();
    if (!token || !token->expiresAt) co_return;
    // The token is renewed only when it expires within the window. With a window of 300 s, expiry
    // in 120 s renews, and expiry in 600 s does not.
    if (detail::addClampedSeconds(now(), window) < *token->expiresAt) co_return;
    if (!token->refreshToken) co_return;
    // Only authorization-server metadata that is already cached is used; no discovery runs here.
    if (!authorizationServerMetadata_ || !authorizationServerMetadata_->tokenEndpoint) co_return;

    std::optional<std::map<std::string, std::string>> form;
    std::optional<boost::urls::url> tokenEndpoint;
    std::optional<Scopes> scopes;
    // Empty scopes send no scope parameter.
    if (!token->scopes.empty()) scopes = token->scopes;
    try {
        const auto resource = canonicalResource(endpoint);
        tokenEndpoint = resolveTokenEndpoint(*authorizationServerMetadata_);
        form = refreshForm(*token->refreshToken, resource, scopes);
    } catch (const std::exception&) {
        co_return;
    }
    std::optional<OAuthTokenResponse> response;
    try {
        response = co_await tokenEndpointClient_->request(*form, *tokenEndpoint, configuration_.authentication, session);
    } catch (const std::exception&) {
        // Ahead-of-time renewal is best effort: the request goes out with what is stored.
    }
    // The current refresh token is kept if the server does not send a new one.
    if (response) storeTokenResponse(*response, scopes, token->refreshToken);
}

std::optional<boost::urls::url> OAuthAuthorizer::normalizedAuthorizationServer(boost::urls::url_view url) {
    const auto scheme = detail::lowercasedScheme(url);
    // Only http or https URLs with an authority normalise; anything else gives nothing.
    if (!scheme || !url.has_authority() || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    boost::urls::url out(url);
    detail::lowercaseSchemeAndHost(out);
    out.remove_query();
    out.remove_fragment();
    if (out.path() == "/") out.set_path("");
    return out;
}

std::string OAuthAuthorizer::normalizedOperationKey(const std::optional<std::string>& key) {
    // Missing and blank operation keys share one step-up counter.
    if (!key) return "<unknown>";
    const auto trimmed = detail::trimWhitespace(*key);
    if (trimmed.empty()) return "<unknown>";
    return std::string(trimmed);
}

void OAuthAuthorizer::checkAuthorizationServerURL(boost::urls::url_view url, std::string_view context,
                                                  bool privateAddressStep) const {
    urlValidator_->validateAuthorizationServer(url, context);
    if (!privateAddressStep) return;
    // The private-address check runs only when privateAddressStep is set.
    if (auto host = detail::lowercasedHost(url); host && urlValidator_->isPrivateIPHost(*host)) {
        throw OAuthAuthorizationError::privateIPAddressBlocked(std::string(context), std::string(url.buffer()));
    }
}

std::map<std::string, std::string> OAuthAuthorizer::refreshForm(const std::string& refreshToken,
                                                                boost::urls::url_view resource,
                                                                const std::optional<Scopes>& scopes) const {
    // Extra parameters go in first, so the grant fields below overwrite any with the same name.
    auto form = configuration_.additionalTokenRequestParameters;
    form["grant_type"] = "refresh_token";
    form["refresh_token"] = refreshToken;
    form["resource"] = std::string(resource.buffer());
    if (scopes) {
        if (auto scope = scopeSelector_->serialize(*scopes)) form["scope"] = *scope;
    }
    return form;
}

std::optional<std::string> OAuthAuthorizer::configuredClientID() const {
    const auto& clientID = configuration_.authentication.clientID();
    // An empty client ID is stored with tokens as no client ID.
    if (clientID.empty()) return std::nullopt;
    return clientID;
}

}  // namespace mcp
