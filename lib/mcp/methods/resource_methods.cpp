/*
 * Encodes and decodes the parameters and results of the resource methods, and hashes each from the
 * fields its defaulted equality compares. The three paged list results share the page helpers and
 * differ only in the member key, while the read result and the single-URI parameters are written
 * directly. ResourceParameters serves read, subscribe, unsubscribe and the updated notification,
 * so a change to its encoding reaches all four.
 */
#include "mcp/methods/resource_methods.hpp"

#include <boost/json/object.hpp>

#include "mcp/base/detail/page_coding.hpp"
#include "mcp/base/hashing.hpp"
#include "platform/json/codec.hpp"

namespace mcp {

namespace {

using platform::json::optional;
using platform::json::required;

}  // namespace

boost::json::value ResourceParameters::toJSON() const {
    // Always exactly one member; the URI is passed through without checks.
    return boost::json::object{{"uri", uri}};
}

ResourceParameters ResourceParameters::fromJSON(const boost::json::value& json) {
    // Builds the result through the converting constructor from the decoded string.
    return {required<std::string>(platform::json::asObject(json), "uri")};
}

boost::json::value ListResources::Result::toJSON() const {
    return detail::writePage("resources", resources, nextCursor, meta);
}

ListResources::Result ListResources::Result::fromJSON(const boost::json::value& json) {
    return detail::readPage<Result, Resource>(json, "resources");
}

boost::json::value ReadResource::Result::toJSON() const {
    boost::json::object json;
    json.reserve(2);
    // Contents are written even when empty, as [], because fromJSON requires the key.
    json.emplace("contents", platform::json::encode(contents));
    if (meta) json.emplace("_meta", meta->toJSON());
    return json;
}

ReadResource::Result ReadResource::Result::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    auto contents = required<std::vector<Resource::Content>>(object, "contents");
    return Result{std::move(contents), optional<Metadata>(object, "_meta")};
}

boost::json::value ListResourceTemplates::Result::toJSON() const {
    // The JSON key differs from the field name templates, and this key, not the field name, is
    // what fromJSON reads back.
    return detail::writePage("resourceTemplates", templates, nextCursor, meta);
}

ListResourceTemplates::Result ListResourceTemplates::Result::fromJSON(const boost::json::value& json) {
    return detail::readPage<Result, Resource::Template>(json, "resourceTemplates");
}

}  // namespace mcp

std::size_t std::hash<mcp::ResourceParameters>::operator()(const mcp::ResourceParameters& parameters) const noexcept {
    return mcp::hashValues(parameters.uri);
}

std::size_t std::hash<mcp::ListResources::Result>::operator()(const mcp::ListResources::Result& result) const noexcept {
    return mcp::hashValues(result.resources, result.nextCursor, result.meta);
}

std::size_t std::hash<mcp::ReadResource::Result>::operator()(const mcp::ReadResource::Result& result) const noexcept {
    return mcp::hashValues(result.contents, result.meta);
}

std::size_t std::hash<mcp::ListResourceTemplates::Result>::operator()(
    const mcp::ListResourceTemplates::Result& result) const noexcept {
    return mcp::hashValues(result.templates, result.nextCursor, result.meta);
}
