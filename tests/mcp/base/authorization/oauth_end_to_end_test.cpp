/*
 * Runs OAuthAuthorizer against FakeAuthorizationServer on one io_context and checks, in order, the
 * requests each OAuth flow sends: the first unauthorized MCP call, protected-resource and
 * authorization-server metadata discovery, optional registration and authorization, the token
 * request, and the repeated call. The Bed fixture owns the context, server, HTTP client and
 * authorizer. Its call method replays the prepare, authorize, send and answer-challenge loop, and
 * lastTokenForm reads back the latest token form. The tests cover each client authentication
 * method, refresh and proactive refresh, scope step-up, issuer checks, and finally the real
 * HTTPClientTransport.
 */
#include "mcp/base/authorization/oauth_authorizer.hpp"

#include "mcp/base/authorization/oauth_authorization_error.hpp"
#include "mcp/base/transports/http_client_transport.hpp"
#include "support/fake_authorization_server.hpp"
#include "support/run_async.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace mcp {
namespace {

namespace asio = boost::asio;
using Authentication = OAuthConfiguration::TokenEndpointAuthentication;
using GrantType = OAuthConfiguration::GrantType;
using testing_support::FakeAuthorizationServer;

// io is declared first because server and session are built from its executor, and members are
// constructed in declaration order.
struct Bed {
    asio::io_context io;
    FakeAuthorizationServer server{io.get_executor()};
    platform::http::Client session{io.get_executor()};
    std::shared_ptr<OAuthAuthorizer> authorizer;

    boost::urls::url endpoint() const { return boost::urls::url(server.url("/mcp")); }

    // Every configuration gets the loopback flag so the authorizer accepts the fake server's
    // endpoints. It is set on the by-value copy, so the caller's object is left untouched.
    void make(OAuthConfiguration configuration) {
        configuration.allowLoopbackHTTPAuthorizationServerEndpoints = true;
        authorizer = std::make_shared<OAuthAuthorizer>(std::move(configuration));
    }

    /// One MCP request as the HTTP client transport sends it: prepared, authorized, and sent again
    /// while challenges are answered.
    int call() {
        return testing_support::runAsync(io, [&]() -> asio::awaitable<int> {
            const auto url = endpoint();
            // Preparation runs once, before the first attempt, and is not repeated when a
            // challenge leads to another send.
            co_await authorizer->prepareAuthorization(url, session);
            for (int attempt = 0;; ++attempt) {
                platform::http::Request request;
                request.method = "POST";
                request.url = url;
                request.followRedirects = false;
                request.headers.set("Content-Type", "application/json");
                request.body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})";
                // The Authorization header is added only when the authorizer has one for this URL,
                // so the very first request goes out without it and draws the challenge.
                if (auto header = authorizer->authorizationHeader(url)) request.headers.set("Authorization", *header);
                auto response = co_await session.fetch(std::move(request));
                // Only a 401 or 403 is answered, and only while attempts remain. With a maximum of
                // 3, attempts 0 and 1 may answer a challenge, but the status from attempt 2 is
                // returned as is.
                if ((response.status == 401 || response.status == 403) && attempt + 1 < authorizer->maxAuthorizationAttempts()) {
                    // A false result means the authorizer declined to retry, so the challenge
                    // status becomes the call's result.
                    bool again = co_await authorizer->handleChallenge(response.status, response.headers, url,
                                                                      "tools/call", session);
                    if (again) continue;
                }
                co_return response.status;
            }
        });
    }

    // Walks from newest to oldest so the form comes from the most recent /token request. When
    // there is none, the empty map makes a following form.at throw.
    std::map<std::string, std::string> lastTokenForm() const {
        for (auto it = server.requests().rbegin(); it != server.requests().rend(); ++it) {
            if (it->target == "/token") return FakeAuthorizationServer::formFields(it->body);
        }
        return {};
    }
};

