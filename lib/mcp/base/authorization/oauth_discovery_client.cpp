/*
 * Fetches OAuth discovery documents: protected resource metadata first, then the metadata of an
 * authorization server it names. Every fetch is a JSON GET from jsonGetRequest that carries a
 * redirect check, built from a copy of the validator, which applies that lookup's URL rule and
 * refuses private IP literals. Candidates, and each candidate's well-known URLs, are tried
 * strictly in order, one request at a time, and the first acceptable document ends the search. In
 * protected resource discovery an OAuthAuthorizationError ends the whole search. In authorization
 * server discovery any failure but cancellation only passes that URL over.
 */
#include "mcp/base/authorization/oauth_discovery_client.hpp"

#include "mcp/base/authorization/detail/url_text.hpp"
#include "mcp/base/authorization/oauth_authorization_error.hpp"
#include "platform/async/cancellation_error.hpp"
#include "platform/text.hpp"

#include <functional>
#include <optional>
#include <utility>

namespace mcp {

namespace detail {

platform::http::Request jsonGetRequest(boost::urls::url_view url,
                                       std::function<void(const boost::urls::url&)> checkRedirect) {
    platform::http::Request request;
    request.method = "GET";
    request.url = boost::urls::url(url);
    request.headers.set("Accept", "application/json");
    request.timeout = std::chrono::seconds(60);
    request.checkRedirect = std::move(checkRedirect);
    return request;
}

}  // namespace detail

namespace {

// Only a host that reads as a private IP literal throws. A host name, or a URL with no host,
// passes.
void refusePrivateHost(const OAuthURLValidator& validator, const boost::urls::url& url, const std::string& context) {
    if (auto host = detail::lowercasedHost(url); host && validator.isPrivateIPHost(*host)) {
        throw OAuthAuthorizationError::privateIPAddressBlocked(context, std::string(url.buffer()));
    }
}

// An issuer the rules allow and that is no private address.
bool isUsableIssuer(const OAuthURLValidator& validator, const boost::urls::url& candidate) {
    // A validation failure becomes false, so the caller skips this candidate instead of aborting
    // discovery. For example, an http issuer is skipped while loopback http is not allowed.
    try {
        validator.validateAuthorizationServer(candidate, "Authorization server issuer");
    } catch (const OAuthAuthorizationError&) {
        return false;
    }
    auto host = detail::lowercasedHost(candidate);
    return !host || !validator.isPrivateIPHost(*host);
}

// The metadata document at `url`, or nothing when it cannot be fetched or read.
boost::asio::awaitable<std::optional<OAuthAuthorizationServerMetadata>> fetchServerMetadata(
    platform::http::Client& session, boost::urls::url url, std::function<void(const boost::urls::url&)> checkRedirect) {
    try {
        auto response = co_await session.fetch(detail::jsonGetRequest(url, std::move(checkRedirect)), detail::kOAuthBodyLimit);
        if (response.status < 200 || response.status > 299) co_return std::nullopt;
        co_return detail::decodeDocument<OAuthAuthorizationServerMetadata>(response.body);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

// The refusal of a document that speaks for another issuer than the one asked; nothing when it
// names none or the same one.
std::optional<OAuthAuthorizationError> issuerMismatch(const boost::urls::url& candidate,
                                                      const OAuthAuthorizationServerMetadata& metadata) {
    if (!metadata.issuer) return std::nullopt;
    const auto issuer = platform::asciiLowercased(metadata.issuer->buffer());
    if (issuer == platform::asciiLowercased(candidate.buffer())) return std::nullopt;
    return OAuthAuthorizationError::authorizationServerIssuerMismatch(std::string(candidate.buffer()),
                                                                      std::string(metadata.issuer->buffer()));
}

}  // namespace

boost::asio::awaitable<OAuthProtectedResourceMetadata> OAuthDiscoveryClient::fetchProtectedResourceMetadata(
    std::vector<boost::urls::url> candidates, std::optional<boost::urls::url> fallbackIssuer,
    platform::http::Client& session) const {
    // The validator is captured by copy, so the check does not depend on this client for as long
    // as the request holds it.
    const auto checkRedirect = [validator = urlValidator_](const boost::urls::url& target) {
        const std::string context = "Protected resource metadata redirect";
        validator.validateHTTPSOrLoopback(target, context);
        refusePrivateHost(validator, target, context);
    };
    for (const auto& candidate : candidates) {
        platform::http::BufferedResponse response;
        // An OAuthAuthorizationError, such as a refused redirect, ends discovery. An HttpError,
        // such as a failed connection, only moves on to the next candidate.
        try {
            response =
                co_await session.fetch(detail::jsonGetRequest(candidate, checkRedirect), detail::kOAuthBodyLimit);
        } catch (const OAuthAuthorizationError&) {
            throw;
        } catch (const platform::http::HttpError&) {
            continue;
        }
        if (response.status < 200 || response.status > 299) continue;
        std::optional<OAuthProtectedResourceMetadata> metadata;
        // The OAuthAuthorizationError handler must come before the std::exception one, or such
        // errors would be swallowed if they derive from it.
        try {
            metadata = detail::decodeDocument<OAuthProtectedResourceMetadata>(response.body);
        } catch (const OAuthAuthorizationError&) {
            throw;
        } catch (const std::exception&) {
            continue;
        }
        // A document that lists no authorization servers is a miss, so a later candidate or the
        // fallback can still supply one.
        if (!metadata->authorizationServers.empty()) co_return std::move(*metadata);
    }
    // For example, when every candidate answers 404 and fallbackIssuer is set, the result names
    // only that issuer and leaves every other field at its default.
    if (fallbackIssuer) {
        OAuthProtectedResourceMetadata metadata;
        metadata.authorizationServers.push_back(std::move(*fallbackIssuer));
        co_return metadata;
    }
    throw OAuthAuthorizationError::plain(OAuthAuthorizationError::Kind::metadataDiscoveryFailed);
}

boost::asio::awaitable<OAuthAuthorizationServerResolution> OAuthDiscoveryClient::fetchAuthorizationServerMetadata(
    std::vector<boost::urls::url> candidates, platform::http::Client& session) const {
    // Holds the first issuer refusal across all candidates and URLs, so the final error can say
    // why discovery failed.
    std::optional<OAuthAuthorizationError> firstMismatch;
    // A redirect that fails the candidates' rules passes the candidate over, as the rules would.
    const auto checkRedirect = [validator = urlValidator_](const boost::urls::url& target) {
        const std::string context = "Authorization server metadata redirect";
        validator.validateAuthorizationServer(target, context);
        refusePrivateHost(validator, target, context);
    };
    for (const auto& candidate : candidates) {
        if (!isUsableIssuer(urlValidator_, candidate)) continue;
        for (const auto& metadataURL : metadataDiscovery_->authorizationServerMetadataURLs(candidate)) {
            auto metadata = co_await fetchServerMetadata(session, metadataURL, checkRedirect);
            if (!metadata) continue;
            auto mismatch = issuerMismatch(candidate, *metadata);
            if (!mismatch) co_return OAuthAuthorizationServerResolution{candidate, std::move(*metadata)};
            // A document speaking for another issuer than the one asked could be a mix-up attack;
            // it is remembered only to say why discovery failed.
            if (!firstMismatch) firstMismatch = std::move(mismatch);
        }
    }
    // This is thrown only after every URL is tried, so a mismatching document never hides a
    // matching one found later.
    if (firstMismatch) throw *firstMismatch;
    throw OAuthAuthorizationError::plain(OAuthAuthorizationError::Kind::authorizationServerMetadataDiscoveryFailed);
}

}  // namespace mcp
