/*
 * Encodes and decodes the sampling conversation types to and from JSON, and hashes them. The two
 * closed enumerations go through RawValues tables that map each case to its wire text in both
 * directions. A message's content is one block or an array of blocks. A block is written as a
 * "type" tag picked by its variant index, followed by the payload's fields from the overloaded
 * writeFields. Reading dispatches on that tag: shared detail readers handle text, image and audio,
 * and the local readers handle tool use and tool result. Each hash first mixes in the variant
 * index, so the case takes part in the hash along with the payload.
 */
#include "mcp/methods/sampling.hpp"

#include <boost/json/array.hpp>

#include "mcp/base/detail/raw_values.hpp"
#include "mcp/base/hashing.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/decoding_error.hpp"

namespace mcp {

namespace {

using platform::json::DecodingError;
using platform::json::optional;
using platform::json::required;
using ContentBlock = Sampling::Message::Content::ContentBlock;

// Every enumerator is paired with its wire text here, and the count 3 must match the number of
// pairs. Both rawValue and readContextInclusion read through this table, so a new case needs a new
// pair here too.
constexpr detail::RawValues<Sampling::ContextInclusion, 3> contextInclusions{
    "ContextInclusion",
    {{{Sampling::ContextInclusion::none, "none"},
      {Sampling::ContextInclusion::thisServer, "thisServer"},
      {Sampling::ContextInclusion::allServers, "allServers"}}}};

// Message::fromJSON calls roles.required directly, and readSamplingRole calls it too, so both
// accept exactly "user" and "assistant".
constexpr detail::RawValues<Sampling::Message::Role, 2> roles{
    "Role", {{{Sampling::Message::Role::user, "user"}, {Sampling::Message::Role::assistant, "assistant"}}}};

// No "type" is written here. ToolUseContent::toJSON uses this alone, while ContentBlock::toJSON
// adds the tag before calling it. "input" is always written, even when it is an empty object.
void writeFields(boost::json::object& json, const Sampling::ToolUseContent& content) {
    json.emplace("id", content.id);
    json.emplace("name", content.name);
    json.emplace("input", platform::json::encode(content.input));
    if (content.meta) json.emplace("_meta", content.meta->toJSON());
}

// "content" is always written as an array, even an empty one. "isError" is written whenever it is
// set, so a false flag appears as false rather than being dropped.
void writeFields(boost::json::object& json, const Sampling::ToolResultContent& content) {
    json.emplace("toolUseId", content.toolUseId);
    json.emplace("content", platform::json::encode(content.content));
    if (content.structuredContent) json.emplace("structuredContent", platform::json::encode(*content.structuredContent));
    if (content.isError) json.emplace("isError", *content.isError);
    if (content.meta) json.emplace("_meta", content.meta->toJSON());
}

// Used for Text, Image and Audio. The two non-template overloads above are exact matches, so they
// win over this template for the tool payloads.
template <class T>
void writeFields(boost::json::object& json, const T& block) {
    detail::writeContent(json, block);
}

// Shared by ToolUseContent::fromJSON and ContentBlock::fromJSON. A "type" member that sits beside
// the fields is not read here.
Sampling::ToolUseContent readToolUse(const boost::json::object& object) {
    Sampling::ToolUseContent content;
    content.id = required<std::string>(object, "id");
    content.name = required<std::string>(object, "name");
    content.input = required<Value::Object>(object, "input");
    content.meta = optional<Metadata>(object, "_meta");
    return content;
}

Sampling::ToolResultContent readToolResult(const boost::json::object& object) {
    Sampling::ToolResultContent content;
    content.toolUseId = required<std::string>(object, "toolUseId");
    // Each entry is read as the tool-result block type, which has its own unknown-tag error.
    content.content = required<std::vector<Sampling::ToolResultContent::ContentBlock>>(object, "content");
    content.structuredContent = optional<Value::Object>(object, "structuredContent");
    content.isError = optional<bool>(object, "isError");
    content.meta = optional<Metadata>(object, "_meta");
    return content;
}

}  // namespace

std::string_view rawValue(Sampling::ContextInclusion inclusion) noexcept {
    return contextInclusions.text(inclusion);
}

std::string_view rawValue(Sampling::Message::Role role) noexcept {
    return roles.text(role);
}

namespace detail {

std::optional<Sampling::ContextInclusion> readContextInclusion(const boost::json::object& object,
                                                               std::string_view key) {
    return contextInclusions.optional(object, key);
}

Sampling::Message::Role readSamplingRole(const boost::json::object& object, std::string_view key) {
    return roles.required(object, key);
}

}  // namespace detail

boost::json::value Sampling::ModelPreferences::Hint::toJSON() const {
    boost::json::object json;
    if (name) json.emplace("name", *name);
    return json;
}

// A missing "name" yields a hint whose name is nullopt.
Sampling::ModelPreferences::Hint Sampling::ModelPreferences::Hint::fromJSON(const boost::json::value& json) {
    return {optional<std::string>(platform::json::asObject(json), "name")};
}

boost::json::value Sampling::ModelPreferences::toJSON() const {
    boost::json::object json;
    // Four is the most members this object can receive, one for each optional field.
    json.reserve(4);
    if (hints) json.emplace("hints", platform::json::encode(*hints));
    if (costPriority) json.emplace("costPriority", costPriority->toJSON());
    if (speedPriority) json.emplace("speedPriority", speedPriority->toJSON());
    if (intelligencePriority) json.emplace("intelligencePriority", intelligencePriority->toJSON());
    return json;
}

Sampling::ModelPreferences Sampling::ModelPreferences::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    ModelPreferences preferences;
    preferences.hints = optional<std::vector<Hint>>(object, "hints");
    // UnitInterval rejects numbers outside 0...1. For example, "costPriority": 1.5 fails the whole
    // preferences object.
    preferences.costPriority = optional<UnitInterval>(object, "costPriority");
    preferences.speedPriority = optional<UnitInterval>(object, "speedPriority");
    preferences.intelligencePriority = optional<UnitInterval>(object, "intelligencePriority");
    return preferences;
}

