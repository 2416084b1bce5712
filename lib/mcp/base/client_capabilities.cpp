/*
 * Converts ClientCapabilities and its sampling, elicitation and roots parts to and from JSON,
 * reads them from the library's Value type, and hashes them. A sampling or elicitation mode is a
 * marker: a member with any value but null declares it. fromValue walks the Value object once.
 * Whenever a member has a shape it cannot read, it hands the whole value to fromJSON, so the
 * result then comes from fromJSON. On both paths, elicitation that names no mode reads as the form
 * mode.
 */
#include "mcp/base/client_capabilities.hpp"

#include <boost/json/object.hpp>

#include "mcp/base/detail/value_object.hpp"
#include "mcp/base/hashing.hpp"
#include "platform/json/codec.hpp"

namespace mcp {

namespace {

// A marker is declared by any value but null.
bool declares(const boost::json::object& object, std::string_view key) {
    // {"tools": null} declares nothing, while {"tools": {}} or even {"tools": false} declares the
    // marker.
    const auto* member = object.if_contains(key);
    return member && !member->is_null();
}

template <class Marker>
std::optional<Marker> marker(const boost::json::object& object, std::string_view key) {
    if (declares(object, key)) return Marker{};
    return std::nullopt;
}

}  // namespace

boost::json::value ClientCapabilities::Sampling::toJSON() const {
    boost::json::object json;
    if (tools) json.emplace("tools", tools->toJSON());
    if (context) json.emplace("context", context->toJSON());
    return json;
}

ClientCapabilities::Sampling ClientCapabilities::Sampling::fromJSON(const boost::json::value& json) {
    Sampling sampling;
    // A sampling member that is not an object, such as true, reads as sampling without markers.
    if (const auto* object = json.if_object()) {
        sampling.tools = marker<Tools>(*object, "tools");
        sampling.context = marker<Context>(*object, "context");
    }
    return sampling;
}

boost::json::value ClientCapabilities::Elicitation::toJSON() const {
    boost::json::object json;
    if (form) json.emplace("form", form->toJSON());
    if (url) json.emplace("url", url->toJSON());
    return json;
}

ClientCapabilities::Elicitation ClientCapabilities::Elicitation::fromJSON(const boost::json::value& json) {
    Elicitation elicitation;
    if (const auto* object = json.if_object()) {
        elicitation.form = marker<Form>(*object, "form");
        elicitation.url = marker<URL>(*object, "url");
    }
    // Clients that declare elicitation without naming a mode mean the form mode.
    if (!elicitation.form && !elicitation.url) elicitation.form = Form{};
    return elicitation;
}

boost::json::value ClientCapabilities::Roots::toJSON() const {
    boost::json::object json;
    if (listChanged) json.emplace("listChanged", *listChanged);
    return json;
}

ClientCapabilities::Roots ClientCapabilities::Roots::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    return Roots{platform::json::optional<bool>(object, "listChanged")};
}

// Only members that are set are written, so capabilities with nothing set encode as {}.
boost::json::value ClientCapabilities::toJSON() const {
    boost::json::object json;
    if (sampling) json.emplace("sampling", sampling->toJSON());
    if (elicitation) json.emplace("elicitation", elicitation->toJSON());
    if (experimental) json.emplace("experimental", detail::encodeValueObject(*experimental));
    if (roots) json.emplace("roots", roots->toJSON());
    return json;
}

ClientCapabilities ClientCapabilities::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    ClientCapabilities capabilities;
    capabilities.sampling = platform::json::optional<Sampling>(object, "sampling");
    capabilities.elicitation = platform::json::optional<Elicitation>(object, "elicitation");
    capabilities.experimental = platform::json::optional<Value::Object>(object, "experimental");
    capabilities.roots = platform::json::optional<Roots>(object, "roots");
    return capabilities;
}

