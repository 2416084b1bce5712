/*
 * Tests OAuthAuthorizer with fakes for metadata discovery, the token endpoint, client registration
 * and the authorization-code flow. Fixture wires these fakes and the configuration into an
 * authorizer and runs handleChallenge or prepareAuthorization to completion on its io_context. The
 * fakes record what they were asked (candidate URLs, token forms, registration calls,
 * authorization URLs), so each test can check which requests a challenge caused and what ended up
 * in InMemoryTokenStorage. Covered are header selection by freshness and server,
 * refresh-then-acquire on 401, the access token provider, bounded scope step-up on 403, endpoint
 * and metadata validation, shared concurrent acquisition, proactive refresh, dynamic registration
 * and PKCE.
 */
#include "mcp/base/authorization/oauth_authorizer.hpp"

#include "mcp/base/authorization/oauth_authorization_error.hpp"
#include "support/run_async.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace mcp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Kind = OAuthAuthorizationError::Kind;
using Form = std::map<std::string, std::string>;
using Scopes = std::set<std::string>;
using Authentication = OAuthConfiguration::TokenEndpointAuthentication;

// The protected resource every challenge names. It is https, so it passes the insecure-endpoint
// check that a non-loopback http endpoint fails.
const boost::urls::url kEndpoint("https://api.example/mcp");

/// Discovery that answers from fixed documents and counts its fetches.
class FakeDiscovery final : public OAuthDiscoveryFetching {
public:
    // Names one authorization server and the scope "read". DiscoveryCachesAndChecksWhatItFinds
    // edits resource and authorizationServers to provoke validation errors.
    OAuthProtectedResourceMetadata document{
        "https://api.example/mcp", {boost::urls::url("https://as.example")}, std::vector<std::string>{"read"}};
    // Declares S256 as the only code challenge method, which the authorization-code test relies
    // on.
    OAuthAuthorizationServerMetadata server = [] {
        OAuthAuthorizationServerMetadata m;
        m.issuer = boost::urls::url("https://as.example");
        m.authorizationEndpoint = boost::urls::url("https://as.example/authorize");
        m.tokenEndpoint = boost::urls::url("https://as.example/token");
        m.codeChallengeMethodsSupported = std::vector<std::string>{"S256"};
        return m;
    }();
    // One entry per protected-resource fetch, holding that fetch's candidate URLs in order; its
    // size counts fetches when caching is checked.
    mutable std::vector<std::vector<std::string>> protectedCandidates;
    mutable int serverFetches = 0;

    // Returns the current document whatever the candidates, so only the authorizer's checks decide
    // whether it is accepted.
    asio::awaitable<OAuthProtectedResourceMetadata> fetchProtectedResourceMetadata(
        std::vector<boost::urls::url> candidates, std::optional<boost::urls::url>, platform::http::Client&) const override {
        std::vector<std::string> texts;
        for (const auto& c : candidates) texts.emplace_back(c.buffer());
        protectedCandidates.push_back(texts);
        co_return document;
    }
    asio::awaitable<OAuthAuthorizationServerResolution> fetchAuthorizationServerMetadata(
        std::vector<boost::urls::url> candidates, platform::http::Client&) const override {
        ++serverFetches;
        // Resolves to the first candidate, which becomes the authorizer's selected server.
        co_return OAuthAuthorizationServerResolution{candidates.front(), server};
    }
    // Uses the real default rules, so the candidate URLs recorded above are the ones the real code
    // builds.
    const OAuthMetadataDiscovering& metadataDiscovery() const override { return rules; }

    DefaultOAuthMetadataDiscovery rules;
};

/// A token endpoint that records each form and answers from a queue of replies.
class FakeTokenEndpoint final : public OAuthTokenRequesting {
public:
    // Every form sent, in order, each including the client ID the fake adds.
    mutable std::vector<Form> forms;
    // Replies are consumed front first, one per request. An empty queue throws runtime_error, so a
    // test that queues too few replies fails on any extra request.
    mutable std::deque<std::function<OAuthTokenResponse()>> replies;

