/*
 * Converts the tools/call parameters and result to and from JSON, and builds them from an
 * in-memory Value. Each fromValue reads the common shapes straight from the Value and hands any
 * other shape to fromJSON(value.toJSON()), so both roads accept the same inputs and raise the same
 * errors. readsBackUnchanged decides when reading directly would differ from that round trip. The
 * hash specializations at the end mix every field that the defaulted equality compares.
 */
#include "mcp/methods/call_tool.hpp"

#include <cmath>

#include <boost/json/object.hpp>

#include "mcp/base/hashing.hpp"
#include "platform/json/codec.hpp"

namespace mcp {

// Absent optionals are left out rather than written as null, so fromJSON sees the same shape it
// would get from a request that omits them.
boost::json::value CallTool::Parameters::toJSON() const {
    boost::json::object json;
    json.reserve(3);
    if (meta) json.emplace("_meta", meta->toJSON());
    json.emplace("name", name);
    if (arguments) json.emplace("arguments", platform::json::encode(*arguments));
    return json;
}

// Only name is required; _meta and arguments stay unset when missing.
CallTool::Parameters CallTool::Parameters::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    auto meta = platform::json::optional<Metadata>(object, "_meta");
    auto name = platform::json::required<std::string>(object, "name");
    auto arguments = platform::json::optional<std::map<std::string, Value>>(object, "arguments");
    return Parameters(std::move(name), std::move(arguments), std::move(meta));
}

namespace {

/// True when writing `value` as JSON and reading it back gives it unchanged: no whole double
/// (it would read as an integer), no text that could read as data, and no data made in memory
/// (it would come back with a text).
bool readsBackUnchanged(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::double_: {
        auto number = *value.doubleValue();
        // A whole number within the bound, such as 2.0, gives false and sends the caller to the
        // JSON road. 2.5, 1e19 and infinity give true, and so does NaN, which never equals its own
        // trunc.
        return !(std::trunc(number) == number && std::fabs(number) <= 9.3e18);
    }
    // A text beginning with data: gives false, and so does a data value that has no text form.
    case Value::Kind::string: return !value.stringValue()->starts_with("data:");
    case Value::Kind::data: return value.stringValue().has_value();
    case Value::Kind::array:
        // A missing array view is walked as empty, and one failing element at any depth makes the
        // whole value fail.
        for (const auto& element : value.arrayValue().value_or(std::span<const Value>())) {
            if (!readsBackUnchanged(element)) return false;
        }
        return true;
    case Value::Kind::object:
        for (const auto& [key, member] : *value.objectValue()) {
            if (!readsBackUnchanged(member)) return false;
        }
        return true;
    default: return true;
    }
}

// A member set to null counts as missing, so a null arguments or _meta is skipped and a null name
// sends fromValue to the JSON road.
const Value* member(const Value::Object& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() || found->second.isNull() ? nullptr : &found->second;
}

}  // namespace

CallTool::Parameters CallTool::Parameters::fromValue(const Value& value) {
    // The shapes read here are exactly those the JSON reading accepts; anything else takes that
    // road, for its errors and its outcome.
    const auto* object = value.objectValue();
    // A non-object value leaves both pointers null, and the null name then takes the JSON road
    // below.
    const auto* name = object ? member(*object, "name") : nullptr;
    const auto* arguments = object ? member(*object, "arguments") : nullptr;
    // The check covers the whole value, _meta included; without it an argument of 3.0 would stay a
    // double here but come back as an integer through fromJSON.
    if (!name || !name->stringValue() || (arguments && !arguments->objectValue()) || !readsBackUnchanged(value))
        return fromJSON(value.toJSON());
    std::optional<Metadata> meta;
    // Metadata has no direct reader, so _meta alone still goes through JSON.
    if (const auto* metadata = member(*object, "_meta")) meta = Metadata::fromJSON(metadata->toJSON());
    std::optional<std::map<std::string, Value>> shared;
    // The arguments map is filled from the object's own members, without encoding them.
    if (arguments) shared.emplace(arguments->objectValue()->begin(), arguments->objectValue()->end());
    return Parameters(std::string(*name->stringValue()), std::move(shared), std::move(meta));
}