namespace {

/// A marker of `object` as `marker` reads it from JSON: declared by any value but null.
template <class Marker>
std::optional<Marker> marker(const Value::Object& object, std::string_view key) {
    // This overloads the JSON marker by parameter type; fromValue calls this one because its
    // markers are Value objects.
    auto found = object.find(key);
    if (found != object.end() && !found->second.isNull()) return Marker{};
    return std::nullopt;
}

/// The roots capability of a present member, or nothing when it does not read (the JSON road then
/// gives the error).
std::optional<ClientCapabilities::Roots> rootsOf(const Value& member) {
    // A roots member that is not an object gives nothing, so fromValue hands the whole value to
    // fromJSON.
    const auto* object = member.objectValue();
    if (!object) return std::nullopt;
    ClientCapabilities::Roots roots;
    // A null listChanged counts as absent. Any other value that boolValue cannot read, such as a
    // string, gives nothing, and fromJSON decides.
    if (auto found = object->find("listChanged"); found != object->end() && !found->second.isNull()) {
        roots.listChanged = found->second.boolValue();
        if (!roots.listChanged) return std::nullopt;
    }
    return roots;
}

}  // namespace

ClientCapabilities ClientCapabilities::fromValue(const Value& value) {
    // One walk over the members; a shape that does not read takes the JSON road, for its error.
    const auto* object = value.objectValue();
    // A top level that is not an object goes straight to fromJSON.
    if (!object) return fromJSON(value.toJSON());
    ClientCapabilities capabilities;
    // Keys other than sampling, elicitation, experimental and roots are ignored.
    for (const auto& [key, member] : *object) {
        // A null member leaves that capability unset.
        if (member.isNull()) continue;
        if (key == "sampling") {
            Sampling sampling;
            if (const auto* markers = member.objectValue()) {
                sampling.tools = marker<Sampling::Tools>(*markers, "tools");
                sampling.context = marker<Sampling::Context>(*markers, "context");
            }
            capabilities.sampling = sampling;
        } else if (key == "elicitation") {
            Elicitation elicitation;
            if (const auto* markers = member.objectValue()) {
                elicitation.form = marker<Elicitation::Form>(*markers, "form");
                elicitation.url = marker<Elicitation::URL>(*markers, "url");
            }
            if (!elicitation.form && !elicitation.url) elicitation.form = Elicitation::Form{};
            capabilities.elicitation = elicitation;
        } else if (key == "experimental") {
            const auto* features = member.objectValue();
            // An experimental member that is not an object abandons the walk. Everything read so
            // far is dropped, and fromJSON reads the whole value again.
            if (!features) return fromJSON(value.toJSON());
            capabilities.experimental = *features;
        } else if (key == "roots") {
            capabilities.roots = rootsOf(member);
            if (!capabilities.roots) return fromJSON(value.toJSON());
        }
    }
    return capabilities;
}

}  // namespace mcp

// Each optional marker feeds the hash, so two Sampling values that declare the same markers hash
// alike.
std::size_t std::hash<mcp::ClientCapabilities::Sampling>::operator()(
    const mcp::ClientCapabilities::Sampling& sampling) const noexcept {
    return mcp::hashValues(sampling.tools, sampling.context);
}

std::size_t std::hash<mcp::ClientCapabilities::Elicitation>::operator()(
    const mcp::ClientCapabilities::Elicitation& elicitation) const noexcept {
    return mcp::hashValues(elicitation.form, elicitation.url);
}

std::size_t std::hash<mcp::ClientCapabilities::Roots>::operator()(
    const mcp::ClientCapabilities::Roots& roots) const noexcept {
    return mcp::hashValues(roots.listChanged);
}

std::size_t std::hash<mcp::ClientCapabilities>::operator()(const mcp::ClientCapabilities& capabilities) const noexcept {
    return mcp::hashValues(capabilities.sampling, capabilities.elicitation, capabilities.experimental,
                           capabilities.roots);
}
