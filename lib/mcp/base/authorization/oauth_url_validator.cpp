/*
 * Applies the URL rules for OAuth traffic and detects private IP literals. Each validate method
 * except validateRedirectURI starts from checkedParts. checkedParts lower-cases the scheme and
 * host, and refuses a URL with no scheme, a missing or empty host, or a fragment. The rule then
 * accepts https, or http to a loopback host under its own condition. isPrivateIPHost reads the
 * host first as an IPv4 literal in any numeric form, then as IPv6 through inet_pton, judging
 * ::ffff:a.b.c.d by its IPv4 part.
 */
#include "mcp/base/authorization/oauth_url_validator.hpp"

#include "mcp/base/authorization/detail/url_text.hpp"
#include "mcp/base/authorization/oauth_authorization_error.hpp"
#include "platform/text.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mcp {

namespace {

struct Parts {
    std::optional<std::string> scheme;
    std::optional<std::string> host;
};

/// Scheme and host lower-cased, after the checks every rule starts with.
Parts checkedParts(boost::urls::url_view url, std::string_view context) {
    Parts parts{detail::lowercasedScheme(url), detail::lowercasedHost(url)};
    if (!parts.scheme || !parts.host || parts.host->empty() || url.has_fragment()) {
        throw OAuthAuthorizationError::invalidResourceURI("Invalid " + std::string(context) + ": " + std::string(url.buffer()));
    }
    return parts;
}

bool privateIPv4(const unsigned char* octets) {
    const int a = octets[0];
    const int b = octets[1];
    return a == 10 || (a == 100 && b >= 64 && b <= 127) || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
           (a == 192 && b == 168);
}

// One part of an IPv4 literal from `position` on: decimal, octal with a leading 0 or hexadecimal
// with 0x; `position` is left after it. Nothing when it is no number or exceeds 32 bits.
std::optional<std::uint64_t> ipv4Part(std::string_view text, std::size_t& position) {
    // Every part must start with a decimal digit, so an empty part, as in "1..2", is refused.
    if (position == text.size() || text[position] < '0' || text[position] > '9') return std::nullopt;
    unsigned base = 10;
    if (text[position] == '0') {
        base = 8;
        ++position;
        if (position < text.size() && (text[position] == 'x' || text[position] == 'X')) {
            base = 16;
            ++position;
        }
    }
    std::uint64_t value = 0;
    const auto start = position;
    for (; position < text.size(); ++position) {
        const int digit = platform::hexDigitValue(text[position]);
        // hexDigitValue also accepts a to f, so the base test is what stops "09" at the 9. The
        // caller then finds no dot there and refuses the literal.
        if (digit < 0 || static_cast<unsigned>(digit) >= base) break;
        value = value * base + digit;
        // Checking after each digit keeps value under 2^32 before the next multiplication by at
        // most 16, so it cannot overflow 64 bits.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    // "0x" needs a digit after it; a lone "0" is a whole part.
    if (base == 16 && position == start) return std::nullopt;
    return value;
}

// An IPv4 literal in every form the resolver takes (inet_aton's, the whole text): one to four
// parts, each decimal, octal with a leading 0 or hexadecimal with 0x; the last part fills the
// bytes the others leave, so "167772161", "0xa.0.0.1", "012.0.0.1" and "10.1" all name 10.0.0.1.
std::optional<std::array<unsigned char, 4>> ipv4Literal(std::string_view text) {
    std::array<std::uint64_t, 4> parts{};
    std::size_t count = 0;
    for (std::size_t position = 0;;) {
        // A fourth dot would start a fifth part, so "1.2.3.4.5" is refused.
        if (count == parts.size()) return std::nullopt;
        const auto part = ipv4Part(text, position);
        if (!part) return std::nullopt;
        parts[count++] = *part;
        if (position == text.size()) break;
        if (text[position] != '.') return std::nullopt;
        ++position;
    }
    std::uint64_t address = 0;
    for (std::size_t index = 0; index + 1 < count; ++index) {
        if (parts[index] > 0xFF) return std::nullopt;
        address |= parts[index] << (8 * (3 - index));
    }
    const std::uint64_t last = parts[count - 1];
    if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    address |= last;
    std::array<unsigned char, 4> octets{};
    for (std::size_t index = 0; index < octets.size(); ++index) {
        octets[index] = static_cast<unsigned char>(address >> (8 * (3 - index)));
    }
    return octets;
}

}  // namespace

void OAuthURLValidator::validateAuthorizationServer(boost::urls::url_view url, std::string_view context) const {
    const auto parts = checkedParts(url, context);
    if (allowLoopbackHTTPForAuthorizationServer && parts.scheme == "http" && detail::isLoopbackHost(*parts.host)) return;
    if (parts.scheme == "https") return;
    throw OAuthAuthorizationError::insecureAuthorizationServerEndpoint(std::string(context), std::string(url.buffer()));
}

void OAuthURLValidator::validateHTTPSOrLoopback(boost::urls::url_view url, std::string_view context) const {
    const auto parts = checkedParts(url, context);
    if (parts.scheme == "https") return;
    if (parts.scheme == "http" && detail::isLoopbackHost(*parts.host)) return;
    throw OAuthAuthorizationError::insecureOAuthEndpoint(std::string(context), std::string(url.buffer()));
}

void OAuthURLValidator::validateRedirectURI(boost::urls::url_view url) const {
    const auto scheme = detail::lowercasedScheme(url);
    const auto refuse = [&] { return OAuthAuthorizationError::invalidRedirectURI(std::string(url.buffer())); };
    // Unlike the endpoint rules, this one checks no host for https; http still needs a loopback
    // host.
    if (!scheme || url.has_fragment()) throw refuse();
    if (scheme == "https") return;
    const auto host = detail::lowercasedHost(url);
    if (scheme == "http" && host && detail::isLoopbackHost(*host)) return;
    throw refuse();
}

bool OAuthURLValidator::isPrivateIPHost(std::string_view host) const {
    std::string text(host);
    // Brackets are stripped, so the URL host "[fe80::1]" is judged as fe80::1.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    // IPv4 is tried first so that forms inet_pton refuses, such as "0xa.0.0.1", are still judged.
    if (const auto ipv4 = ipv4Literal(text)) return privateIPv4(ipv4->data());
    std::array<unsigned char, 16> address{};
    if (inet_pton(AF_INET6, text.c_str(), address.data()) == 1) {
        static constexpr std::array<unsigned char, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::equal(mappedPrefix.begin(), mappedPrefix.end(), address.begin())) return privateIPv4(address.data() + 12);
        // The mask 0xFE catches both fc and fd (fc00::/7). The second test is fe80::/10: fe80
        // through febf.
        return (address[0] & 0xFE) == 0xFC || (address[0] == 0xFE && (address[1] & 0xC0) == 0x80);
    }
    return false;
}

}  // namespace mcp
