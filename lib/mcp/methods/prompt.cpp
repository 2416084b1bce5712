/*
 * Converts prompts and their arguments, messages and references to and from JSON objects, and
 * hashes each one from the fields its equality compares. Optional fields are written only when
 * set, through putOptional or direct checks, and are read back with the optional helper, so an
 * absent key and an unset field map to each other. Message roles go through one two-entry table
 * that is used both to write and to read the role text.
 */
#include "mcp/methods/prompt.hpp"

#include <boost/json/object.hpp>

#include "mcp/base/detail/raw_values.hpp"
#include "mcp/base/hashing.hpp"
#include "platform/json/codec.hpp"

namespace mcp {

namespace {

using platform::json::optional;
using platform::json::required;

// Pairs each role with its wire text. rawValue and Message::fromJSON both use this table, so the
// mapping is the same in both directions.
constexpr detail::RawValues<Prompt::Message::Role, 2> roles{
    "Role", {{{Prompt::Message::Role::user, "user"}, {Prompt::Message::Role::assistant, "assistant"}}}};

// Leaves the key out when text holds no value; a string that is set but empty is still written as
// "".
void putOptional(boost::json::object& json, std::string_view key, const std::optional<std::string>& text) {
    if (text) json.emplace(key, *text);
}

}  // namespace

std::string_view rawValue(Prompt::Message::Role role) noexcept {
    return roles.text(role);
}

boost::json::value Prompt::Argument::toJSON() const {
    boost::json::object json;
    json.reserve(4);
    json.emplace("name", name);
    putOptional(json, "title", title);
    putOptional(json, "description", description);
    // Written whenever set, so an explicit false survives a round trip instead of reading back as
    // absent.
    if (required) json.emplace("required", *required);
    return json;
}

Prompt::Argument Prompt::Argument::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    // Name is read first: a missing or non-string name throws before the optional members are
    // looked at.
    Argument argument{platform::json::required<std::string>(object, "name")};
    argument.title = optional<std::string>(object, "title");
    argument.description = optional<std::string>(object, "description");
    argument.required = optional<bool>(object, "required");
    return argument;
}

boost::json::value Prompt::Message::toJSON() const {
    boost::json::object json;
    json.reserve(2);
    json.emplace("role", rawValue(role));
    json.emplace("content", content.toJSON());
    return json;
}

Prompt::Message Prompt::Message::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    // The role is decoded before the content, so an object wrong in both reports the role.
    auto role = roles.required(object, "role");
    return {role, required<Content>(object, "content")};
}

boost::json::value Prompt::Reference::toJSON() const {
    boost::json::object json;
    json.reserve(3);
    json.emplace("type", "ref/prompt");
    json.emplace("name", name);
    putOptional(json, "title", title);
    return json;
}

Prompt::Reference Prompt::Reference::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    // Only the key's presence and string type are checked; the decoded value is discarded, so any
    // tag text is accepted.
    required<std::string>(object, "type");
    auto name = required<std::string>(object, "name");
    return {std::move(name), optional<std::string>(object, "title")};
}

boost::json::value Prompt::toJSON() const {
    boost::json::object json;
    json.reserve(6);
    json.emplace("name", name);
    putOptional(json, "title", title);
    putOptional(json, "description", description);
    // Arguments and icons go through the generic encoder; a vector that is set but empty is still
    // written as [].
    if (arguments) json.emplace("arguments", platform::json::encode(*arguments));
    if (icons) json.emplace("icons", platform::json::encode(*icons));
    if (meta) json.emplace("_meta", meta->toJSON());
    return json;
}

Prompt Prompt::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    Prompt prompt{required<std::string>(object, "name")};
    prompt.title = optional<std::string>(object, "title");
    prompt.description = optional<std::string>(object, "description");
    prompt.arguments = optional<std::vector<Argument>>(object, "arguments");
    prompt.icons = optional<std::vector<Icon>>(object, "icons");
    prompt.meta = optional<Metadata>(object, "_meta");
    return prompt;
}

}  // namespace mcp

std::size_t std::hash<mcp::Prompt::Argument>::operator()(const mcp::Prompt::Argument& argument) const noexcept {
    return mcp::hashValues(argument.name, argument.title, argument.description, argument.required);
}

std::size_t std::hash<mcp::Prompt::Message>::operator()(const mcp::Prompt::Message& message) const noexcept {
    return mcp::hashValues(static_cast<int>(message.role), message.content);
}

std::size_t std::hash<mcp::Prompt::Reference>::operator()(const mcp::Prompt::Reference& reference) const noexcept {
    return mcp::hashValues(reference.name, reference.title);
}

std::size_t std::hash<mcp::Prompt>::operator()(const mcp::Prompt& prompt) const noexcept {
    return mcp::hashValues(prompt.name, prompt.title, prompt.description, prompt.arguments, prompt.icons,
                           prompt.meta);
}