    void reply(OAuthTokenResponse response) {
        replies.push_back([response] { return response; });
    }
    void refuse(int status) {
        // The throw happens when this reply's turn comes, so a status can be refused on, say, the
        // refresh attempt while a later reply serves the fallback grant.
        replies.push_back([status]() -> OAuthTokenResponse { throw OAuthAuthorizationError::tokenRequestFailed(status, "x"); });
    }

    asio::awaitable<OAuthTokenResponse> request(Form& parameters, boost::urls::url, Authentication authentication,
                                                platform::http::Client&) const override {
        // Wait a turn, as a real request does, so overlapping callers meet.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        // Records the client ID under a key no real form uses, so tests can see which client,
        // configured or registered, made each request.
        parameters["auth:client_id"] = authentication.clientID();
        forms.push_back(parameters);
        if (replies.empty()) throw std::runtime_error("unexpected token request");
        auto next = std::move(replies.front());
        replies.pop_front();
        co_return next();
    }
};

// Registers only when the configured authentication method is none and returns the client ID
// "registered-N", with N the number of calls so far, plus the configured secretExpiresAt. Any
// other method gets nullopt.
class FakeRegistrar final : public OAuthClientRegistering {
public:
    mutable int calls = 0;
    std::optional<std::int64_t> secretExpiresAt;

    asio::awaitable<std::optional<OAuthClientRegistration>> register_(OAuthConfiguration configuration,
                                                                      OAuthAuthorizationServerMetadata,
                                                                      platform::http::Client&) const override {
        ++calls;
        if (configuration.authentication.method() != Authentication::Method::none) co_return std::nullopt;
        OAuthClientRegistrationResponse response{"registered-" + std::to_string(calls), std::nullopt, std::nullopt,
                                                 secretExpiresAt};
        co_return OAuthClientRegistration{response, Authentication::none(response.clientID)};
    }
};

// Builds the authorization URL with the real OAuthAuthorizationCodeFlow, records it, and returns
// the fixed code "the-code" in place of any user step.
class FakeCodeFlow final : public OAuthAuthorizationCodeFlowing {
public:
    mutable std::vector<std::string> urls;
    boost::urls::url buildURL(boost::urls::url_view endpoint, boost::urls::url_view resource, boost::urls::url_view redirect,
                              const std::string& clientID, const std::string& challenge,
                              const std::optional<Scopes>& scopes, const std::string& state,
                              const OAuthScopeSelecting& serializer) const override {
        return OAuthAuthorizationCodeFlow().buildURL(endpoint, resource, redirect, clientID, challenge, scopes, state, serializer);
    }
    asio::awaitable<std::string> perform(boost::urls::url url, boost::urls::url, std::string, std::shared_ptr<OAuthAuthorizationDelegate>,
                                         platform::http::Client&) const override {
        urls.emplace_back(url.buffer());
        co_return "the-code";
    }
};

// Wraps parameters in a Bearer WWW-Authenticate header; bearer("") yields a Bearer challenge with
// no parameters.
platform::http::Headers bearer(const std::string& parameters) { return {{"WWW-Authenticate", "Bearer " + parameters}}; }

// Builds a Bearer token response from, in order, access token, expires_in, scope and refresh
// token; refresh, scope and expires_in default to absent.
OAuthTokenResponse tokenReply(std::string token, std::optional<std::string> refresh = std::nullopt,
                              std::optional<std::string> scope = std::nullopt, std::optional<std::int64_t> expiresIn = std::nullopt) {
    return {std::move(token), "Bearer", expiresIn, std::move(scope), std::move(refresh)};
}

// The default configuration uses the client credentials grant with client_secret_post for
// "client". Tests edit configuration before calling make(), which builds the authorizer from it.
struct Fixture {
    asio::io_context io;
    platform::http::Client session{io.get_executor()};
    std::shared_ptr<InMemoryTokenStorage> storage = std::make_shared<InMemoryTokenStorage>();
    std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
    std::shared_ptr<FakeTokenEndpoint> tokens = std::make_shared<FakeTokenEndpoint>();
    std::shared_ptr<FakeRegistrar> registrar = std::make_shared<FakeRegistrar>();
    std::shared_ptr<FakeCodeFlow> codeFlow = std::make_shared<FakeCodeFlow>();
    OAuthConfiguration configuration{OAuthConfiguration::GrantType::clientCredentials,
                                     Authentication::clientSecretPost("client", "secret")};
    std::unique_ptr<OAuthAuthorizer> authorizer;

