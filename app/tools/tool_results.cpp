/*
 * Turns tool outcomes into the content items and texts sent to clients: a result object as JSON
 * text, PNG bytes as a base64 image, paths as plain text, the base name of a signed copy, and the
 * version string.
 */
#include "tools/tool_results.hpp"

#include "platform/base64.hpp"
#include "platform/build_info.hpp"
#include "platform/json/write.hpp"

namespace inkwarden::tool {

mcp::Tool::Content resultText(const boost::json::object& result) {
    return mcp::Tool::Content::text(resultJSON(result));
}

std::string resultJSON(const boost::json::object& result) {
    try {
        return platform::json::write(boost::json::value(result), {.sortedKeys = true, .escapeSlashes = false});
    } catch (...) {
        return "{}";
    }
}

mcp::Tool::Content image(std::string_view png) {
    return mcp::Tool::Content::image(platform::base64Encode(png), "image/png");
}

std::string pathText(const std::filesystem::path& path) {
    return path.string();
}

std::string signedBaseName(const std::string& name) {
    auto base = std::filesystem::path(name).stem().string();
    // A name without an extension keeps its whole text: "lease.pdf" gives "lease",
    // "archive.tar.gz" gives "archive.tar", "lease" stays "lease".
    if (std::filesystem::path(name).extension().empty()) base = name;
    // "-signed-XXXXXXXX.pdf" must fit beside the name within one file name's 255 bytes.
    constexpr std::size_t kRoom = 255 - std::string_view("-signed-XXXXXXXX.pdf").size();
    // The suffix takes 20 bytes, so kRoom is 235; only a longer base is cut.
    if (base.size() > kRoom) {
        std::size_t cut = kRoom;
        // Back to the start of a UTF-8 character.
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    return base + "-signed";
}

std::string version() {
    // An empty version or build shows as "?", e.g. "? (?)" when neither is known.
    auto orUnknown = [](std::string_view text) { return text.empty() ? std::string("?") : std::string(text); };
    return orUnknown(bundleVersion()) + " (" + orUnknown(bundleBuild()) + ")";
}

}  // namespace inkwarden::tool
