#include "panel/client_setup.hpp"

#include <filesystem>
#include <system_error>

#include <QCoreApplication>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "platform/build_info.hpp"
#include "platform/json/write.hpp"
#include "platform/program_layout.hpp"
#include "platform/utf8.hpp"
#include "signature/company_stamp.hpp"
#include "signature/signature_store.hpp"

namespace inkwarden {
namespace {

struct Entry {
    ClientSetup::Kind kind;
    std::string_view rawValue;
    const char* name;
    bool translatedName;
    const char* hint;
};

// The hints keep their typographic quotes and arrows: users read them verbatim.
constexpr std::array<Entry, 9> kEntries{{
    {ClientSetup::claudeCode, "claudeCode", "Claude Code", false,
     "Run this in a terminal. Claude Code copies documents into Inkwarden’s inbox, and signed PDFs out of its "
     "signatures folder, only when both are among its working folders (otherwise it asks every time): add them to "
     "“additionalDirectories” under “permissions” in ~/.claude/settings.json, or start it with --add-dir and both "
     "folders. It takes only folders that exist when it starts: installed, Inkwarden has them made at every "
     "login.\n%1\n%2"},
    {ClientSetup::claudeDesktop, "claudeDesktop", "Claude Desktop", false,
     "Claude Desktop has no Linux version; where one runs on this computer, add this to "
     "claude_desktop_config.json (Settings \u2192 Developer \u2192 Edit Config), then restart Claude."},
    {ClientSetup::codex, "codex", "Codex CLI", false,
     "Add to ~/.codex/config.toml. So that Codex may copy documents into Inkwarden’s inbox in its "
     "workspace-write sandbox, also add this folder to writable_roots in its [sandbox_workspace_write] table "
     "(it counts in that sandbox only):\n%1"},
    {ClientSetup::geminiCLI, "geminiCLI", "Gemini CLI", false,
     "Merge the “mcpServers” member into ~/.gemini/settings.json, beside the settings already there. "
     "Gemini CLI uses MCP servers, HTTP ones too, only in folders you trust."},
    {ClientSetup::cursor, "cursor", "Cursor", false, "Add to ~/.cursor/mcp.json."},
    {ClientSetup::vsCode, "vsCode", "VS Code", false,
     "Add to .vscode/mcp.json in your workspace, or run \u201CMCP: Open User Configuration\u201D."},
    {ClientSetup::windsurf, "windsurf", "Windsurf", false, "Add to ~/.codeium/windsurf/mcp_config.json."},
    {ClientSetup::otherHTTP, "otherHTTP", "Other app (HTTP)", true,
     "For apps that connect to a Streamable HTTP MCP server. Send the token as an Authorization header."},
    {ClientSetup::otherCommand, "otherCommand", "Other app (command)", true,
     "For apps that launch an MCP server as a command (stdio). No token needed."},
}};

const Entry& entryOf(ClientSetup::Kind kind) { return kEntries[static_cast<std::size_t>(kind)]; }

QString translated(const char* text) { return QCoreApplication::translate("ClientSetup", text); }

// An object with one member `root` holding {"inkwarden": entry}, written pretty with sorted keys
// and plain slashes. Text that would not read back as the path (no UTF-8) gives "{}".
std::string configurationJSON(std::string_view root, std::string_view executablePath, bool withType) {
    if (!platform::isValidUTF8(executablePath)) return "{}";
    boost::json::object entry;
    entry["command"] = executablePath;
    entry["args"] = boost::json::array{"--stdio"};
    if (withType) entry["type"] = "stdio";
    boost::json::object servers;
    servers["inkwarden"] = std::move(entry);
    boost::json::object document;
    document[root] = std::move(servers);
    try {
        return platform::json::write(document, {.sortedKeys = true, .escapeSlashes = false, .pretty = true});
    } catch (const std::exception&) {
        return "{}";
    }
}

/// `text` as a TOML basic string: quotes, backslashes and control characters escaped.
std::string tomlString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            out += "\\u00";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// Codex's own table: the one-line `codex mcp add` cannot set the tool time-out, and Codex gives a
// tool call up after 300 seconds unless told otherwise, just when a window that waits for the
// user gives up too; `required` keeps Codex from starting a turn without the tools. Inkwarden asks
// the user itself in a window for everything its tools do: approved here, Codex asks no second
// time, and `codex exec`, which can ask nobody, runs them instead of refusing each one. TOML holds
// only UTF-8: a path that is none gives nothing to paste.
std::string codexTable(std::string_view executablePath) {
    if (!platform::isValidUTF8(executablePath)) return {};
    return "[mcp_servers.inkwarden]\ncommand = " + tomlString(executablePath) +
           "\nargs = [\"--stdio\"]\ntool_timeout_sec = 600\nrequired = true\ndefault_tools_approval_mode = \"approve\"\n";
}

}  // namespace

const std::array<ClientSetup, 9>& ClientSetup::allCases() noexcept {
    static constexpr std::array<ClientSetup, 9> cases{claudeCode, claudeDesktop, codex,    geminiCLI,   cursor,
                                                      vsCode,     windsurf,      otherHTTP, otherCommand};
    return cases;
}

std::optional<ClientSetup> ClientSetup::fromRawValue(std::string_view rawValue) noexcept {
    for (const auto& entry : kEntries) {
        if (entry.rawValue == rawValue) return ClientSetup(entry.kind);
    }
    return std::nullopt;
}

std::string_view ClientSetup::rawValue() const noexcept { return entryOf(kind_).rawValue; }

QString ClientSetup::name() const {
    const auto& entry = entryOf(kind_);
    return entry.translatedName ? translated(entry.name) : QString::fromUtf8(entry.name);
}

QString ClientSetup::hint(FolderWatch& watch) const {
    auto text = translated(entryOf(kind_).hint);
    // Each folder on a line of its own, to be copied whole.
    const auto inbox = QString::fromStdString(CompanyStamp::inbox(watch).string());
    if (kind_ == codex) text = text.arg(inbox);
    if (kind_ == claudeCode) text = text.arg(inbox, QString::fromStdString(SignatureStore::folder().string()));
    return text;
}

std::string ClientSetup::snippet(std::string_view executablePath, std::string_view endpoint,
                                 const std::function<std::string()>& token) const {
    switch (kind_) {
    case claudeCode:
        return "claude mcp add --scope user inkwarden -- " + shellQuoted(executablePath) + " --stdio";
    case codex:
        return codexTable(executablePath);
    case claudeDesktop:
    case geminiCLI:
    case cursor:
    case windsurf:
        return configurationJSON("mcpServers", executablePath, false);
    case vsCode:
        return configurationJSON("servers", executablePath, true);
    case otherHTTP:
        return "URL: " + std::string(endpoint) + "\nHeader: Authorization: Bearer " + token();
    case otherCommand:
        return shellQuoted(executablePath) + " --stdio";
    }
    return {};
}

std::string shellQuoted(std::string_view path) {
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string applicationExecutablePath() {
    return commandProgram().string();
}

}  // namespace inkwarden