TEST(OAuthEndToEndTest, ClientCredentialsWithEachClientAuthentication) {
    // One key both signs the private_key_jwt assertion and is given to the server as clientKey.
    const auto key = testing_support::TestECKey::make();
    struct Case {
        const char* method;
        Authentication authentication;
    };
    const std::vector<Case> cases = {
        {"client_secret_basic", Authentication::clientSecretBasic("client", "secret")},
        {"client_secret_post", Authentication::clientSecretPost("client", "secret")},
        {"private_key_jwt", Authentication::privateKeyJWT("client", [key](std::string clientID, boost::urls::url tokenEndpoint)
                                                                         -> asio::awaitable<std::string> {
             co_return OAuthConfiguration::makePrivateKeyJWTAssertion(
                 clientID, tokenEndpoint, key.privateKeyPem, OAuthConfiguration::PrivateKeyJWTSigningAlgorithm::ES256,
                 std::nullopt, std::chrono::system_clock::now(), 60);
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // A fresh Bed per case keeps the server's request log and issued tokens from leaking
        // between authentication methods.
        Bed bed;
        bed.server.tokenAuthMethod = c.method;
        bed.server.clientKey = key;
        bed.make(OAuthConfiguration(GrantType::clientCredentials, c.authentication));
        EXPECT_EQ(bed.call(), 200);
        // The challenged first POST triggers discovery, in which the resource path /mcp is
        // appended to the protected-resource well-known path. The token request follows, and then
        // the same MCP request is sent again.
        EXPECT_EQ(bed.server.requestLines(),
                  (std::vector<std::string>{"POST /mcp", "GET /.well-known/oauth-protected-resource/mcp",
                                            "GET /.well-known/oauth-authorization-server", "POST /token", "POST /mcp"}));
        const auto form = bed.lastTokenForm();
        EXPECT_EQ(form.at("grant_type"), "client_credentials");
        EXPECT_EQ(form.at("resource"), bed.server.url("/mcp"));
        EXPECT_EQ(form.at("scope"), "mcp:read mcp:write");
        // The last request is the repeated MCP POST, carrying the one access token the server
        // issued.
        EXPECT_EQ(bed.server.requests().back().headers.get("Authorization"),
                  "Bearer " + bed.server.issuedTokens.begin()->first);
        // The token serves the next request without another challenge.
        EXPECT_EQ(bed.call(), 200);
        // The second call adds exactly one request (5 + 1 = 6), so no new challenge, discovery or
        // token request took place.
        EXPECT_EQ(bed.server.requests().size(), 6u);
    }
}

// The server rejects the wrong secret at the token endpoint. That failure must escape call as an
// OAuthAuthorizationError, and ADD_FAILURE records the case where nothing was thrown.
TEST(OAuthEndToEndTest, WrongClientCredentialsFailTheChallenge) {
    Bed bed;
    bed.make(OAuthConfiguration(GrantType::clientCredentials, Authentication::clientSecretBasic("client", "wrong")));
    try {
        bed.call();
        ADD_FAILURE();
    } catch (const OAuthAuthorizationError& error) {
        EXPECT_EQ(std::string(error.what()), "Token request failed with status 401 (oauth_error: invalid_client)");
    }
}

// With registration enabled and no client id given, the client registers first and then uses the
// id it receives.
TEST(OAuthEndToEndTest, AuthorizationCodeWithPKCEThroughRegistration) {
    Bed bed;
    bed.server.registrationEnabled = true;
    bed.make(OAuthConfiguration(GrantType::authorizationCode, Authentication::none(""),
                                OAuthConfiguration::RetryPolicy::default_(), {},
                                boost::urls::url("http://127.0.0.1:50002/callback"), "End to end"));
    EXPECT_EQ(bed.call(), 200);
    const auto lines = bed.server.requestLines();
    // The seven requests are: the MCP POST, both metadata GETs, the registration, the
    // authorization request, the token request, and the repeated MCP POST.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[3], "POST /register");
    EXPECT_TRUE(lines[4].starts_with("GET /authorize?response_type=code&client_id=registered-1&"));
    EXPECT_EQ(lines[5], "POST /token");
    const auto form = bed.lastTokenForm();
    EXPECT_EQ(form.at("grant_type"), "authorization_code");
    EXPECT_EQ(form.at("client_id"), "registered-1");
    EXPECT_EQ(form.at("redirect_uri"), "http://127.0.0.1:50002/callback");
}

TEST(OAuthEndToEndTest, ARegistrationThatIssuesASecretIsUsedTheWayTheServerSays) {
    Bed bed;
    bed.server.registrationEnabled = true;
    // The registration now returns a secret plus the client_secret_post method, so the secret must
    // travel in the token request body.
    bed.server.registeredSecretMethod = "client_secret_post";
    bed.make(OAuthConfiguration(GrantType::authorizationCode, Authentication::none(""),
                                OAuthConfiguration::RetryPolicy::default_(), {},
                                boost::urls::url("http://127.0.0.1:50002/callback"), "End to end"));
    EXPECT_EQ(bed.call(), 200);
    EXPECT_EQ(bed.lastTokenForm().at("client_secret"), "registered-1-secret");
}

TEST(OAuthEndToEndTest, AuthorizationCodeThroughADelegateThatFollowsTheBrowserRedirect) {
    /// Stands in for the user's browser: opens the authorization URL and reports where the
    /// server sent it.
    class Browser final : public OAuthAuthorizationDelegate {
    public:
        explicit Browser(platform::http::Client& client) : client_(client) {}
        int opened = 0;
        // Redirects are not followed, so the response is the server's redirect, and its Location
        // header is handed back as the callback URL.
        asio::awaitable<boost::urls::url> authorize(boost::urls::url url) override {
            ++opened;
            platform::http::Request request;
            request.url = url;
            request.followRedirects = false;
            auto response = co_await client_.fetch(std::move(request));
            co_return boost::urls::url(*response.headers.get("Location"));
        }

    private:
        platform::http::Client& client_;
    };
    Bed bed;
    // A public client with a fixed id, so this flow needs no registration and no client secret.
    bed.server.tokenAuthMethod = "none";
    auto browser = std::make_shared<Browser>(bed.session);
    bed.make(OAuthConfiguration(GrantType::authorizationCode, Authentication::none("client"),
                                OAuthConfiguration::RetryPolicy::default_(), {},
                                boost::urls::url("http://localhost:50003/callback"), "", {}, {}, browser));
    EXPECT_EQ(bed.call(), 200);
    // The delegate is opened exactly once, which shows the authorization step went through it.
    EXPECT_EQ(browser->opened, 1);
    EXPECT_EQ(bed.lastTokenForm().at("grant_type"), "authorization_code");
}

TEST(OAuthEndToEndTest, RefreshKeepsAPreviousRefreshTokenTheServerDidNotReplace) {
    Bed bed;
    // With rotation off, refresh responses carry no new refresh token, so the client must keep the
    // first one.
    bed.server.rotateRefreshTokens = false;
    bed.make(OAuthConfiguration(GrantType::clientCredentials, Authentication::clientSecretBasic("client", "secret")));
    ASSERT_EQ(bed.call(), 200);
    const auto firstRefresh = bed.server.refreshTokens.begin()->first;
    for (int round = 0; round < 2; ++round) {
        // Revoking every issued access token makes the next MCP request fail, which forces a
        // refresh. Two rounds show that the kept token survives a refresh that replaced nothing.
        for (const auto& [token, scopes] : bed.server.issuedTokens) bed.server.revokedTokens.insert(token);
        ASSERT_EQ(bed.call(), 200);
        const auto form = bed.lastTokenForm();
        EXPECT_EQ(form.at("grant_type"), "refresh_token");
        EXPECT_EQ(form.at("refresh_token"), firstRefresh);
    }
    // A refresh token the server refuses leads to a new acquisition.
    bed.server.revokedTokens.insert(firstRefresh);
    for (const auto& [token, scopes] : bed.server.issuedTokens) bed.server.revokedTokens.insert(token);
    ASSERT_EQ(bed.call(), 200);
    EXPECT_EQ(bed.lastTokenForm().at("grant_type"), "client_credentials");
}

TEST(OAuthEndToEndTest, ProactiveRefreshRenewsBeforeTheRequest) {
    Bed bed;
    bed.server.expiresIn = 45;  // within the 30-second skew plus the 60-second window
    auto configuration = OAuthConfiguration(GrantType::clientCredentials, Authentication::clientSecretBasic("client", "secret"));
    configuration.proactiveRefreshWindowSeconds = 60;
    bed.make(configuration);
    ASSERT_EQ(bed.call(), 200);
    const auto before = bed.server.requests().size();
    ASSERT_EQ(bed.call(), 200);
    const auto lines = bed.server.requestLines();
    // The second call's only new requests are the refresh and the MCP POST, so renewal happened
    // before sending, with no 401 first.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              (std::vector<std::string>{"POST /token", "POST /mcp"}));
    EXPECT_EQ(bed.lastTokenForm().at("grant_type"), "refresh_token");
}

TEST(OAuthEndToEndTest, AShortLivedTokenServesEveryRequestWhileValid) {
    // Without a proactive window, even a lifetime of 30 or 5 seconds is reused. The three calls
    // give one token request and 2 + 1 + 1 = 4 MCP POSTs, where only the first call is challenged.
    for (const long long lifetime : {30LL, 5LL}) {
        SCOPED_TRACE(lifetime);
        Bed bed;
        bed.server.expiresIn = lifetime;
        bed.make(OAuthConfiguration(GrantType::clientCredentials, Authentication::clientSecretBasic("client", "secret")));
        for (int call = 0; call < 3; ++call) EXPECT_EQ(bed.call(), 200);
        const auto lines = bed.server.requestLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "POST /token"), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "POST /mcp"), 4);
    }
}

