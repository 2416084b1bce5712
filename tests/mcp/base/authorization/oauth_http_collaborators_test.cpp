/*
 * Tests the HTTP-facing OAuth pieces: metadata discovery, the token endpoint client, client
 * registration, PKCE helpers and the authorization code flow. Each test sets up a Server whose
 * route table picks a canned reply for each path. It runs the collaborator's coroutine to
 * completion on that Server's io_context through runAsync, then checks the returned value and the
 * request log the loopback server keeps. failureText turns a returned value, an OAuth error or a
 * JSON decoding error into one comparable string. Routes may be replaced between calls on the same
 * Server, and the request log keeps growing across calls, so later checks read its last entry or
 * count relative to an earlier size.
 */
#include "mcp/base/authorization/default_oauth_metadata_discovery.hpp"
#include "mcp/base/authorization/oauth_authorization_code_flow.hpp"
#include "mcp/base/authorization/oauth_authorization_error.hpp"
#include "mcp/base/authorization/oauth_client_registrar.hpp"
#include "mcp/base/authorization/oauth_discovery_client.hpp"
#include "mcp/base/authorization/oauth_token_endpoint_client.hpp"

#include "platform/json/decoding_error.hpp"
#include "platform/json/parse.hpp"
#include "support/loopback_http_server.hpp"
#include "support/run_async.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace mcp {
namespace {

namespace asio = boost::asio;
using Kind = OAuthAuthorizationError::Kind;
using Authentication = OAuthConfiguration::TokenEndpointAuthentication;
using testing_support::LoopbackHttpServer;

// One canned answer for a route: status 200 with no headers and no body unless a test sets them.
struct Reply {
    int status = 200;
    platform::http::Headers headers;
    std::string body;
    bool drop = false;  // close the connection without a reply
};

/// A loopback server answering each path from a table; unknown paths get 404.
struct Server {
    // Both the loopback server and the client session take this context's executor, so running it
    // drives both ends of every exchange. It is declared first because members are initialised in
    // declaration order and the members below need its executor.
    asio::io_context io;
    // Keyed by path without the query. The handler reads it on every request, so a test can
    // reassign a route between calls and the next request sees the new reply.
    std::map<std::string, Reply> routes;
    LoopbackHttpServer server{io.get_executor(), [this](std::shared_ptr<LoopbackHttpServer::Exchange> exchange)
                                                     -> asio::awaitable<void> {
                                  const auto& target = exchange->request().target;
                                  // Drops the query so "/authorize?x=1" matches the route
                                  // "/authorize"; with no '?', find gives npos and substr keeps
                                  // the whole target.
                                  const auto path = target.substr(0, target.find('?'));
                                  auto found = routes.find(path);
                                  // An unrouted path answers 404 with an empty body, which the
                                  // discovery tests use as a candidate that yields nothing.
                                  if (found == routes.end()) {
                                      co_await exchange->respond(404, {}, "");
                                  } else if (found->second.drop) {
                                      // Closing without any status makes the client see a
                                      // transport failure, not an HTTP error reply.
                                      exchange->close();
                                  } else {
                                      co_await exchange->respond(found->second.status, found->second.headers,
                                                                 found->second.body);
                                  }
                              }};
    // Shared client session with default options, unlike the redirect-free session built in the
    // redirect test.
    platform::http::Client session{io.get_executor()};