    OAuthAuthorizer& make() {
        authorizer = std::make_unique<OAuthAuthorizer>(
            configuration, storage, std::make_shared<DefaultOAuthScopeSelector>(),
            std::make_shared<DefaultOAuthWWWAuthenticateParser>(), std::make_shared<OAuthURLValidator>(false), discovery,
            tokens, registrar, codeFlow);
        return *authorizer;
    }

    // Runs handleChallenge to completion on io and returns its result. Exceptions from the
    // authorizer reach the caller, which some tests catch.
    bool challenge(int status, platform::http::Headers headers, std::optional<std::string> operation = "tools/call",
                   boost::urls::url endpoint = kEndpoint) {
        return testing_support::runAsync(io, [&]() -> asio::awaitable<bool> {
            bool result = co_await authorizer->handleChallenge(status, headers, endpoint, operation, session);
            co_return result;
        });
    }

    // Runs prepareAuthorization, the path that can refresh a stored token ahead of any challenge.
    void prepare() {
        testing_support::runAsync(io, [&]() -> asio::awaitable<void> {
            co_await authorizer->prepareAuthorization(kEndpoint, session);
        });
    }
};

// A stored token gives a header only while more than the skew remains before its expiry: 29 s out
// is refused, 31 s out is used, and a token without expiry always counts. Once a server is
// selected, a stored token naming another server is refused and dropped from storage. Differences
// in case, a trailing slash, a query or a fragment still match.
TEST(OAuthAuthorizerTest, HeaderComesFromAFreshTokenOfTheServerInUse) {
    Fixture f;
    auto& authorizer = f.make();
    EXPECT_FALSE(authorizer.authorizationHeader(kEndpoint));
    // Stored token fields here are value, type, expiry, scopes, authorization server, refresh
    // token and client ID.
    f.storage->save({"forever", "Bearer", std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(authorizer.authorizationHeader(kEndpoint), "Bearer forever");
    f.storage->save({"soon", "Bearer", std::chrono::system_clock::now() + 29s, {}, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_FALSE(authorizer.authorizationHeader(kEndpoint));
    // A token refused only for freshness stays stored.
    EXPECT_TRUE(f.storage->load());
    f.storage->save({"later", "Bearer", std::chrono::system_clock::now() + 31s, {}, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(authorizer.authorizationHeader(kEndpoint), "Bearer later");

    // Select https://as.example through a challenge.
    f.tokens->reply(tokenReply("t1"));
    // Any 401 Bearer challenge runs discovery, which selects the fake's server, and a client
    // credentials request that stores "t1".
    ASSERT_TRUE(f.challenge(401, bearer("")));
    ASSERT_EQ(authorizer.selectedAuthorizationServer()->buffer(), "https://as.example");
    struct Case {
        const char* server;
        bool matches;
    };
    for (const auto& c : std::vector<Case>{{"HTTPS://AS.EXAMPLE/", true},
                                           {"https://as.example?x=1#f", true},
                                           {"https://as.example/other", false},
                                           {"https://as.example:444", false}}) {
        SCOPED_TRACE(c.server);
        // The loader is asked after the header, so a refused token has already been removed when
        // load() is checked.
        f.storage->save({"v", "Bearer", std::nullopt, {}, boost::urls::url(c.server), std::nullopt, std::nullopt});
        EXPECT_EQ(authorizer.authorizationHeader(kEndpoint).has_value(), c.matches);
        EXPECT_EQ(f.storage->load().has_value(), c.matches);
    }
}

// The skew used is lifetime minus 30 s, clamped to between 0 and 30 s. A 45 s token gets a 15 s
// skew and is used until 30 s in. A 10 s or 30 s token gets none and is used until it expires. A
// 3600 s token is used until 3570 s, and a 0 s token never.
TEST(OAuthAuthorizerTest, AShortLivedTokenIsUsedWhileItIsValid) {
    // The 30-second skew never takes more of a token than what it has past its first 30 seconds.
    struct Case {
        std::int64_t lifetime;
        double secondsLater;
        bool used;
    };
    constexpr Case kCases[] = {
        {30, 0, true},    {30, 29.9, true},  {30, 30, false}, {10, 9.9, true},     {10, 10, false},
        {45, 29.9, true}, {45, 30, false},   {0, 0, false},   {3600, 3569, true},  {3600, 3570, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.lifetime) + " s, " + std::to_string(c.secondsLater) + " s later");
        Fixture f;
        auto& authorizer = f.make();
        const auto start = std::chrono::system_clock::now();
        // Pins the injectable clock so the stored expiry is exactly start plus the lifetime.
        authorizer.now = [&] { return start; };
        f.tokens->reply(tokenReply("short", std::nullopt, std::nullopt, c.lifetime));
        ASSERT_TRUE(f.challenge(401, bearer("")));
        // Moves the clock forward by a fractional number of seconds for the check below.
        authorizer.now = [&] {
            return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               std::chrono::duration<double>(c.secondsLater));
        };
        EXPECT_EQ(authorizer.authorizationHeader(kEndpoint).has_value(), c.used);
        // The same value stored from elsewhere has no known lifetime: the whole skew applies.
        auto stored = *f.storage->load();
        stored.value = "other";
        f.storage->save(stored);
        // Uses the full 30 s skew: the header exists only if more than 30 s remain. For example, a
        // 30 s lifetime checked 0 s later leaves exactly 30 s, which is refused.
        EXPECT_EQ(authorizer.authorizationHeader(kEndpoint).has_value(),
                  std::chrono::duration<double>(*stored.expiresAt - authorizer.now()).count() > 30);
    }
}

// On 401 a stored refresh token is tried first. A 400 refusal drops the stored token and falls
// back to the client credentials grant, while a 500 refusal is rethrown as tokenRequestFailed.
// Without a refresh token the client credentials grant is used directly.
TEST(OAuthAuthorizerTest, UnauthorizedRefreshesThenAcquires) {
    struct Case {
        const char* name;
        std::optional<std::string> storedRefresh;
        std::vector<std::function<void(FakeTokenEndpoint&)>> replies;
        std::vector<std::string> grants;
        std::optional<Kind> failure;
    };
    const auto ok = [](FakeTokenEndpoint& t) { t.reply(tokenReply("new", "r2")); };
    const auto refused = [](int status) { return [status](FakeTokenEndpoint& t) { t.refuse(status); }; };
    const std::vector<Case> cases = {
        {"RefreshWorks", "r1", {ok}, {"refresh_token"}, std::nullopt},
        {"RefreshRefusedWith400", "r1", {refused(400), ok}, {"refresh_token", "client_credentials"}, std::nullopt},
        {"RefreshRefusedWith500", "r1", {refused(500)}, {"refresh_token"}, Kind::tokenRequestFailed},
        {"NoRefreshToken", std::nullopt, {ok}, {"client_credentials"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto& authorizer = f.make();
        f.storage->save({"old", "Bearer", std::nullopt, {"read"}, std::nullopt, c.storedRefresh, "client"});
        // Replies must be queued before the challenge, as the fake throws on an empty queue.
        for (const auto& reply : c.replies) reply(*f.tokens);
        try {
            EXPECT_TRUE(f.challenge(401, bearer(R"(scope="read write")")));
            // Reaching here means success, which only the cases with no expected failure allow.
            EXPECT_FALSE(c.failure);
            EXPECT_EQ(authorizer.authorizationHeader(kEndpoint), "Bearer new");
        } catch (const OAuthAuthorizationError& error) {
            EXPECT_EQ(error.kind(), c.failure);
            // The refused token was forgotten before anything was asked.
            EXPECT_FALSE(f.storage->load());
        }
        std::vector<std::string> grants;
        for (const auto& form : f.tokens->forms) grants.push_back(form.at("grant_type"));
        EXPECT_EQ(grants, c.grants);
        const auto& first = f.tokens->forms.front();
        // The first form names the protected resource and the scope taken from the challenge,
        // whichever grant it uses.
        EXPECT_EQ(first.at("resource"), "https://api.example/mcp");
        EXPECT_EQ(first.at("scope"), "read write");
        if (c.storedRefresh) {
            EXPECT_EQ(first.at("refresh_token"), *c.storedRefresh);
        }
    }
}

// The provider is asked once per challenge, with its status, resource, server, token endpoint and
// scopes. A non-empty string becomes the token with no token request, and an empty string lets
// normal acquisition go ahead. Either way the stored token has no expiry and the configured client
// ID.
TEST(OAuthAuthorizerTest, TheAccessTokenProviderComesBeforeAcquisition) {
    for (const std::string provided : {"external", ""}) {
        SCOPED_TRACE(provided);
        Fixture f;
        std::vector<OAuthConfiguration::AccessTokenProviderContext> contexts;
        f.configuration.accessTokenProvider = [&](OAuthConfiguration::AccessTokenProviderContext context,
                                                  platform::http::Client&) -> asio::awaitable<std::optional<std::string>> {
            contexts.push_back(context);
            co_return provided;
        };
        auto& authorizer = f.make();
        if (provided.empty()) f.tokens->reply(tokenReply("acquired"));
        EXPECT_TRUE(f.challenge(401, bearer(R"(scope="read")")));
        ASSERT_EQ(contexts.size(), 1u);
        const auto& context = contexts.front();
        EXPECT_EQ(context.statusCode, 401);
        EXPECT_EQ(context.resource.buffer(), "https://api.example/mcp");
        EXPECT_EQ(context.authorizationServer->buffer(), "https://as.example");
        EXPECT_EQ(context.tokenEndpoint->buffer(), "https://as.example/token");
        // challengedScope is the challenge's raw scope text, and requestedScopes is the set the
        // authorizer then asks for.
        EXPECT_EQ(context.challengedScope, "read");
        EXPECT_EQ(context.requestedScopes, (Scopes{"read"}));
        EXPECT_EQ(authorizer.authorizationHeader(kEndpoint), provided.empty() ? "Bearer acquired" : "Bearer external");
        EXPECT_EQ(f.tokens->forms.size(), provided.empty() ? 1u : 0u);
        const auto stored = f.storage->load();
        EXPECT_FALSE(stored->expiresAt);
        EXPECT_EQ(stored->clientID, "client");
    }
}

// With this policy, two step-ups per operation succeed and a third is refused without a request. A
// 403 without an insufficient_scope error, or any non-403 status, returns false before discovery.
// The error value matches regardless of case.
TEST(OAuthAuthorizerTest, ForbiddenStepsUpScopesABoundedNumberOfTimes) {
    Fixture f;
    f.configuration.retryPolicy = OAuthConfiguration::RetryPolicy(3, 2);
    auto& authorizer = f.make();
    f.storage->save({"v", "Bearer", std::nullopt, {"read"}, std::nullopt, std::nullopt, std::nullopt});

    // Not an insufficient_scope challenge: nothing happens.
    for (const auto& headers : {platform::http::Headers{}, bearer("error=invalid_token"), bearer("scope=x"),
                                platform::http::Headers{{"WWW-Authenticate", "Bearer"}}}) {
        EXPECT_FALSE(f.challenge(403, headers));
    }
    EXPECT_TRUE(f.discovery->protectedCandidates.empty());
    EXPECT_FALSE(f.challenge(500, bearer("error=insufficient_scope")));

    const auto stepUp = bearer(R"(error="INSUFFICIENT_SCOPE", scope="write")");
    for (int i = 0; i < 2; ++i) {
        // The form's scope "read write" joins the stored "read" with the challenged "write".
        f.tokens->reply(tokenReply("wider", std::nullopt, "read write"));
        EXPECT_TRUE(f.challenge(403, stepUp));
    }
    EXPECT_EQ(f.tokens->forms.size(), 2u);
    EXPECT_EQ(f.tokens->forms.back().at("scope"), "read write");
    // The third step-up for "tools/call" returns false, sends no form and leaves "wider" stored.
    EXPECT_FALSE(f.challenge(403, stepUp));
    EXPECT_EQ(f.tokens->forms.size(), 2u);
    EXPECT_EQ(f.storage->load()->value, "wider");

    // Another operation counts on its own; an absent and an empty key share "<unknown>".
    f.tokens->reply(tokenReply("other", std::nullopt, "read write"));
    EXPECT_TRUE(f.challenge(403, stepUp, "resources/read"));
    f.tokens->reply(tokenReply("a", std::nullopt, "read write"));
    f.tokens->reply(tokenReply("b", std::nullopt, "read write"));
    // nullopt and " " use up one shared count of two, so "" is refused. That leaves 2 + 1 + 2 = 5
    // forms in all.
    EXPECT_TRUE(f.challenge(403, stepUp, std::nullopt));
    EXPECT_TRUE(f.challenge(403, stepUp, " "));
    EXPECT_FALSE(f.challenge(403, stepUp, ""));
    EXPECT_EQ(f.tokens->forms.size(), 5u);
    (void)authorizer;
}

// The endpoint is checked before discovery: an http endpoint that is not loopback throws
// insecureOAuthEndpoint with the endpoint in its message, and no metadata is fetched.
TEST(OAuthAuthorizerTest, RefusesAnInsecureEndpointBeforeAnything) {
    Fixture f;
    f.make();
    try {
        f.challenge(401, bearer(""), "x", boost::urls::url("http://api.example/mcp"));
        ADD_FAILURE();
    } catch (const OAuthAuthorizationError& error) {
        EXPECT_EQ(error.kind(), Kind::insecureOAuthEndpoint);
        EXPECT_EQ(std::string(error.what()), "MCP endpoint must use https or loopback http: http://api.example/mcp");
    }
    EXPECT_TRUE(f.discovery->protectedCandidates.empty());
}

// Both challenges are spawned before either runs, and the fake endpoint's post lets them overlap.
// Only one reply is queued, so a second token request would throw; a single form proves they
// shared one acquisition.
TEST(OAuthAuthorizerTest, OverlappingChallengesShareOneAcquisition) {
    Fixture f;
    auto& authorizer = f.make();
    f.tokens->reply(tokenReply("shared"));
    auto first = platform::spawn(f.io.get_executor(), authorizer.handleChallenge(401, bearer(""), kEndpoint, "a", f.session));
    auto second = platform::spawn(f.io.get_executor(), authorizer.handleChallenge(401, bearer(""), kEndpoint, "b", f.session));
    testing_support::runAsync(f.io, [&]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await first.value());
        EXPECT_TRUE(co_await second.value());
    });
    EXPECT_EQ(f.tokens->forms.size(), 1u);
    EXPECT_EQ(authorizer.authorizationHeader(kEndpoint), "Bearer shared");
}

// The expiry is the response time plus expires_in, bounded here by clock readings taken before and
// after. With no scope in the reply, the stored scopes are the requested ones.
TEST(OAuthAuthorizerTest, StoresTokenResponses) {
    Fixture f;
    auto& authorizer = f.make();
    f.tokens->reply(tokenReply("t", "r", std::nullopt, 3600));
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(f.challenge(401, bearer(R"(scope="read")")));
    auto stored = *f.storage->load();
    EXPECT_GE(*stored.expiresAt, before + 3600s);
    EXPECT_LE(*stored.expiresAt, std::chrono::system_clock::now() + 3600s);
    EXPECT_EQ(stored.scopes, (Scopes{"read"}));
    EXPECT_EQ(stored.tokenType, "Bearer");
    EXPECT_EQ(stored.authorizationServer->buffer(), "https://as.example");

    // An empty "scope" is the empty set; a refresh without a new refresh token keeps the old one.
    f.tokens->reply(tokenReply("t2", std::nullopt, "", 1LL << 62));
    ASSERT_TRUE(f.challenge(401, bearer("")));
    stored = *f.storage->load();
    // The stored refresh token "r" makes this second 401 use the refresh grant.
    EXPECT_EQ(f.tokens->forms.back().at("grant_type"), "refresh_token");
    EXPECT_EQ(stored.value, "t2");
    EXPECT_TRUE(stored.scopes.empty());
    EXPECT_EQ(stored.refreshToken, "r");
    EXPECT_GT(*stored.expiresAt, std::chrono::system_clock::now() + 24h * 365 * 50);
    (void)authorizer;
}

// With a 60 s window, a token 30 s from expiry is refreshed by prepareAuthorization and one 120 s
// away is not; a 0 s window turns refreshing off. The refresh sends the stored refresh token and
// scopes, and a reply without a new refresh token keeps "r1".
TEST(OAuthAuthorizerTest, RefreshesAheadOfExpiryWithinTheWindow) {
    struct Case {
        double window;
        std::chrono::seconds expiresIn;
        bool refreshes;
    };
    for (const auto& c : std::vector<Case>{{60, 30s, true}, {60, 120s, false}, {0, 30s, false}}) {
        SCOPED_TRACE(c.window);
        Fixture f;
        f.configuration.proactiveRefreshWindowSeconds = c.window;
        auto& authorizer = f.make();
        f.tokens->reply(tokenReply("first", "r1"));
        ASSERT_TRUE(f.challenge(401, bearer("")));
        // Overwrites what the challenge stored, to control how far away the expiry is.
        f.storage->save({"first", "Bearer", std::chrono::system_clock::now() + c.expiresIn, {"read"},
                         boost::urls::url("https://as.example"), "r1", "client"});
        f.tokens->reply(tokenReply("renewed"));
        f.prepare();
        EXPECT_EQ(f.tokens->forms.size(), c.refreshes ? 2u : 1u);
        if (c.refreshes) {
            const auto& form = f.tokens->forms.back();
            EXPECT_EQ(form.at("grant_type"), "refresh_token");
            EXPECT_EQ(form.at("refresh_token"), "r1");
            EXPECT_EQ(form.at("scope"), "read");
            EXPECT_EQ(authorizer.authorizationHeader(kEndpoint), "Bearer renewed");
            EXPECT_EQ(f.storage->load()->refreshToken, "r1");
        }
    }
}

// prepareAuthorization throws nothing with no token or metadata, and a 500 on the proactive
// refresh leaves the stored token as it was.
TEST(OAuthAuthorizerTest, ProactiveRefreshDropsEveryFailure) {
    Fixture f;
    f.configuration.proactiveRefreshWindowSeconds = 60;
    auto& authorizer = f.make();
    f.prepare();  // nothing stored, no metadata
    f.tokens->reply(tokenReply("first", "r1"));
    ASSERT_TRUE(f.challenge(401, bearer("")));
    f.storage->save({"first", "Bearer", std::chrono::system_clock::now() + 10s, {}, boost::urls::url("https://as.example"),
                     "r1", "client"});
    f.tokens->refuse(500);
    f.prepare();
    EXPECT_EQ(f.storage->load()->value, "first");
    (void)authorizer;
}

// Authentication none with an empty client ID makes the authorizer register. A secret expiry of 1
// has passed, so the next challenge registers again and gets "registered-2". With 0, the second
// challenge reuses the first registration.
TEST(OAuthAuthorizerTest, RegistersOnceAndAgainAfterTheSecretRunsOut) {
    Fixture f;
    f.configuration.authentication = Authentication::none("");
    f.registrar->secretExpiresAt = 1;  // long past
    auto& authorizer = f.make();
    f.tokens->reply(tokenReply("a"));
    f.tokens->reply(tokenReply("b"));
    ASSERT_TRUE(f.challenge(401, bearer("")));
    // The registered client ID is used in the token request and stored with the token.
    EXPECT_EQ(f.tokens->forms.back().at("auth:client_id"), "registered-1");
    EXPECT_EQ(f.storage->load()->clientID, "registered-1");
    ASSERT_TRUE(f.challenge(401, bearer("")));
    EXPECT_EQ(f.registrar->calls, 2);
    EXPECT_EQ(f.tokens->forms.back().at("auth:client_id"), "registered-2");

    Fixture g;
    g.configuration.authentication = Authentication::none("");
    g.registrar->secretExpiresAt = 0;
    g.make();
    g.tokens->reply(tokenReply("a"));
    g.tokens->reply(tokenReply("b"));
    ASSERT_TRUE(g.challenge(401, bearer("")));
    ASSERT_TRUE(g.challenge(401, bearer("")));
    EXPECT_EQ(g.registrar->calls, 1);
    (void)authorizer;
}

// The authorization-code grant uses the recorded URL's state (36 characters) and the challenged
// scope. Its token form sends the code, the redirect URI and a 64-character verifier whose S256
// challenge equals the URL's code_challenge.
TEST(OAuthAuthorizerTest, AuthorizationCodeGrantSendsTheVerifierOfItsChallenge) {
    Fixture f;
    f.configuration = OAuthConfiguration(OAuthConfiguration::GrantType::authorizationCode, Authentication::none("app"),
                                         OAuthConfiguration::RetryPolicy::default_(), {},
                                         boost::urls::url("http://127.0.0.1:50000/callback"));
    auto& authorizer = f.make();
    f.tokens->reply(tokenReply("coded", "r"));
    ASSERT_TRUE(f.challenge(401, bearer(R"(scope="read")")));
    ASSERT_EQ(f.codeFlow->urls.size(), 1u);
    // Collects the recorded URL's query parameters by key for the checks below.
    const boost::urls::url_view url(f.codeFlow->urls.front());
    std::map<std::string, std::string> query;
    for (const auto& p : url.params()) query[p.key] = p.value;
    const auto& form = f.tokens->forms.front();
    EXPECT_EQ(form.at("grant_type"), "authorization_code");
    EXPECT_EQ(form.at("code"), "the-code");
    EXPECT_EQ(form.at("redirect_uri"), "http://127.0.0.1:50000/callback");
    EXPECT_EQ(form.at("code_verifier").size(), 64u);
    EXPECT_EQ(PKCE::makeChallenge(form.at("code_verifier")), query.at("code_challenge"));
    EXPECT_EQ(query.at("state").size(), 36u);
    EXPECT_EQ(query.at("scope"), "read");
    EXPECT_EQ(authorizer.authorizationHeader(kEndpoint), "Bearer coded");
}

// A challenge's resource_metadata URL is tried first, then the well-known URL for the endpoint's
// origin. Without a new resource_metadata, discovery is cached, while a different URL fetches both
// documents again. The failure cases check the SSRF block on a private IP address, a resource that
// differs from the endpoint, and metadata naming no authorization server.
TEST(OAuthAuthorizerTest, DiscoveryCachesAndChecksWhatItFinds) {
    Fixture f;
    auto& authorizer = f.make();
    const std::string first = "https://api.example/.well-known/oauth-protected-resource/mcp";
    // Three replies serve the three challenges that succeed; each stored token has no refresh
    // token, so each 401 acquires again.
    f.tokens->reply(tokenReply("a"));
    f.tokens->reply(tokenReply("b"));
    f.tokens->reply(tokenReply("c"));
    ASSERT_TRUE(f.challenge(401, bearer("resource_metadata=\"" + first + "\"")));
    EXPECT_EQ(f.discovery->protectedCandidates.back(),
              (std::vector<std::string>{first, "https://api.example/.well-known/oauth-protected-resource"}));
    ASSERT_TRUE(f.challenge(401, bearer("")));
    EXPECT_EQ(f.discovery->protectedCandidates.size(), 1u);
    EXPECT_EQ(f.discovery->serverFetches, 1);
    ASSERT_TRUE(f.challenge(401, bearer(R"(resource_metadata="https://meta.example/prm")")));
    EXPECT_EQ(f.discovery->protectedCandidates.size(), 2u);
    EXPECT_EQ(f.discovery->protectedCandidates.back().front(), "https://meta.example/prm");
    EXPECT_EQ(f.discovery->serverFetches, 2);

    // Returns "none" if the challenge returned, else the error's message, so each expectation
    // compares the exact text.
    const auto failure = [&](const std::string& headerValue) -> std::string {
        try {
            f.challenge(401, bearer(headerValue));
            return "none";
        } catch (const OAuthAuthorizationError& error) {
            return error.what();
        }
    };
    EXPECT_EQ(failure(R"(resource_metadata="https://10.0.0.5/prm")"),
              "Protected resource metadata URL resolves to a private or reserved IP address which is blocked for SSRF "
              "protection: https://10.0.0.5/prm");
    f.discovery->document.resource = "https://other.example/mcp";
    // Each failing case names a metadata URL not used before, so discovery fetches again and
    // checks the edited document.
    EXPECT_EQ(failure(R"(resource_metadata="https://meta.example/b")"),
              "Protected resource metadata resource mismatch. Expected https://api.example/mcp, got https://other.example/mcp");
    f.discovery->document.resource = "  ";
    f.discovery->document.authorizationServers.clear();
    EXPECT_EQ(failure(R"(resource_metadata="https://meta.example/c")"),
              "No authorization server was found in protected resource metadata");
    (void)authorizer;
}

}  // namespace
}  // namespace mcp
