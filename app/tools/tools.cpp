/*
 * Dispatches tools/call: `call` finds the tool's slot by its index in `kNames`, runs a handler
 * plugged in with `setHandler` if that slot has one, and otherwise answers get_company_profile and
 * discard_signatures itself or throws a ToolError. `handlers_` shares its indices with `kNames`.
 * Work on the signature store runs through `mainThread_.call` and is awaited, so the coroutine
 * resumes only after the main thread has finished it. `saved` is a helper for handlers that turn a
 * signed document into a stored file and its result entry.
 */
#include "tools/tools.hpp"

#include <stdexcept>
#include <system_error>

#include "platform/folder_watch.hpp"
#include "signature/company_stamp.hpp"
#include "signature/tool_error.hpp"
#include "state/app_settings.hpp"

namespace inkwarden {

namespace asio = boost::asio;
using tool::Arguments;
using tool::Contents;

namespace {

// A linear search over the catalog names; matching is exact and case-sensitive, so "Sign_Document"
// is unknown.
std::optional<std::size_t> indexOf(std::string_view name) {
    for (std::size_t i = 0; i < tool::kNames.size(); ++i) {
        if (tool::kNames[i] == name) return i;
    }
    return std::nullopt;
}

/// get_company_profile's text, made again only when something it was made of changed.
std::string companyProfile(AppSettings& settings) {
    // Asked for often and changed seldom: made again when anything on the way to the settings, the
    // stamp or the inbox changes, when the environment names other folders, or when a setting is
    // waiting to be written.
    auto& watch = settings.folderWatch();
    // The key joins the watched environment names, the settings file and the count of pending
    // writes with NUL separators so that no two parts can run together; a count of 1 instead of 0
    // gives another key, so unwritten settings never return older text.
    auto key = FolderWatch::keyFor("profile", {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"});
    key += '\0';
    key += settings.file().path().native();
    key += '\0';
    key += std::to_string(settings.expectedChanges());
    // A cache hit returns the stored text without touching settings, the stamp or the inbox.
    if (auto known = watch.recall(key)) return *known;
    // The finding is taken before the values are read and stored with the text they produced.
    auto finding = watch.find();
    boost::json::object profile;
    profile["version"] = tool::version();
    profile["company_text"] = settings.companyText();
    profile["has_stamp"] = CompanyStamp::isSet(watch);
    profile["inbox"] = tool::pathText(CompanyStamp::inbox(watch));
    auto text = tool::resultJSON(profile);
    watch.remember(key, finding, text);
    return text;
}

}  // namespace

Tools::Tools(MainThread& mainThread, HostStatus& hostStatus, SignatureStore& signatures, AppSettings& settings)
    : mainThread_(mainThread), hostStatus_(hostStatus), signatures_(signatures), settings_(settings) {
    // The tool descriptions name the inbox: a client may copy into it before its first call.
    CompanyStamp::inbox(settings.folderWatch());
}

void Tools::setHandler(std::string_view name, Handler handler) {
    auto index = indexOf(name);
    if (!index) throw std::invalid_argument("No tool named " + std::string(name));
    handlers_[*index] = std::move(handler);
}

asio::awaitable<Contents> Tools::call(std::string name, Arguments arguments,
                                             std::optional<std::string> client) const {
    auto index = indexOf(name);
    if (!index) throw ToolError("Unknown tool " + name);
    // A plugged-in handler takes precedence, even for get_company_profile and discard_signatures.
    if (const auto& handler = handlers_[*index]) co_return co_await handler(std::move(arguments), std::move(client));
    if (name == "get_company_profile") co_return Contents{mcp::Tool::Content::text(companyProfile(settings_))};
    if (name == "discard_signatures") co_return co_await discardSignatures();
    // A catalog tool that has neither a handler nor a built-in answer ends here.
    throw ToolError("The tool " + name + " needs a window that this version of Inkwarden can't show yet.");
}

asio::awaitable<boost::json::object> Tools::saved(SignedDocument document, std::string name) const {
    auto base = tool::signedBaseName(name);
    auto& store = signatures_;
    auto pdf = std::move(document.pdf);
    // `pdf` and `base` are captured by reference; they live in this coroutine's frame, which stays
    // suspended at the co_await below until the save has finished.
    auto save = mainThread_.call([&store, &pdf, &base] {
        try {
            return store.save(pdf, base, "pdf");
        } catch (const std::system_error& error) {
            // Only std::system_error becomes a plain-words ToolError; other exceptions pass
            // unchanged.
            throw ToolError(SignatureStore::saveFailureText(error, "The signed PDF"));
        }
    });
    auto file = co_await std::move(save);
    boost::json::object entry;
    entry["signed_pdf_path"] = tool::pathText(file);
    entry["page"] = document.page;
    entry["company_text_added"] = document.includedCompanyText;
    entry["stamp_added"] = document.includedStamp;
    co_return entry;
}

asio::awaitable<Contents> Tools::discardSignatures() const {
    auto& store = signatures_;
    auto discard = mainThread_.call([&store] {
        // The static `removeAll` returns how many files it deleted; `refresh` then brings this
        // store's own view up to date, and the count becomes "deleted".
        auto count = SignatureStore::removeAll();
        store.refresh();
        return count;
    });
    auto deleted = co_await std::move(discard);
    boost::json::object result;
    result["deleted"] = deleted;
    co_return Contents{tool::resultText(result)};
}

}  // namespace inkwarden
