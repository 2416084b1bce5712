/*
 * Encodes and decodes the two messages of the initialize handshake: the client's parameters and
 * the server's result. Parameters decode leniently and fill each member that is not found with a
 * default, while the result needs its first three members. `fromValue` decodes parameters from a
 * Value that has already been parsed. It walks the members once and builds the client record in
 * place when that record holds only text. Whenever a case needs the errors of the JSON path, it
 * falls back to `fromJSON` on the value's JSON.
 */
#include "mcp/base/initialize.hpp"

#include <algorithm>
#include <iterator>

#include <boost/json/object.hpp>

#include "mcp/base/hashing.hpp"
#include "mcp/base/version.hpp"
#include "platform/json/codec.hpp"

namespace mcp {

boost::json::value Initialize::Parameters::toJSON() const {
    boost::json::object json;
    // Exactly three members are written every time, so the object is sized once.
    json.reserve(3);
    json.emplace("protocolVersion", protocolVersion);
    json.emplace("capabilities", capabilities.toJSON());
    json.emplace("clientInfo", clientInfo.toJSON());
    return json;
}

Initialize::Parameters Initialize::Parameters::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    auto protocolVersion = platform::json::optional<std::string>(object, "protocolVersion");
    auto capabilities = platform::json::optional<ClientCapabilities>(object, "capabilities");
    auto clientInfo = platform::json::optional<ClientInfo>(object, "clientInfo");
    // Each member the optional reading does not find takes its default. For example,
    // {"capabilities": {}} yields the latest version, no capabilities and a client named "unknown"
    // at "0.0.0".
    return Parameters{
        protocolVersion ? std::move(*protocolVersion) : Version::latest(),
        capabilities ? std::move(*capabilities) : ClientCapabilities{},
        clientInfo ? std::move(*clientInfo) : ClientInfo("unknown", "0.0.0"),
    };
}

namespace {

/// The client's record read in place when every member it knows is text and it names no icons,
/// as most clients send it; any other is read from its JSON, for that road's errors.
ClientInfo clientInfoOf(const Value& value) {
    // Texts go into slots that follow kKeys, so slot 0 is name and slot 1 is version. A member
    // named "icons", or a known member that is not a string, clears `plain`. From then on, every
    // later member is skipped. Unknown members never change `plain`.
    if (const auto* object = value.objectValue()) {
        constexpr std::string_view kKeys[] = {"name", "version", "title", "description", "websiteUrl"};
        std::optional<std::string> texts[std::size(kKeys)];
        bool plain = true;
        for (const auto& [key, member] : *object) {
            if (key == "icons") plain = false;
            auto known = std::find(std::begin(kKeys), std::end(kKeys), key);
            if (!plain || known == std::end(kKeys)) continue;
            auto text = member.stringValue();
            if (text) texts[known - std::begin(kKeys)].emplace(*text);
            plain = text.has_value();
        }
        // Both required texts must be present. For example, {"name": "x", "version": "1", "icons":
        // []} and {"name": "x"} both go on to `fromJSON`.
        if (plain && texts[0] && texts[1])
            return ClientInfo(std::move(*texts[0]), std::move(*texts[1]), std::move(texts[2]), std::move(texts[3]),
                              std::move(texts[4]));
    }
    // Non-objects, records naming icons, known members that are not text and records missing name
    // or version all land here, so they fail or succeed exactly as `fromJSON` decides.
    return ClientInfo::fromJSON(value.toJSON());
}

}  // namespace

Initialize::Parameters Initialize::Parameters::fromValue(const Value& value) {
    // The members are read as `fromJSON` reads them, each from its own JSON; parameters that are
    // no object, or a version that is no text, take that road whole, for its error. One walk over
    // the members finds the three.
    const auto* object = value.objectValue();
    if (!object) return fromJSON(value.toJSON());
    const Value* version = nullptr;
    const Value* capabilities = nullptr;
    const Value* clientInfo = nullptr;
    for (const auto& [key, member] : *object) {
        // A null member leaves its pointer null and so takes the default, as an absent member
        // does.
        if (member.isNull()) continue;
        if (key == "protocolVersion") version = &member;
        else if (key == "capabilities") capabilities = &member;
        else if (key == "clientInfo") clientInfo = &member;
    }
    // A version of another kind would fail in `fromJSON` at "protocolVersion", so the whole value
    // takes that road to raise that error. The other two members reach their errors through their
    // own readers.
    if (version && !version->stringValue()) return fromJSON(value.toJSON());
    return Parameters{
        version ? std::string(*version->stringValue()) : Version::latest(),
        capabilities ? ClientCapabilities::fromValue(*capabilities) : ClientCapabilities{},
        clientInfo ? clientInfoOf(*clientInfo) : ClientInfo("unknown", "0.0.0"),
    };
}

boost::json::value Initialize::Result::toJSON() const {
    boost::json::object json;
    json.emplace("protocolVersion", protocolVersion);
    json.emplace("capabilities", capabilities.toJSON());
    json.emplace("serverInfo", serverInfo.toJSON());
    if (instructions) json.emplace("instructions", *instructions);
    if (meta) json.emplace("_meta", meta->toJSON());
    return json;
}

Initialize::Result Initialize::Result::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    auto protocolVersion = platform::json::required<std::string>(object, "protocolVersion");
    auto capabilities = platform::json::required<ServerCapabilities>(object, "capabilities");
    auto serverInfo = platform::json::required<ServerInfo>(object, "serverInfo");
    auto instructions = platform::json::optional<std::string>(object, "instructions");
    auto meta = platform::json::optional<Metadata>(object, "_meta");
    return Result{std::move(protocolVersion), std::move(capabilities), std::move(serverInfo),
                  std::move(instructions), std::move(meta)};
}

}  // namespace mcp

// The same three members the defaulted == compares.
std::size_t std::hash<mcp::Initialize::Parameters>::operator()(
    const mcp::Initialize::Parameters& parameters) const noexcept {
    return mcp::hashValues(parameters.protocolVersion, parameters.capabilities, parameters.clientInfo);
}

// All five members, matching the defaulted ==.
std::size_t std::hash<mcp::Initialize::Result>::operator()(const mcp::Initialize::Result& result) const noexcept {
    return mcp::hashValues(result.protocolVersion, result.capabilities, result.serverInfo, result.instructions,
                           result.meta);
}
