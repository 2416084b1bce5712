#include "tools/tool_arguments.hpp"

#include <cerrno>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "platform/base64.hpp"
#include "platform/build_info.hpp"
#include "platform/file_access.hpp"
#include "platform/folder_watch.hpp"
#include "platform/json/write.hpp"
#include "platform/unicode_text.hpp"
#include "signature/company_stamp.hpp"
#include "signature/tool_error.hpp"
#include "state/app_settings.hpp"

namespace inkwarden {

namespace asio = boost::asio;
using mcp::Value;

namespace {

constexpr std::size_t kReasonCharacters = 300;

std::optional<std::size_t> indexOf(std::string_view name) {
    for (std::size_t i = 0; i < Tools::kNames.size(); ++i) {
        if (Tools::kNames[i] == name) return i;
    }
    return std::nullopt;
}

const Value* find(const Tools::Arguments& arguments, std::string_view key) {
    auto found = arguments.find(std::string(key));
    return found == arguments.end() ? nullptr : &found->second;
}

/// A number of either JSON kind as a double.
std::optional<double> number(const Value* value) {
    if (!value) return std::nullopt;
    if (auto i = value->intValue()) return static_cast<double>(*i);
    return value->doubleValue();
}

/// "~" and "~/..." in the home folder, "~name/..." in that user's; other paths as they are.
std::filesystem::path expandTilde(const std::string& path) {
    if (path.empty() || path.front() != '~') return path;
    auto slash = path.find('/');
    auto user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home;
    if (user.empty()) {
        if (const char* value = std::getenv("HOME")) home = value;
        else if (const auto* entry = ::getpwuid(::getuid())) home = entry->pw_dir;
    } else if (const auto* entry = ::getpwnam(user.c_str())) {
        home = entry->pw_dir;
    }
    if (home.empty()) return path;
    return home + (slash == std::string::npos ? "" : path.substr(slash));
}

}  // namespace

Tools::Tools(MainThread& mainThread, HostStatus& hostStatus, SignatureStore& signatures)
    : mainThread_(mainThread), hostStatus_(hostStatus), signatures_(signatures) {
    // The tool descriptions name the inbox: a client may copy into it before its first call.
    CompanyStamp::inbox();
}

void Tools::setHandler(std::string_view name, Handler handler) {
    auto index = indexOf(name);
    if (!index) throw std::invalid_argument("No tool named " + std::string(name));
    handlers_[*index] = std::move(handler);
}

asio::awaitable<Tools::Contents> Tools::call(std::string name, Arguments arguments,
                                             std::optional<std::string> client) const {
    auto index = indexOf(name);
    if (!index) throw ToolError("Unknown tool " + name);
    if (const auto& handler = handlers_[*index]) co_return co_await handler(std::move(arguments), std::move(client));
    if (name == "get_company_profile") co_return Contents{mcp::Tool::Content::text(companyProfile())};
    if (name == "discard_signatures") co_return co_await discardSignatures();
    throw ToolError("The tool " + name + " needs a window that this version of Inkwarden can't show yet.");
}

std::string Tools::string(const Arguments& arguments, std::string_view key) {
    const auto* value = find(arguments, key);
    auto text = value ? value->stringValue() : std::nullopt;
    if (!text || text->empty()) throw ToolError("Missing " + std::string(key));
    return std::string(*text);
}

std::string Tools::reason(const Arguments& arguments) {
    return graphemePrefix(string(arguments, "reason"), kReasonCharacters);
}

bool Tools::flag(const Arguments& arguments, std::string_view key) {
    const auto* value = find(arguments, key);
    return value && value->boolValue() == true;
}

std::optional<std::int64_t> Tools::page(const Arguments& arguments) {
    const auto* value = find(arguments, "page");
    if (!value) return std::nullopt;
    if (auto i = value->intValue()) return *i;
    auto d = value->doubleValue();
    // 2^63 itself is out of range; every double below it truncates to a valid integer.
    if (!d || !std::isfinite(*d) || std::trunc(*d) >= 9223372036854775808.0 || std::trunc(*d) < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(*d));
}

std::optional<std::string> Tools::anchorText(const Arguments& arguments) {
    const auto* value = find(arguments, "anchor_text");
    auto text = value ? value->stringValue() : std::nullopt;
    if (!text) return std::nullopt;
    return std::string(*text);
}

std::optional<Placement> Tools::box(const Value* value, double defaultWidth) {
    const auto* object = value ? value->objectValue() : nullptr;
    if (!object) return std::nullopt;
    auto member = [&](const char* key) -> const Value* {
        auto found = object->find(key);
        return found == object->end() ? nullptr : &found->second;
    };
    auto x = number(member("x"));
    auto y = number(member("y"));
    if (!x || !y) return std::nullopt;
    auto width = number(member("width")).value_or(defaultWidth);
    // NaN cannot arrive from JSON; the clamps are written so that one would still end in range.
    width = std::min(0.9, std::max(0.05, width));
    const double left = std::min(1.0 - width, std::max(0.0, *x));
    const double bottom = std::min(1.0, std::max(0.05, *y));
    return Placement{left, bottom, width};
}

SigningRequest Tools::signingRequest(const Arguments& arguments, std::uintmax_t maxBytes) {
    auto path = string(arguments, "document_path");
    auto file = expandTilde(path);
    std::string bytes;
    try {
        bytes = CompanyStamp::readFromInbox(file, maxBytes);
    } catch (const std::exception& error) {
        throw unreadable(path, file, error, "document", " and pass that path.");
    }
    CompanyStamp::removeFromInbox(file);
    SigningRequest request;
    request.name = file.filename().string();
    request.file = std::move(bytes);
    request.page = page(arguments);
    request.anchor = anchorText(arguments);
    request.signatureBox = box(find(arguments, "signature_box"), 0.3);
    request.stampBox = box(find(arguments, "stamp_box"), 0.22);
    return request;
}

ToolError Tools::unreadable(const std::string& path, const std::filesystem::path& file, const std::exception& error,
                           std::string_view kind, std::string_view outsideEnding) {
    const auto inbox = pathText(CompanyStamp::inbox());
    if (!CompanyStamp::placeInInbox(file))
        return ToolError("Inkwarden can't read " + path + ": it's sandboxed. Copy the " + std::string(kind) + " into " +
                         inbox + std::string(outsideEnding));
    // Already in the inbox: told to copy it there, the AI would do again what it just did.
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    const int code = system ? system->code().value() : 0;
    // Copying the same file again cannot bring it under the limit: only a smaller one can.
    if (code == EFBIG)
        return ToolError("Inkwarden can't read " + path + ": it's over the " +
                         std::to_string(kMaxReadableFileBytes >> 20) + " MiB Inkwarden reads. Ask the user for a smaller "
                         "copy of the " + std::string(kind) + ", copy that into " + inbox + " and pass its path.");
    std::string why;
    switch (code) {
        case ENOENT: why = "there's no such file in its inbox"; break;
        case ENOTDIR: why = "a folder on its way is no folder in its inbox (a link is never followed)"; break;
        case ELOOP: why = "it's a link, and Inkwarden reads only files copied into its inbox"; break;
        case EINVAL: why = "it isn't a regular file"; break;
        case EACCES:
        case EPERM: why = "Inkwarden isn't allowed to read it"; break;
        default: why = system ? system->code().message() : std::string(error.what());
    }
    return ToolError("Inkwarden can't read " + path + ": " + why + ". Copy the " + std::string(kind) + " into " +
                     inbox + " again and pass that path.");
}

std::string Tools::signedBaseName(const std::string& name) {
    auto base = std::filesystem::path(name).stem().string();
    if (std::filesystem::path(name).extension().empty()) base = name;
    // "-signed-XXXXXXXX.pdf" must fit beside the name within one file name's 255 bytes.
    constexpr std::size_t kRoom = 255 - std::string_view("-signed-XXXXXXXX.pdf").size();
    if (base.size() > kRoom) {
        std::size_t cut = kRoom;
        // Back to the start of a UTF-8 character.
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    return base + "-signed";
}

asio::awaitable<boost::json::object> Tools::saved(SignedDocument document, std::string name) const {
    auto base = signedBaseName(name);
    auto& store = signatures_;
    auto pdf = std::move(document.pdf);
    auto save = mainThread_.call([&store, &pdf, &base] {
        try {
            return store.save(pdf, base, "pdf");
        } catch (const std::system_error& error) {
            throw ToolError(SignatureStore::saveFailureText(error, "The signed PDF"));
        }
    });
    auto file = co_await std::move(save);
    boost::json::object entry;
    entry["signed_pdf_path"] = pathText(file);
    entry["page"] = document.page;
    entry["company_text_added"] = document.includedCompanyText;
    entry["stamp_added"] = document.includedStamp;
    co_return entry;
}

std::string Tools::version() {
    auto orUnknown = [](std::string_view text) { return text.empty() ? std::string("?") : std::string(text); };
    return orUnknown(bundleVersion()) + " (" + orUnknown(bundleBuild()) + ")";
}

mcp::Tool::Content Tools::resultText(const boost::json::object& result) {
    return mcp::Tool::Content::text(resultJSON(result));
}

std::string Tools::resultJSON(const boost::json::object& result) {
    try {
        return platform::json::write(boost::json::value(result), {.sortedKeys = true, .escapeSlashes = false});
    } catch (...) {
        return "{}";
    }
}

mcp::Tool::Content Tools::image(std::string_view png) {
    return mcp::Tool::Content::image(platform::base64Encode(png), "image/png");
}

std::filesystem::path Tools::expandedPath(const std::string& path) {
    return expandTilde(path);
}

std::string Tools::pathText(const std::filesystem::path& path) {
    return path.string();
}

std::string Tools::companyProfile() {
    // Asked for often and changed seldom: made again when anything on the way to the settings, the
    // stamp or the inbox changes, when the environment names other folders, or when a setting is
    // waiting to be written.
    auto& watch = FolderWatch::shared();
    auto key =
        FolderWatch::keyFor("profile", {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"});
    key += '\0';
    key += std::to_string(AppSettings::expectedChanges());
    if (auto known = watch.recall(key)) return *known;
    auto finding = watch.find();
    boost::json::object profile;
    profile["version"] = version();
    profile["company_text"] = AppSettings::companyText();
    profile["has_stamp"] = CompanyStamp::isSet();
    profile["inbox"] = pathText(CompanyStamp::inbox());
    auto text = resultJSON(profile);
    watch.remember(key, finding, text);
    return text;
}

asio::awaitable<Tools::Contents> Tools::discardSignatures() const {
    auto& store = signatures_;
    auto discard = mainThread_.call([&store] {
        auto count = SignatureStore::removeAll();
        store.refresh();
        return count;
    });
    auto deleted = co_await std::move(discard);
    boost::json::object result;
    result["deleted"] = deleted;
    co_return Contents{resultText(result)};
}

}  // namespace inkwarden