    // The server knows its bound port, so URLs are always built through it rather than from a
    // fixed address.
    std::string url(const std::string& path) const { return server.url(path); }
    boost::urls::url u(const std::string& path) const { return boost::urls::url(url(path)); }
    // Each entry is the method and the full target, query included, in arrival order over the
    // whole life of this Server.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
    template <class F>
    auto run(F&& f) {
        return testing_support::runAsync(io, std::forward<F>(f));
    }
};

// Yields "none" when step returns, the error text for an OAuthAuthorizationError, and "decoding"
// for a JSON decoding error; any other exception escapes and fails the test.
template <class F>
std::string failureText(F&& step) {
    try {
        step();
        return "none";
    } catch (const OAuthAuthorizationError& error) {
        return error.what();
    } catch (const platform::json::DecodingError&) {
        return "decoding";
    }
}

const platform::http::Headers kJSON{{"Content-Type", "application/json"}};

// Candidates are tried in order until one document names at least one authorization server; later
// candidates are never fetched.
TEST(OAuthDiscoveryClientTest, TakesTheFirstProtectedResourceDocumentNamingAServer) {
    Server s;
    // Designated initialisers are used here only because drop is the last field.
    s.routes["/gone"] = {.status = 200, .headers = {}, .body = {}, .drop = true};
    // A document with an empty server list is passed over, not accepted.
    s.routes["/empty"] = {200, kJSON, R"({"authorization_servers":[]})"};
    // Valid JSON without authorization_servers is passed over too, not reported as a decoding
    // failure.
    s.routes["/broken"] = {200, kJSON, R"({"resource":"x"})"};
    s.routes["/good"] = {200, kJSON, R"({"authorization_servers":["https://as.example"]})"};
    // The validator built with true permits loopback http, which the plain-http loopback server
    // needs; the strict validator later shows what happens without it.
    const OAuthDiscoveryClient client(std::make_shared<DefaultOAuthMetadataDiscovery>(), OAuthURLValidator(true));
    // candidates and fallback are captured by reference in the coroutine; this is fine only
    // because run blocks until the coroutine completes.
    const auto fetch = [&](std::vector<std::string> paths, std::optional<boost::urls::url> fallback) {
        std::vector<boost::urls::url> candidates;
        for (const auto& p : paths) candidates.push_back(s.u(p));
        return s.run([&]() -> asio::awaitable<OAuthProtectedResourceMetadata> {
            co_return co_await client.fetchProtectedResourceMetadata(candidates, fallback, s.session);
        });
    };
    // Trace: /missing gets 404, /gone drops the connection, /empty and /broken have no usable
    // list, /good is accepted, and /never is not requested.
    const auto found = fetch({"/missing", "/gone", "/empty", "/broken", "/good", "/never"}, std::nullopt);
    EXPECT_EQ(found.authorizationServers.at(0).buffer(), "https://as.example");
    EXPECT_EQ(s.paths(), (std::vector<std::string>{"GET /missing", "GET /gone", "GET /empty", "GET /broken", "GET /good"}));
    // The first request carries the JSON Accept header, so the header is set even on a request
    // that ends in 404.
    EXPECT_EQ(s.server.requests().front().headers.get("Accept"), "application/json");

    // When every candidate fails and a fallback is given, the result is built locally: the
    // fallback is its only server and the other two fields are empty.
    const auto fallback = fetch({"/missing"}, boost::urls::url("https://api.example"));
    EXPECT_EQ(fallback, (OAuthProtectedResourceMetadata{std::nullopt, {boost::urls::url("https://api.example")}, std::nullopt}));
    // With no candidates and no fallback, discovery throws instead of returning an empty document.
    EXPECT_EQ(failureText([&] { fetch({}, std::nullopt); }), "Failed to discover protected resource metadata");
}

// For each candidate URL, its well-known metadata URLs are tried in order, and a document is kept
// only if its issuer matches the candidate.
TEST(OAuthDiscoveryClientTest, AcceptsOnlyADocumentOfTheServerAsked) {
    Server s;
    // Builds a minimal server document that names the given issuer and a token endpoint.
    const auto doc = [](const std::string& issuer) {
        return Reply{200, kJSON, R"({"issuer":")" + issuer + R"(","token_endpoint":"https://t.example/token"})"};
    };
    // The first URL for /tenant names a foreign issuer, and the second names the candidate with a
    // trailing slash. The request log shows the third URL was still fetched, so both documents
    // were refused.
    s.routes["/.well-known/oauth-authorization-server/tenant"] = doc("https://elsewhere.example");
    s.routes["/.well-known/openid-configuration/tenant"] = doc(s.url("/tenant") + "/");
    // A body that is not JSON makes that URL fail without ending the search for this candidate.
    s.routes["/.well-known/oauth-authorization-server/b"] = {200, kJSON, "not json"};
    // The issuer differs from the candidate only in the letter case of its path, and the test
    // below expects it to be accepted.
    s.routes["/.well-known/openid-configuration/b"] = doc(s.url("/B"));
    // A document with no issuer at all is accepted, as the check on /plain below shows.
    s.routes["/.well-known/oauth-authorization-server/plain"] = {200, kJSON, R"({"token_endpoint":"https://t.example/p"})"};
    const OAuthDiscoveryClient client(std::make_shared<DefaultOAuthMetadataDiscovery>(), OAuthURLValidator(true));
    const auto fetch = [&](std::vector<boost::urls::url> candidates) {
        return s.run([&]() -> asio::awaitable<OAuthAuthorizationServerResolution> {
            co_return co_await client.fetchAuthorizationServerMetadata(candidates, s.session);
        });
    };
    // Insecure and private candidates are passed over without a request.
    const auto found = fetch({boost::urls::url("http://as.example/x"), boost::urls::url("https://10.0.0.1/x"),
                              boost::urls::url("https://as.example/#f"), s.u("/tenant"), s.u("/b")});
    // The resolution reports the candidate as the server, while the metadata keeps the issuer
    // exactly as the document wrote it.
    EXPECT_EQ(found.server.buffer(), s.url("/b"));
    EXPECT_EQ(found.metadata.issuer->buffer(), s.url("/B"));
    // Shows the order of well-known URLs for a path: authorization-server with the path appended,
    // openid-configuration with the path appended, then openid-configuration under the path.
    EXPECT_EQ(s.paths(), (std::vector<std::string>{
                             "GET /.well-known/oauth-authorization-server/tenant", "GET /.well-known/openid-configuration/tenant",
                             "GET /tenant/.well-known/openid-configuration", "GET /.well-known/oauth-authorization-server/b",
                             "GET /.well-known/openid-configuration/b"}));

    EXPECT_EQ(fetch({s.u("/plain")}).server.buffer(), s.url("/plain"));
    // A document speaking for another issuer is refused, even when it is all there is.
    EXPECT_EQ(failureText([&] { fetch({s.u("/tenant")}); }),
              "Authorization server issuer mismatch. Expected " + s.url("/tenant") + ", got https://elsewhere.example");
    // Every well-known URL for /nothing is unrouted, so the generic failure is raised; an empty
    // candidate list raises the same error.
    EXPECT_EQ(failureText([&] { fetch({s.u("/nothing")}); }), "Failed to discover authorization server metadata");
    EXPECT_EQ(failureText([&] { fetch({}); }), "Failed to discover authorization server metadata");
    // With loopback http not allowed, the only candidate is refused and discovery ends with the
    // generic failure rather than a transport-rule error.
    const OAuthDiscoveryClient strict(std::make_shared<DefaultOAuthMetadataDiscovery>(), OAuthURLValidator(false));
    const std::vector<boost::urls::url> loopbackOnly{s.u("/plain")};
    EXPECT_EQ(failureText([&] {
                  s.run([&]() -> asio::awaitable<void> {
                      co_await strict.fetchAuthorizationServerMetadata(loopbackOnly, s.session);
                  });
              }),
              "Failed to discover authorization server metadata");
}

// Each redirect target is checked against the same transport and private-address rules as the
// first URL before it is followed.
TEST(OAuthDiscoveryClientTest, FollowsARedirectOnlyWhereTheFirstURLCouldGo) {
    Server s;
    const auto movedTo = [](const std::string& location) {
        return Reply{302, platform::http::Headers{{"Location", location}}, ""};
    };
    // "127.1" reaches this loopback server, but is no loopback host to the URL rules.
    const auto insecure = "http://127.1:" + std::to_string(s.server.port()) + "/moved";
    // Port 9 on a private address: with redirects off on the guarded session, only the validator's
    // check can produce the expected error.
    const std::string privateTarget = "https://10.255.255.1:9/prm";
    s.routes["/insecure"] = movedTo(insecure);
    s.routes["/private"] = movedTo(privateTarget);
    // A relative Location is resolved against the first URL, so it lands on /moved on the same
    // loopback server.
    s.routes["/fine"] = movedTo("/moved");
    s.routes["/moved"] = {200, kJSON, R"({"authorization_servers":["https://as.example"]})"};
    // Metadata that redirects to the refused host makes discovery skip this candidate instead of
    // failing.
    s.routes["/.well-known/oauth-authorization-server/insecure"] = movedTo(insecure);
    s.routes["/.well-known/oauth-authorization-server/good"] = {200, kJSON, R"({"token_endpoint":"https://t.example/t"})"};
    const OAuthDiscoveryClient client(std::make_shared<DefaultOAuthMetadataDiscovery>(), OAuthURLValidator(true));
    // No redirect may be followed on this session: were the check missing, nothing would connect
    // to the private address.
    platform::http::ClientOptions noRedirects;
    noRedirects.maxRedirects = 0;
    platform::http::Client guarded(s.io.get_executor(), noRedirects);
    const auto fetchResource = [&](const std::string& path, platform::http::Client& session) {
        const std::vector<boost::urls::url> candidates{s.u(path)};
        return failureText([&] {
            s.run([&]() -> asio::awaitable<void> {
                co_await client.fetchProtectedResourceMetadata(candidates, std::nullopt, session);
            });
        });
    };
    // "none" means the relative redirect was followed and the document at /moved was accepted.
    EXPECT_EQ(fetchResource("/fine", s.session), "none");
    // An insecure redirect ends protected-resource discovery with an error that names the refused
    // target.
    EXPECT_EQ(fetchResource("/insecure", s.session),
              "Protected resource metadata redirect must use https or loopback http: " + insecure);
    EXPECT_EQ(fetchResource("/private", guarded),
              "Protected resource metadata redirect resolves to a private or reserved IP address which is blocked for "
              "SSRF protection: " + privateTarget);

    // A server candidate whose metadata moves somewhere refused is passed over.
    const std::vector<boost::urls::url> servers{s.u("/insecure"), s.u("/good")};
    // /insecure is skipped because its first well-known URL redirects to a refused host. /good
    // then succeeds through its first well-known URL, which has no issuer.
    const auto found = s.run([&]() -> asio::awaitable<OAuthAuthorizationServerResolution> {
        co_return co_await client.fetchAuthorizationServerMetadata(servers, s.session);
    });
    EXPECT_EQ(found.server.buffer(), s.url("/good"));
    const auto paths = s.paths();
    // /moved is requested only by the /fine redirect; both redirects to 127.1 would have reached
    // the same path if followed.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "GET /moved"), 1) << "only the allowed redirect was followed";
}

// Output is in key order whatever the input order, with spaces as %20, ASCII letters, digits and
// '~' kept, and ':', '/', '+', '=', '&' and UTF-8 bytes percent-escaped.
TEST(OAuthTokenEndpointClientTest, EncodesTheFormStrictly) {
    EXPECT_EQ(OAuthTokenEndpointClient::encodeForm({{"scope", "read write"}, {"grant_type", "client_credentials"}}),
              "grant_type=client_credentials&scope=read%20write");
    EXPECT_EQ(OAuthTokenEndpointClient::encodeForm({{"resource", "https://api.example/mcp"}, {"x", "é~+=&"}}),
              "resource=https%3A%2F%2Fapi.example%2Fmcp&x=%C3%A9~%2B%3D%26");
    // An empty form encodes to an empty string.
    EXPECT_EQ(OAuthTokenEndpointClient::encodeForm({}), "");
}

TEST(OAuthTokenEndpointClientTest, SendsTheRequestAndChecksTheReply) {
    Server s;
    const OAuthTokenEndpointClient client;
    // Each call replaces the /token route, so one Server serves every reply below. Authentication
    // defaults to client_secret_basic.
    const auto request = [&](Reply reply, Authentication authentication = Authentication::clientSecretBasic("id", "pw")) {
        s.routes["/token"] = reply;
        // The form already holds a client_id, to show how each authentication method treats a form
        // that sets one.
        std::map<std::string, std::string> form{{"grant_type", "client_credentials"}, {"client_id", "extra"}};
        return s.run([&]() -> asio::awaitable<OAuthTokenResponse> {
            co_return co_await client.request(form, s.u("/token"), authentication, s.session);
        });
    };
    // The token type is accepted despite surrounding whitespace and mixed case, yet the response
    // keeps it verbatim.
    const auto token = request({200, kJSON, R"({"access_token":"a","token_type":" bEaReR\n","expires_in":60})"});
    EXPECT_EQ(token, (OAuthTokenResponse{"a", " bEaReR\n", 60, std::nullopt, std::nullopt}));
    const auto& sent = s.server.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.headers.get("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.headers.get("Accept"), "application/json");
    EXPECT_EQ(sent.headers.get("Authorization"), "Basic aWQ6cHc=");
    // Under basic authentication the form's own client_id is sent unchanged.
    EXPECT_EQ(sent.body, "client_id=extra&grant_type=client_credentials");

    request({200, kJSON, R"({"access_token":"a","token_type":"Bearer"})"}, Authentication::clientSecretPost("id", "pw"));
    // Under client_secret_post the configured id replaces the form's client_id and the secret is
    // added as a field, so neither travels in a header.
    EXPECT_EQ(s.server.requests().back().body, "client_id=id&client_secret=pw&grant_type=client_credentials");
    EXPECT_FALSE(s.server.requests().back().headers.contains("Authorization"));

    struct Case {
        Reply reply;
        std::string failure;
    };
    // Any status outside 2xx fails, including 304 and a 302 that is not followed. The OAuth error
    // code is quoted only from a JSON error body. A missing access_token is a decoding error; an
    // empty token, a blank type or a non-bearer type is an invalid response.
    const std::vector<Case> cases = {
        {{400, kJSON, R"({"error":"invalid_grant","error_description":"no"})"},
         "Token request failed with status 400 (oauth_error: invalid_grant)"},
        {{503, {{"Content-Type", "text/html"}}, "<html>down</html>"}, "Token request failed with status 503"},
        {{304, {}, ""}, "Token request failed with status 304"},
        {{302, {{"Location", "https://elsewhere.example/token"}}, ""}, "Token request failed with status 302"},
        {{200, kJSON, R"({"token_type":"Bearer"})"}, "decoding"},
        {{200, kJSON, R"({"access_token":"","token_type":"Bearer"})"}, "Token response is invalid"},
        {{200, kJSON, R"({"access_token":"a","token_type":"  "})"}, "Token response is invalid"},
        {{200, kJSON, R"({"access_token":"a","token_type":"mac"})"}, "Token response is invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        EXPECT_EQ(failureText([&] { request(c.reply); }), c.failure);
    }
}

TEST(OAuthClientRegistrarTest, DecidesWhetherAndHowToRegister) {
    Server s;
    s.routes["/register"] = {201, kJSON, R"({"client_id":"new-id"})"};
    const OAuthClientRegistrar registrar(OAuthURLValidator(true));
    // Builds a configuration with a name and a loopback redirect URI. It attaches the /register
    // endpoint only when asked and sets whether the server advertises document support.
    const auto registerWith = [&](Authentication authentication, bool documentSupported, bool withEndpoint,
                                  OAuthConfiguration::GrantType grant = OAuthConfiguration::GrantType::clientCredentials) {
        OAuthConfiguration configuration(grant, std::move(authentication));
        configuration.clientName = "Test Client";
        configuration.authorizationRedirectURI = boost::urls::url("http://127.0.0.1:50001/callback");
        OAuthAuthorizationServerMetadata metadata;
        metadata.clientIDMetadataDocumentSupported = documentSupported;
        if (withEndpoint) metadata.registrationEndpoint = s.u("/register");
        return s.run([&]() -> asio::awaitable<std::optional<OAuthClientRegistration>> {
            co_return co_await registrar.register_(configuration, metadata, s.session);
        });
    };
    struct Case {
        const char* name;
        Authentication authentication;
        bool documentSupported;
        bool withEndpoint;
        std::string outcome;  // "none", "registered" or a failure text
    };
    const std::string cimdURL = "https://app.example/client.json";
    // Trace: secret authentication never registers. An https document URL with a path is used
    // as-is when supported. An http or path-less document URL fails. An unsupported document fails
    // unless an endpoint exists, in which case registration happens. A plain id registers only
    // when an endpoint exists, even if documents are supported.
    const std::vector<Case> cases = {
        {"SecretPost", Authentication::clientSecretPost("c", "s"), true, true, "none"},
        {"DocumentURL", Authentication::none(cimdURL), true, true, "none"},
        {"HttpDocumentURL", Authentication::none("http://app.example/c.json"), true, true,
         "Client ID metadata document URL must use https and include a path: http://app.example/c.json"},
        {"RootDocumentURL", Authentication::none("https://app.example/"), true, true,
         "Client ID metadata document URL must use https and include a path: https://app.example/"},
        {"DocumentUnsupported", Authentication::none(cimdURL), false, false,
         "Authorization server does not support Client ID Metadata Documents; configure pre-registered credentials or "
         "ensure the server advertises client_id_metadata_document_supported: " + cimdURL},
        {"DocumentUnsupportedButRegistration", Authentication::none(cimdURL), false, true, "registered"},
        {"PlainIDWithoutEndpoint", Authentication::none("client-42"), false, false, "none"},
        {"PlainIDWithDocumentSupport", Authentication::none("client-42"), true, true, "registered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting requests from here shows whether this case posted exactly one registration.
        const auto before = s.server.requests().size();
        std::string outcome = "none";
        const auto failure = failureText([&] {
            auto result = registerWith(c.authentication, c.documentSupported, c.withEndpoint);
            if (result) {
                // The registration reply has no secret, so the new client id is used with no
                // authentication.
                EXPECT_EQ(result->updatedAuthentication, Authentication::none("new-id"));
                outcome = "registered";
            }
        });
        // A thrown failure overrides "none", so the outcome is a single value to compare.
        if (failure != "none") outcome = failure;
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(s.server.requests().size() - before, c.outcome == "registered" ? 1u : 0u);
    }
}

TEST(OAuthClientRegistrarTest, PostsTheRegistrationOfEachGrant) {
    Server s;
    s.routes["/register"] = {201, kJSON, R"({"client_id":"new-id"})"};
    const OAuthClientRegistrar registrar(OAuthURLValidator(true));
    const auto registerWith = [&](OAuthConfiguration::GrantType grant) {
        OAuthConfiguration configuration(grant, Authentication::none("c"));
        configuration.clientName = "Test Client";
        configuration.authorizationRedirectURI = boost::urls::url("http://127.0.0.1:50001/callback");
        OAuthAuthorizationServerMetadata metadata;
        metadata.registrationEndpoint = s.u("/register");
        return s.run([&]() -> asio::awaitable<std::optional<OAuthClientRegistration>> {
            co_return co_await registrar.register_(configuration, metadata, s.session);
        });
    };
    // A client-credentials registration sends only the name, the grant and method none; the
    // configured redirect URI is left out.
    registerWith(OAuthConfiguration::GrantType::clientCredentials);
    // Comparing parsed JSON makes key order and whitespace irrelevant.
    EXPECT_EQ(platform::json::parse(s.server.requests().back().body),
              platform::json::parse(
                  R"({"client_name":"Test Client","grant_types":["client_credentials"],"token_endpoint_auth_method":"none"})"));
    // The authorization-code grant adds refresh_token, the code response type and the redirect
    // URI.
    const auto result = registerWith(OAuthConfiguration::GrantType::authorizationCode);
    const auto& sent = s.server.requests().back();
    EXPECT_EQ(platform::json::parse(sent.body),
              platform::json::parse(R"({"client_name":"Test Client","grant_types":["authorization_code","refresh_token"],
                  "token_endpoint_auth_method":"none","response_types":["code"],
                  "redirect_uris":["http://127.0.0.1:50001/callback"]})"));
    EXPECT_EQ(sent.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(result->response.clientID, "new-id");

    // A registration failure uses the same "Token request failed" wording and quotes the error
    // code from a JSON body.
    s.routes["/register"] = {400, kJSON, R"({"error":"invalid_client_metadata"})"};
    EXPECT_EQ(failureText([&] { registerWith(OAuthConfiguration::GrantType::clientCredentials); }),
              "Token request failed with status 400 (oauth_error: invalid_client_metadata)");
    s.routes["/register"] = {500, {{"Content-Type", "text/html"}}, "<html/>"};
    EXPECT_EQ(failureText([&] { registerWith(OAuthConfiguration::GrantType::clientCredentials); }),
              "Token request failed with status 500");
    // A 201 reply without client_id fails as a decoding error.
    s.routes["/register"] = {201, kJSON, R"({"client_secret":"x"})"};
    EXPECT_EQ(failureText([&] { registerWith(OAuthConfiguration::GrantType::clientCredentials); }), "decoding");

    // The strict validator refuses a plain-http registration endpoint, and the error names the
    // endpoint.
    const OAuthClientRegistrar strict(OAuthURLValidator(false));
    EXPECT_EQ(failureText([&] {
                  OAuthAuthorizationServerMetadata metadata;
                  metadata.registrationEndpoint = s.u("/register");
                  const OAuthConfiguration configuration(OAuthConfiguration::GrantType::clientCredentials,
                                                         Authentication::none("c"));
                  s.run([&]() -> asio::awaitable<void> { co_await strict.register_(configuration, metadata, s.session); });
              }),
              "Client registration endpoint must use https: " + s.url("/register"));
}

TEST(OAuthClientRegistrarTest, UpdatedAuthenticationKeepsTheMethod) {
    const OAuthClientRegistrationResponse withSecret{"new", "new-secret", std::nullopt, std::nullopt};
    const OAuthClientRegistrationResponse withoutSecret{"new", std::nullopt, std::nullopt, std::nullopt};
    // With no secret in the reply, the old secret is kept under the new id and the method stays
    // basic.
    EXPECT_EQ(OAuthClientRegistrar::updatedAuthentication(withoutSecret, Authentication::clientSecretBasic("old", "s")),
              Authentication::clientSecretBasic("new", "s"));
    // A returned secret replaces the old one while the post method is kept.
    EXPECT_EQ(OAuthClientRegistrar::updatedAuthentication(withSecret, Authentication::clientSecretPost("old", "s")),
              Authentication::clientSecretPost("new", "new-secret"));
    // Without credentials, an issued secret is used the way the server says it must be.
    struct Case {
        std::optional<std::string> secret;
        std::optional<std::string> method;
        Authentication expected;
    };
    // Starting from no authentication: without a secret the result is always none. With a secret,
    // an absent or basic method gives basic and post gives post, while "none" or any other method
    // gives none.
    for (const auto& c : std::vector<Case>{
             {std::nullopt, std::nullopt, Authentication::none("new")},
             {std::nullopt, "client_secret_basic", Authentication::none("new")},
             {"s2", std::nullopt, Authentication::clientSecretBasic("new", "s2")},
             {"s2", "client_secret_basic", Authentication::clientSecretBasic("new", "s2")},
             {"s2", "client_secret_post", Authentication::clientSecretPost("new", "s2")},
             {"s2", "none", Authentication::none("new")},
             {"s2", "private_key_jwt", Authentication::none("new")},
         }) {
        const OAuthClientRegistrationResponse response{"new", c.secret, c.method, std::nullopt};
        EXPECT_EQ(OAuthClientRegistrar::updatedAuthentication(response, Authentication::none("old")), c.expected)
            << c.method.value_or("-");
    }
    auto factory = [](std::string, boost::urls::url) -> asio::awaitable<std::string> { co_return "jwt"; };
    // Private-key JWT keeps its method and assertion factory and takes only the new id; the
    // returned secret is ignored.
    const auto jwt = OAuthClientRegistrar::updatedAuthentication(withSecret, Authentication::privateKeyJWT("old", factory));
    EXPECT_EQ(jwt.method(), Authentication::Method::privateKeyJWT);
    EXPECT_EQ(jwt.clientID(), "new");
    EXPECT_TRUE(jwt.assertionFactory());
}

TEST(PKCETest, MakesVerifiersAndS256Challenges) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(PKCE::makeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The verifier's length equals the requested count, and every character comes from the
    // unreserved URL set.
    const auto verifier = PKCE::makeVerifier(64);
    EXPECT_EQ(verifier.size(), 64u);
    EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"), std::string::npos);
    // Two verifiers of the same length differ, so they are not fixed output.
    EXPECT_NE(verifier, PKCE::makeVerifier(64));
    // A zero or negative length gives an empty verifier instead of throwing.
    EXPECT_EQ(PKCE::makeVerifier(0), "");
    EXPECT_EQ(PKCE::makeVerifier(-3), "");
    const auto challenge = PKCE::makeChallenge(verifier);
    // A SHA-256 digest is 32 bytes, or 256 bits; base64url without padding needs ceil(256 / 6) =
    // 43 characters, and no '+', '/' or '='.
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(challenge.find_first_of("+/="), std::string::npos);

    const auto check = [](std::optional<std::vector<std::string>> methods) {
        OAuthAuthorizationServerMetadata metadata;
        metadata.codeChallengeMethodsSupported = std::move(methods);
        return failureText([&] { PKCE::checkSupport(metadata); });
    };
    // "s256" in lower case counts as S256, so the method names are matched without regard to case.
    EXPECT_EQ(check(std::vector<std::string>{"plain", "s256"}), "none");
    EXPECT_EQ(check(std::vector<std::string>{"plain"}), "Authorization server metadata must support PKCE S256 (advertised: plain)");
    // An empty list is treated the same as an absent one.
    EXPECT_EQ(check(std::vector<std::string>{}), "Authorization server metadata must include code_challenge_methods_supported for PKCE");
    EXPECT_EQ(check(std::nullopt), "Authorization server metadata must include code_challenge_methods_supported for PKCE");
}

TEST(OAuthAuthorizationCodeFlowTest, BuildsTheAuthorizationURL) {
    const OAuthAuthorizationCodeFlow flow;
    const DefaultOAuthScopeSelector selector;
    const auto build = [&](std::optional<std::set<std::string>> scopes) {
        return std::string(flow.buildURL(boost::urls::url("https://as.example/authorize?old=1"),
                                         boost::urls::url("https://api.example/mcp"),
                                         boost::urls::url("http://127.0.0.1:50001/callback"), "my client", "CH", scopes,
                                         "ST", selector)
                               .buffer());
    };
    // The query already on the authorization endpoint is dropped. Parameters follow in a fixed
    // order, and the space in the client id becomes %20.
    const std::string base =
        "https://as.example/authorize?response_type=code&client_id=my%20client&redirect_uri=http%3A%2F%2F127.0.0.1%3A50001"
        "%2Fcallback&state=ST&resource=https%3A%2F%2Fapi.example%2Fmcp&code_challenge=CH&code_challenge_method=S256";
    // Scopes come out sorted, joined by a space that encodes as %20, and appended last.
    EXPECT_EQ(build(std::set<std::string>{"b", "a"}), base + "&scope=a%20b");
    // An empty scope set and no scope set both leave out the scope parameter entirely.
    EXPECT_EQ(build(std::set<std::string>{}), base);
    EXPECT_EQ(build(std::nullopt), base);
}

TEST(OAuthAuthorizationCodeFlowTest, ReadsTheCodeFromTheRedirect) {
    Server s;
    const OAuthAuthorizationCodeFlow flow;
    const boost::urls::url redirect("http://localhost/callback");
    const auto perform = [&](Reply reply) {
        s.routes["/authorize"] = reply;
        return s.run([&]() -> asio::awaitable<std::string> {
            // With no delegate, the flow requests the authorization URL over HTTP itself and reads
            // the redirect it receives.
            co_return co_await flow.perform(s.u("/authorize?x=1"), redirect, "S1", nullptr, s.session);
        });
    };
    const auto redirectTo = [](std::string location) { return Reply{302, {{"Location", std::move(location)}}, ""}; };
    EXPECT_EQ(perform(redirectTo("http://localhost/callback?state=S1&code=C1")), "C1");
    // The authorization request asks for HTML or JSON.
    EXPECT_EQ(s.server.requests().back().headers.get("Accept"), "text/html, application/json");
    // Scheme and host case and an explicit default port 80 still match the redirect URI. With a
    // repeated state, the first value S1 is the one checked.
    EXPECT_EQ(perform(redirectTo("HTTP://LOCALHOST:80/callback?code=C2&state=S1&state=S2")), "C2");
    struct Case {
        Reply reply;
        std::string failure;
    };
    // Trace: a trailing slash or a relative Location is a URI mismatch. An empty state, or a
    // "State" parameter differing in case, counts as missing. An error without a code is a missing
    // code. An empty Location and a 200 login page both count as having no redirect. A 401 reports
    // its status.
    const std::vector<Case> cases = {
        {redirectTo("http://localhost/callback/?state=S1&code=C"),
         "Authorization response redirect URI mismatch. Expected http://localhost/callback, got "
         "http://localhost/callback/?state=S1&code=C"},
        {redirectTo("/callback?state=S1&code=C"),
         "Authorization response redirect URI mismatch. Expected http://localhost/callback, got /callback?state=S1&code=C"},
        {redirectTo("http://localhost/callback?state=&code=C"), "Authorization response is missing state"},
        {redirectTo("http://localhost/callback?State=S1&code=C"), "Authorization response is missing state"},
        {redirectTo("http://localhost/callback?state=S2&code=C"), "Authorization response state mismatch. Expected S1, got S2"},
        {redirectTo("http://localhost/callback?state=S1&error=access_denied"),
         "Authorization response is missing the authorization code"},
        {redirectTo(""), "Authorization response is missing redirect location"},
        {Reply{200, {{"Content-Type", "text/html"}}, "<form>login</form>"}, "Authorization response is missing redirect location"},
        {Reply{401, {}, ""}, "Authorization request failed with status 401"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        EXPECT_EQ(failureText([&] { perform(c.reply); }), c.failure);
    }
}

TEST(OAuthAuthorizationCodeFlowTest, HandsTheURLToTheDelegate) {
    class Delegate final : public OAuthAuthorizationDelegate {
    public:
        std::string seen;
        asio::awaitable<boost::urls::url> authorize(boost::urls::url url) override {
            seen = url.buffer();
            co_return boost::urls::url("https://app.example/cb?code=D&state=S");
        }
    };
    auto delegate = std::make_shared<Delegate>();
    Server s;
    const auto code = s.run([&]() -> asio::awaitable<std::string> {
        // The expected redirect URI gives port 443 explicitly, while the delegate returns none,
        // and the two still match.
        co_return co_await OAuthAuthorizationCodeFlow().perform(boost::urls::url("https://as.example/authorize?a=b"),
                                                                boost::urls::url("https://app.example:443/cb"), "S",
                                                                delegate, s.session);
    });
    EXPECT_EQ(code, "D");
    EXPECT_EQ(delegate->seen, "https://as.example/authorize?a=b");
    // With a delegate, no HTTP request is made: the delegate's returned URL stands in for the
    // server's redirect.
    EXPECT_TRUE(s.server.requests().empty());
}

}  // namespace
}  // namespace mcp