TEST(OAuthEndToEndTest, StepsUpToTheScopesTheServerAsksFor) {
    Bed bed;
    bed.make(OAuthConfiguration(GrantType::clientCredentials, Authentication::clientSecretBasic("client", "secret")));
    ASSERT_EQ(bed.call(), 200);
    // Once the server demands a new scope, the following call must step up.
    bed.server.requiredScopes = {"mcp:admin"};
    EXPECT_EQ(bed.call(), 200);
    // The new token request joins the newly required scope with the ones requested before.
    EXPECT_EQ(bed.lastTokenForm().at("scope"), "mcp:admin mcp:read mcp:write");
}

TEST(OAuthEndToEndTest, RefusesMetadataOfAnotherIssuer) {
    Bed bed;
    // The metadata then names an issuer that differs from the server it was fetched from.
    bed.server.issuerOverride = "https://attacker.example";
    bed.make(OAuthConfiguration(GrantType::clientCredentials, Authentication::clientSecretBasic("client", "secret")));
    try {
        bed.call();
        ADD_FAILURE();
    } catch (const OAuthAuthorizationError& error) {
        EXPECT_EQ(error.kind(), OAuthAuthorizationError::Kind::authorizationServerIssuerMismatch);
        EXPECT_EQ(error.actual, "https://attacker.example");
    }
    // The mismatch stops the flow before any token request is sent, and it leaves no authorization
    // server selected.
    for (const auto& line : bed.server.requestLines()) EXPECT_NE(line, "POST /token");
    EXPECT_FALSE(bed.authorizer->selectedAuthorizationServer());
}