boost::json::value Sampling::ToolUseContent::toJSON() const {
    boost::json::object json;
    json.reserve(4);
    writeFields(json, *this);
    return json;
}

Sampling::ToolUseContent Sampling::ToolUseContent::fromJSON(const boost::json::value& json) {
    return readToolUse(platform::json::asObject(json));
}

boost::json::value Sampling::ToolResultContent::toJSON() const {
    boost::json::object json;
    json.reserve(5);
    writeFields(json, *this);
    return json;
}

Sampling::ToolResultContent Sampling::ToolResultContent::fromJSON(const boost::json::value& json) {
    return readToolResult(platform::json::asObject(json));
}

boost::json::value ContentBlock::toJSON() const {
    // The order of these tags must follow the Case variant: Text, Image, Audio, ToolUse,
    // ToolResult. For example, a ToolUse has index 3 and gets "tool_use". Reordering either list
    // would write tags that fromJSON reads back as the wrong case.
    static constexpr std::string_view tags[] = {"text", "image", "audio", "tool_use", "tool_result"};
    boost::json::object json;
    json.reserve(6);
    // The tag goes in before any payload field. object::emplace leaves an existing key untouched,
    // so "type" keeps this value.
    json.emplace("type", tags[value.index()]);
    std::visit([&json](const auto& payload) { writeFields(json, payload); }, value);
    return json;
}

// The tag picks the reader; any other text throws dataCorrupted with the path {"type"}.
ContentBlock ContentBlock::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    auto type = required<std::string>(object, "type");
    if (type == "text") return detail::readText(object);
    if (type == "image") return detail::readImage(object);
    if (type == "audio") return detail::readAudio(object);
    if (type == "tool_use") return readToolUse(object);
    if (type == "tool_result") return readToolResult(object);
    throw DecodingError(DecodingError::Kind::dataCorrupted, "Unknown sampling message content block type", {"type"});
}

// Always returns a copy, even for an existing array.
std::vector<ContentBlock> Sampling::Message::Content::asArray() const {
    if (const auto* single = std::get_if<ContentBlock>(&value)) return {*single};
    return std::get<std::vector<ContentBlock>>(value);
}

