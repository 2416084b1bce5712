/*
 * Small URL helpers shared by the authorization code: they parse text into a URL, lower-case the
 * scheme and host so that comparisons ignore case, and recognise the three loopback host
 * spellings.
 */
#include "mcp/base/authorization/detail/url_text.hpp"
#include "platform/text.hpp"

#include <boost/url/parse.hpp>

namespace mcp::detail {

std::optional<boost::urls::url> urlFromText(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto parsed = boost::urls::parse_uri_reference(text);
    if (!parsed) return std::nullopt;
    return boost::urls::url(*parsed);
}

std::optional<std::string> lowercasedScheme(boost::urls::url_view url) {
    if (!url.has_scheme()) return std::nullopt;
    return platform::asciiLowercased(url.scheme());
}

std::optional<std::string> lowercasedHost(boost::urls::url_view url) {
    if (!url.has_authority()) return std::nullopt;
    // host_address returns an IPv6 host without its brackets, so "[::1]" reaches isLoopbackHost as
    // "::1".
    return platform::asciiLowercased(url.host_address());
}

bool isLoopbackHost(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

void lowercaseSchemeAndHost(boost::urls::url& url) {
    if (url.has_scheme()) url.set_scheme(platform::asciiLowercased(url.scheme()));
    // This works on the encoded host, so percent escapes stay escaped; only the case of their hex
    // digits can change, which keeps their meaning.
    if (url.has_authority()) url.set_encoded_host(platform::asciiLowercased(url.encoded_host()));
}

}  // namespace mcp::detail