TEST(OAuthEndToEndTest, TheHTTPClientTransportSendsAgainWithTheTokenObtained) {
    asio::io_context io;
    FakeAuthorizationServer server(io.get_executor());
    OAuthConfiguration configuration(GrantType::clientCredentials, Authentication::clientSecretBasic("client", "secret"));
    configuration.allowLoopbackHTTPAuthorizationServerEndpoints = true;
    HTTPClientTransport::Options options;
    // Non-streaming mode is used, so each send gets its reply from the POST response and the
    // replies queue for receive.
    options.streaming = false;
    options.authorizer = std::make_shared<OAuthAuthorizer>(configuration);
    auto transport = HTTPClientTransport::create(io.get_executor(), boost::urls::url(server.url("/mcp")), options);
    const auto received = testing_support::runAsync(io, [&]() -> asio::awaitable<std::vector<std::string>> {
        co_await transport->connect();
        co_await transport->send(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{}})");
        co_await transport->send(R"({"jsonrpc":"2.0","id":8,"method":"tools/list"})");
        co_await transport->disconnect();
        std::vector<std::string> messages;
        // Reading after disconnect drains the queued replies, and the loop ends when next returns
        // nothing.
        auto stream = transport->receive();
        while (auto message = co_await stream.next()) messages.push_back(*message);
        co_return messages;
    });
    EXPECT_EQ(received, (std::vector<std::string>{R"({"jsonrpc":"2.0","id":7,"result":{}})",
                                                  R"({"jsonrpc":"2.0","id":8,"result":{}})"}));
    // Only the first send is challenged. The second reuses the token, so there are six requests in
    // all rather than more.
    EXPECT_EQ(server.requestLines(),
              (std::vector<std::string>{"POST /mcp", "GET /.well-known/oauth-protected-resource/mcp",
                                        "GET /.well-known/oauth-authorization-server", "POST /token", "POST /mcp",
                                        "POST /mcp"}));
    const auto& requests = server.requests();
    // The first request goes out with no Authorization header, and requests 4 and 5 both carry the
    // one issued token.
    EXPECT_FALSE(requests.front().headers.contains("Authorization"));
    const auto bearer = "Bearer " + server.issuedTokens.begin()->first;
    EXPECT_EQ(requests[4].headers.get("Authorization"), bearer);
    EXPECT_EQ(requests[5].headers.get("Authorization"), bearer);
}

}  // namespace
}  // namespace mcp
