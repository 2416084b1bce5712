#include "mcp/methods/detail/result_text.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/base/detail/array_assembly.hpp"
#include "mcp/base/detail/value_text.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/encoding_error.hpp"

namespace mcp::detail {

namespace {

using platform::json::TextWriter;

// Members go out in byte order of their keys; each writer below lists them so.

void writeText(TextWriter& writer, std::string_view key, const std::optional<std::string>& text) {
    if (!text) return;
    writer.key(key);
    writer.string(*text);
}

void writeFlag(TextWriter& writer, std::string_view key, const std::optional<bool>& flag) {
    if (!flag) return;
    writer.key(key);
    writer.boolean(*flag);
}

void writeMetadata(TextWriter& writer, const std::optional<Metadata>& meta) {
    if (!meta) return;
    writer.key("_meta");
    writer.beginObject();
    for (const auto& [key, value] : meta->fields) {
        writer.key(key);
        writeAsValue(writer, value);
    }
    writer.endObject();
}

void writeAnnotations(TextWriter& writer, const Tool::Annotations& annotations) {
    if (annotations.isEmpty()) return;
    writer.key("annotations");
    writer.beginObject();
    writeFlag(writer, "destructiveHint", annotations.destructiveHint);
    writeFlag(writer, "idempotentHint", annotations.idempotentHint);
    writeFlag(writer, "openWorldHint", annotations.openWorldHint);
    writeFlag(writer, "readOnlyHint", annotations.readOnlyHint);
    writeText(writer, "title", annotations.title);
    writer.endObject();
}

void writeTool(TextWriter& writer, const Tool& tool) {
    writer.beginObject();
    writeMetadata(writer, tool.meta);
    writeAnnotations(writer, tool.annotations);
    writeText(writer, "description", tool.description);
    if (tool.icons) {
        // Rare and small: through their JSON.
        writer.key("icons");
        writeAsValue(writer, platform::json::encode(*tool.icons));
    }
    writer.key("inputSchema");
    writeAsValue(writer, tool.inputSchema);
    writer.key("name");
    writer.string(tool.name);
    if (tool.outputSchema) {
        writer.key("outputSchema");
        writeAsValue(writer, *tool.outputSchema);
    }
    writeText(writer, "title", tool.title);
    writer.endObject();
}

void writeToolList(TextWriter& writer, const ListTools::Result& result) {
    try {
        writer.beginObject();
        writeMetadata(writer, result.meta);
        writeText(writer, "nextCursor", result.nextCursor);
        writer.key("tools");
        writer.beginArray();
        for (const auto& tool : result.tools) writeTool(writer, tool);
        writer.endArray();
        writer.endObject();
    } catch (const platform::json::EncodingError&) {
        // Written in key order, built in member order: the building's first refusal is the one.
        (void)Value::fromJSON(result.toJSON());
        throw;
    }
}

/// A result and its text.
template <class Result>
struct Written {
    std::shared_ptr<const Result> result;
    bool escapeSlashes;
    std::string text;
};

/// Writes `result` with `write`, or with the text of `last` when its result is the same one or
/// `alike` finds the two written alike; keeps `result` (as `share` gives it) and its text as the last.
template <class Result, class Alike, class Share, class Write>
void writeOnce(std::atomic<std::shared_ptr<const Written<Result>>>& last, TextWriter& writer, const Result& result,
               Alike alike, Share share, Write write) {
    auto known = last.load();
    if (known && known->escapeSlashes == writer.escapesSlashes() &&
        (known->result.get() == &result || alike(*known->result, result))) {
        writer.raw(known->text);
        return;
    }
    auto written = std::make_shared<Written<Result>>(Written<Result>{share(), writer.escapesSlashes(), {}});
    TextWriter ownWriter(written->text, written->escapeSlashes);
    write(ownWriter, result);
    ownWriter.finish();
    writer.raw(written->text);
    last.store(std::move(written));
}

// A server gives the same list for every tools/list, and writing it is most of the answer's cost:
// the last list written is kept with its text, and a list equal to it takes that text again.
std::atomic<std::shared_ptr<const Written<ListTools::Result>>> lastToolList;

// The schemas of a list made from one catalog share their blocks with the last list's, and a
// payload shared with a value written without error (so holding no NaN) is written alike: the
// deep comparison is left for the rest.
bool writtenAlike(const Value& last, const Value& value) {
    return ArrayAssembly::sameElements({&last, 1}, {&value, 1}) || last == value;
}

bool writtenAlike(const std::optional<Value>& last, const std::optional<Value>& value) {
    return last.has_value() == value.has_value() && (!last || writtenAlike(*last, *value));
}

// Every member that writeTool writes.
bool writtenAlike(const Tool& last, const Tool& tool) {
    return last.name == tool.name && last.title == tool.title && last.description == tool.description &&
           writtenAlike(last.inputSchema, tool.inputSchema) && writtenAlike(last.outputSchema, tool.outputSchema) &&
           last.annotations == tool.annotations && last.icons == tool.icons && last.meta == tool.meta;
}

bool writtenAlike(const ListTools::Result& last, const ListTools::Result& result) {
    return last.nextCursor == result.nextCursor && last.meta == result.meta &&
           std::ranges::equal(last.tools, result.tools, [](const Tool& a, const Tool& b) { return writtenAlike(a, b); });
}

/// Writes the list, which `share` gives to keep, with the text of the last list when that list is
/// the same or equal.
template <class Share>
void writeToolListOnce(TextWriter& writer, const ListTools::Result& result, Share share) {
    writeOnce(
        lastToolList, writer, result,
        [](const ListTools::Result& last, const ListTools::Result& list) { return writtenAlike(last, list); }, share,
        writeToolList);
}

void writeInitializeResult(TextWriter& writer, const Initialize::Result& result) {
    // The instructions are most of the answer: written as they are, never copied into JSON. The
    // small members go through their JSON.
    try {
        writer.beginObject();
        writeMetadata(writer, result.meta);
        writer.key("capabilities");
        writeAsValue(writer, result.capabilities.toJSON());
        writeText(writer, "instructions", result.instructions);
        writer.key("protocolVersion");
        writer.string(result.protocolVersion);
        writer.key("serverInfo");
        writeAsValue(writer, result.serverInfo.toJSON());
        writer.endObject();
    } catch (const platform::json::EncodingError&) {
        // Written in key order, built in member order: the building's first refusal is the one.
        (void)Value::fromJSON(result.toJSON());
        throw;
    }
}

// A server answers every initialize alike but for the negotiated version, and its instructions
// (with the escapes their paragraphs need) are most of the writing: the last result written is kept
// with its text, and an equal result takes that text again.
std::atomic<std::shared_ptr<const Written<Initialize::Result>>> lastInitializeResult;

}  // namespace

void writeResultAsValue(TextWriter& writer, const ListTools::Result& result) {
    writeToolListOnce(writer, result, [&] { return std::make_shared<const ListTools::Result>(result); });
}

void writeResultAsValue(TextWriter& writer, const std::shared_ptr<const ListTools::Result>& result) {
    // Kept as it is: a shared result never changes.
    writeToolListOnce(writer, *result, [&] { return result; });
}

void writeResultAsValue(TextWriter& writer, const Initialize::Result& result) {
    writeOnce(
        lastInitializeResult, writer, result, std::equal_to<>(),
        [&] { return std::make_shared<const Initialize::Result>(result); }, writeInitializeResult);
}

void writeResultAsValue(TextWriter& writer, const std::shared_ptr<const Initialize::Result>& result) {
    // Kept as it is: a shared result never changes.
    writeOnce(lastInitializeResult, writer, *result, std::equal_to<>(), [&] { return result; }, writeInitializeResult);
}

}  // namespace mcp::detail
