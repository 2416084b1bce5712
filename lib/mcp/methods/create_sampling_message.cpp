/*
 * Converts the sampling/createMessage tool choice, request parameters and result between their
 * structs and Boost.JSON objects, and gives std::hash for each. Each toJSON writes required
 * members always and optional ones only when set. Each fromJSON reads through the platform codec's
 * required and optional readers, which throw DecodingError for a required member that is missing
 * or of the wrong type. The modes table serves both rawValue, which turns a mode into wire text,
 * and ToolChoice::fromJSON, which reads that text back.
 */
#include "mcp/methods/create_sampling_message.hpp"

#include <boost/json/object.hpp>

#include "mcp/base/detail/raw_values.hpp"
#include "mcp/base/hashing.hpp"
#include "platform/json/codec.hpp"

namespace mcp {

namespace {

using platform::json::optional;
using platform::json::required;
using Mode = CreateSamplingMessage::ToolChoice::Mode;

// Maps each of the three modes to its wire text in both directions; the count 3 must equal the
// number of entries listed.
constexpr detail::RawValues<Mode, 3> modes{"Mode", {{{Mode::auto_, "auto"}, {Mode::required, "required"}, {Mode::none, "none"}}}};

}  // namespace

std::string_view rawValue(Mode mode) noexcept {
    return modes.text(mode);
}

boost::json::value CreateSamplingMessage::ToolChoice::toJSON() const {
    boost::json::object json;
    // "auto" is what an absent mode means, so it is never written.
    if (mode && *mode != Mode::auto_) json.emplace("mode", rawValue(*mode));
    return json;
}

CreateSamplingMessage::ToolChoice CreateSamplingMessage::ToolChoice::fromJSON(const boost::json::value& json) {
    // An absent "mode" gives nullopt from the table, and value_or turns it into auto_, so a
    // decoded choice always holds a mode. Round trip: {"mode":"auto"} decodes to auto_ and toJSON
    // writes it back as {}. Any text other than the three names throws.
    return {modes.optional(platform::json::asObject(json), "mode").value_or(Mode::auto_)};
}

boost::json::value CreateSamplingMessage::Parameters::toJSON() const {
    boost::json::object json;
    // Eleven is the number of members this method can write, so the object never has to grow while
    // they are added.
    json.reserve(11);
    json.emplace("messages", platform::json::encode(messages));
    if (modelPreferences) json.emplace("modelPreferences", modelPreferences->toJSON());
    if (systemPrompt) json.emplace("systemPrompt", *systemPrompt);
    if (includeContext) json.emplace("includeContext", rawValue(*includeContext));
    if (temperature) json.emplace("temperature", *temperature);
    // Always written, with no range check, so a maxTokens of 0 or below goes out as it is.
    json.emplace("maxTokens", maxTokens);
    if (stopSequences) json.emplace("stopSequences", platform::json::encode(*stopSequences));
    if (meta) json.emplace("_meta", meta->toJSON());
    if (tools) json.emplace("tools", platform::json::encode(*tools));
    if (toolChoice) json.emplace("toolChoice", toolChoice->toJSON());
    if (metadata) json.emplace("metadata", platform::json::encode(*metadata));
    return json;
}

CreateSamplingMessage::Parameters CreateSamplingMessage::Parameters::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    Parameters parameters;
    parameters.messages = required<std::vector<Sampling::Message>>(object, "messages");
    parameters.modelPreferences = optional<Sampling::ModelPreferences>(object, "modelPreferences");
    parameters.systemPrompt = optional<std::string>(object, "systemPrompt");
    // The context-inclusion set has no table in this file, so a shared detail reader decodes it
    // into the optional.
    parameters.includeContext = detail::readContextInclusion(object, "includeContext");
    parameters.temperature = optional<double>(object, "temperature");
    // Read as a 64-bit integer, so a value such as 10.5 is refused rather than rounded.
    parameters.maxTokens = required<std::int64_t>(object, "maxTokens");
    parameters.stopSequences = optional<std::vector<std::string>>(object, "stopSequences");
    parameters.meta = optional<Metadata>(object, "_meta");
    parameters.tools = optional<std::vector<Tool>>(object, "tools");
    parameters.toolChoice = optional<ToolChoice>(object, "toolChoice");
    parameters.metadata = optional<Value::Object>(object, "metadata");
    return parameters;
}

boost::json::value CreateSamplingMessage::Result::toJSON() const {
    boost::json::object json;
    json.reserve(5);
    json.emplace("model", model);
    if (stopReason) json.emplace("stopReason", stopReason->rawValue);
    json.emplace("role", rawValue(role));
    json.emplace("content", content.toJSON());
    if (meta) json.emplace("_meta", meta->toJSON());
    return json;
}

CreateSamplingMessage::Result CreateSamplingMessage::Result::fromJSON(const boost::json::value& json) {
    const auto& object = platform::json::asObject(json);
    auto model = required<std::string>(object, "model");
    // Any string is accepted as the stop reason; it becomes a StopReason only after the other
    // members have been read.
    auto stopReason = optional<std::string>(object, "stopReason");
    auto role = detail::readSamplingRole(object, "role");
    auto content = required<Sampling::Message::Content>(object, "content");
    // Members are read in the order model, stopReason, role, content, _meta, so the first of them
    // that fails is the one reported.
    Result result{std::move(model), std::nullopt, role, std::move(content), optional<Metadata>(object, "_meta")};
    if (stopReason) result.stopReason.emplace(std::move(*stopReason));
    return result;
}

}  // namespace mcp

using mcp::CreateSamplingMessage;

std::size_t std::hash<CreateSamplingMessage::ToolChoice>::operator()(
    const CreateSamplingMessage::ToolChoice& choice) const noexcept {
    // A choice built with no mode hashes, and compares, differently from one holding auto_, even
    // though both encode as {}.
    return mcp::hashValues(choice.mode);
}

std::size_t std::hash<CreateSamplingMessage::Parameters>::operator()(
    const CreateSamplingMessage::Parameters& parameters) const noexcept {
    // Hashes exactly the members that the defaulted operator== compares, so equal parameters
    // always hash equal.
    return mcp::hashValues(parameters.messages, parameters.modelPreferences, parameters.systemPrompt,
                           parameters.includeContext, parameters.temperature, parameters.maxTokens,
                           parameters.stopSequences, parameters.meta, parameters.tools, parameters.toolChoice,
                           parameters.metadata);
}

std::size_t std::hash<CreateSamplingMessage::Result>::operator()(
    const CreateSamplingMessage::Result& result) const noexcept {
    // The role is an enum class, so it is cast to int before hashing.
    return mcp::hashValues(result.model, result.stopReason, static_cast<int>(result.role), result.content,
                           result.meta);
}
