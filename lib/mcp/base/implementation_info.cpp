/*
 * Converts a peer's implementation record to and from its JSON object, and hashes it for the
 * std::hash specialization. `toJSON` writes the members in field order and skips each optional
 * that is empty. `fromJSON` reads the members back through the codec's required and optional
 * helpers and builds the record with the constructor.
 */
#include "mcp/base/implementation_info.hpp"

#include <boost/json/object.hpp>

#include "mcp/base/hashing.hpp"
#include "platform/json/codec.hpp"

namespace mcp {

// The parameters come in the constructor's own order: name, version, then the optionals. The
// initializers follow the field order, where title sits between name and version.
ImplementationInfo::ImplementationInfo(std::string name, std::string version, std::optional<std::string> title,
                                       std::optional<std::string> description, std::optional<std::string> websiteUrl,
                                       std::optional<std::vector<Icon>> icons)
    : name(std::move(name)),
      title(std::move(title)),
      version(std::move(version)),
      description(std::move(description)),
      websiteUrl(std::move(websiteUrl)),
      icons(std::move(icons)) {}

boost::json::value ImplementationInfo::toJSON() const {
    boost::json::object json;
    json.emplace("name", name);
    if (title) json.emplace("title", *title);
    json.emplace("version", version);
    if (description) json.emplace("description", *description);
    if (websiteUrl) json.emplace("websiteUrl", *websiteUrl);
    if (icons) json.emplace("icons", platform::json::encode(*icons));
    return json;
}

ImplementationInfo ImplementationInfo::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    auto name = platform::json::required<std::string>(object, "name");
    auto title = platform::json::optional<std::string>(object, "title");
    auto version = platform::json::required<std::string>(object, "version");
    auto description = platform::json::optional<std::string>(object, "description");
    auto websiteUrl = platform::json::optional<std::string>(object, "websiteUrl");
    auto icons = platform::json::optional<std::vector<Icon>>(object, "icons");
    // The constructor takes version second, so here it goes ahead of title; passing them in field
    // order would put the version into the title.
    return ImplementationInfo(std::move(name), std::move(version), std::move(title), std::move(description),
                              std::move(websiteUrl), std::move(icons));
}

}  // namespace mcp

// Hashes the same six fields that the defaulted == compares, so equal records hash alike.
std::size_t std::hash<mcp::ImplementationInfo>::operator()(const mcp::ImplementationInfo& info) const noexcept {
    return mcp::hashValues(info.name, info.title, info.version, info.description, info.websiteUrl, info.icons);
}