// With no optionals set, the output is just content, which is the shape Result::fromValue reads
// directly.
boost::json::value CallTool::Result::toJSON() const {
    boost::json::object json;
    json.reserve(4);
    json.emplace("content", platform::json::encode(content));
    if (structuredContent) json.emplace("structuredContent", structuredContent->toJSON());
    if (isError) json.emplace("isError", *isError);
    if (meta) json.emplace("_meta", meta->toJSON());
    return json;
}

CallTool::Result CallTool::Result::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    auto content = platform::json::required<std::vector<Tool::Content>>(object, "content");
    // structuredContent is read as raw JSON first and only then turned into a Value.
    auto structured = platform::json::optional<boost::json::value>(object, "structuredContent");
    auto isError = platform::json::optional<bool>(object, "isError");
    auto meta = platform::json::optional<Metadata>(object, "_meta");
    return Result(std::move(content), structured ? std::optional<Value>(Value::fromJSON(*structured)) : std::nullopt,
                  isError, std::move(meta));
}

CallTool::Result CallTool::Result::fromValue(const Value& value) {
    // Only a content list of plain texts and an optional flag are read here; every other shape
    // takes the JSON road, for its errors and its outcome.
    const auto* object = value.objectValue();
    std::optional<std::span<const Value>> blocks;
    std::optional<bool> isError;
    bool plain = object != nullptr;
    // Each member must be content holding an array or isError holding a bool; any other key, or
    // either key with another type, clears plain. Each assignment tests whether the optional holds
    // a value, so an isError of false still counts. When plain starts false, the default iterator
    // is never compared, because the condition tests plain first.
    for (auto member = plain ? object->begin() : Value::Object::const_iterator(); plain && member != object->end();
         ++member) {
        if (member->first == "content" && (blocks = member->second.arrayValue())) continue;
        if (member->first == "isError" && (isError = member->second.boolValue())) continue;
        plain = false;
    }
    std::vector<Tool::Content> content;
    if (plain && blocks) {
        content.reserve(blocks->size());
        for (const auto& block : *blocks) {
            const auto* members = block.objectValue();
            // A block must be an object of exactly two members, text then type in the object's
            // order, with type equal to "text" and a string text; the first block that differs
            // stops the loop.
            if (!members || members->size() != 2) break;
            auto type = members->begin()->second.stringValue();
            auto text = std::next(members->begin())->second.stringValue();
            if (members->begin()->first != "text" || std::next(members->begin())->first != "type" || !type ||
                *type != "text" || !text) {
                break;
            }
            content.push_back(Tool::Content::text(std::string(*text)));
        }
    }
    // The count check catches that stop: with three blocks whose second is an image, content holds
    // one entry, 1 != 3, and the whole value goes the JSON road. A missing content goes there too,
    // while an empty content array passes with zero blocks.
    if (!plain || !blocks || content.size() != blocks->size()) return fromJSON(value.toJSON());
    // structuredContent and _meta never reach this line, since either key clears plain.
    return Result(std::move(content), std::nullopt, isError);
}

}  // namespace mcp

// Hashes the same fields the defaulted == compares, so equal parameters hash equal.
std::size_t std::hash<mcp::CallTool::Parameters>::operator()(const mcp::CallTool::Parameters& parameters) const noexcept {
    return mcp::hashValues(parameters.meta, parameters.name, parameters.arguments);
}

std::size_t std::hash<mcp::CallTool::Result>::operator()(const mcp::CallTool::Result& result) const noexcept {
    return mcp::hashValues(result.content, result.structuredContent, result.isError, result.meta);
}