boost::json::value Sampling::Message::Content::toJSON() const {
    // A vector is always encoded as an array, even one holding a single block, so it keeps its
    // brackets on output.
    if (const auto* single = std::get_if<ContentBlock>(&value)) return single->toJSON();
    return platform::json::encode(std::get<std::vector<ContentBlock>>(value));
}

Sampling::Message::Content Sampling::Message::Content::fromJSON(const boost::json::value& json) {
    try {
        // An array is tried first. For example, [{"type":"text","text":"a"}] gives one block and
        // becomes a single Content, while [] gives an empty vector. A plain object fails here and
        // falls through.
        auto blocks = platform::json::decode<std::vector<ContentBlock>>(json);
        if (blocks.size() == 1) return Content(std::move(blocks.front()));
        return Content(std::move(blocks));
    } catch (const DecodingError&) {
        // Dropped: what is reported is the failure to read the value as one block.
    }
    // Both a plain object and an array with a bad entry reach this line. For an array, reading it
    // as one block fails, and that error is the one thrown.
    return Content(ContentBlock::fromJSON(json));
}

boost::json::value Sampling::Message::toJSON() const {
    boost::json::object json;
    json.reserve(3);
    json.emplace("role", rawValue(role));
    json.emplace("content", content.toJSON());
    if (meta) json.emplace("_meta", meta->toJSON());
    return json;
}

Sampling::Message Sampling::Message::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    // The role is read before the content, so a message that is bad in both places reports the
    // role.
    auto role = roles.required(object, "role");
    auto content = required<Content>(object, "content");
    return {role, std::move(content), optional<Metadata>(object, "_meta")};
}

}  // namespace mcp

using mcp::Sampling;

std::size_t std::hash<Sampling::ModelPreferences::Hint>::operator()(
    const Sampling::ModelPreferences::Hint& hint) const noexcept {
    return mcp::hashValues(hint.name);
}

std::size_t std::hash<Sampling::ModelPreferences>::operator()(
    const Sampling::ModelPreferences& preferences) const noexcept {
    return mcp::hashValues(preferences.hints, preferences.costPriority, preferences.speedPriority,
                           preferences.intelligencePriority);
}

std::size_t std::hash<Sampling::ToolUseContent>::operator()(const Sampling::ToolUseContent& content) const noexcept {
    return mcp::hashValues(content.id, content.name, content.input, content.meta);
}

std::size_t std::hash<Sampling::ToolResultContent>::operator()(
    const Sampling::ToolResultContent& content) const noexcept {
    return mcp::hashValues(content.toolUseId, content.content, content.structuredContent, content.isError,
                           content.meta);
}

std::size_t std::hash<Sampling::Message::Content::ContentBlock>::operator()(
    const Sampling::Message::Content::ContentBlock& block) const noexcept {
    // Text is hashed by its text alone, and image and audio by their data and MIME type. The tool
    // payloads use their own std::hash.
    mcp::Hasher hasher;
    hasher.combine(block.value.index());
    std::visit(
        [&hasher](const auto& payload) {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, mcp::content::Text>) {
                hasher.add(payload.text);
            } else if constexpr (std::is_same_v<Payload, mcp::content::Image> ||
                                 std::is_same_v<Payload, mcp::content::Audio>) {
                hasher.addAll(payload.data, payload.mimeType);
            } else {
                hasher.add(payload);
            }
        },
        block.value);
    return hasher.finish();
}

std::size_t std::hash<Sampling::Message::Content>::operator()(const Sampling::Message::Content& content) const noexcept {
    mcp::Hasher hasher;
    // The index separates a single block from an array holding that block, since the two compare
    // unequal.
    hasher.combine(content.value.index());
    std::visit([&hasher](const auto& payload) { hasher.add(payload); }, content.value);
    return hasher.finish();
}

std::size_t std::hash<Sampling::Message>::operator()(const Sampling::Message& message) const noexcept {
    // The role enters the hash as its integer value.
    return mcp::hashValues(static_cast<int>(message.role), message.content, message.meta);
}
