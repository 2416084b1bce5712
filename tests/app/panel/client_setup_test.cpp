/*
 * Pins down ClientSetup, the list of client kinds the panel offers setup text for. It checks each
 * case's raw value, display name and hint, and the snippet built from the executable path, the
 * HTTP endpoint and a token supplier. The tests compare literal text, so they fix the order of
 * allCases, the shell quoting of the path and the JSON and TOML escaping. Some tests run real
 * programs: systemd-tmpfiles for the folders made at login, and a shell through popen to prove the
 * command line splits into the path and one argument. setupPrompt is checked whole at the end.
 */
#include "panel/client_setup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "panel/setup_prompt.hpp"
#include "platform/app_folders.hpp"
#include "platform/folder_watch.hpp"
#include "signature/company_stamp.hpp"
#include "signature/signature_store.hpp"
#include "support/temporary_folder.hpp"

namespace {

using inkwarden::ClientSetup;

// The path holds a space and a single quote so that quoting is exercised. kQuoted is the same path
// in single quotes, with each inner quote written as close quote, backslash-escaped quote, reopen
// quote.
constexpr const char* kPath = "/home/jo bloggs/it's here/inkwarden";
constexpr const char* kQuoted = "'/home/jo bloggs/it'\\''s here/inkwarden'";
constexpr const char* kEndpoint = "http://127.0.0.1:8080/mcp";

// Supplies a fixed token so any snippet that asks for one is predictable. Snippets that need no
// token never call the supplier.
std::string snippetOf(ClientSetup setup, const char* path = kPath) {
    return setup.snippet(path, kEndpoint, [] { return std::string("0123abcd"); });
}

// Row i must equal allCases()[i], so adding or reordering a case needs this table changed in step.
// fromRawValue must also round-trip every raw value.
TEST(ClientSetupTest, CasesInOrderWithNamesAndHints) {
    struct Case {
        ClientSetup setup;
        const char* raw;
        const char* name;
        const char* hint;
    };
    // Claude Code and Codex write only where they are told: their hints name the inbox (and Claude
    // Code's the signatures folder it copies signed PDFs out of), each on a line of its own to be
    // copied whole. Claude Code reads additionalDirectories only under "permissions".
    inkwarden::FolderWatch watch;
    // Two hints embed real folder paths, so their expected text is built from the same calls
    // rather than written out.
    const auto inbox = inkwarden::CompanyStamp::inbox(watch).string();
    const auto signatures = inkwarden::SignatureStore::folder().string();
    const std::string claudeHint =
        "Run this in a terminal. Claude Code copies documents into Inkwarden’s inbox, and signed PDFs out of its "
        "signatures folder, only when both are among its working folders (otherwise it asks every time): add them "
        "to “additionalDirectories” under “permissions” in ~/.claude/settings.json, or start it with --add-dir and "
        "both folders. It takes only folders that exist when it starts: installed, Inkwarden has them made at every "
        "login.\n" + inbox + "\n" + signatures;
    const std::string codexHint = "Add to ~/.codex/config.toml. So that Codex may copy documents into Inkwarden’s "
                                  "inbox in its workspace-write sandbox, also add this folder to writable_roots in "
                                  "its [sandbox_workspace_write] table (it counts in that sandbox only):\n" + inbox;
    const Case cases[] = {
        {ClientSetup::claudeCode, "claudeCode", "Claude Code", claudeHint.c_str()},
        {ClientSetup::claudeDesktop, "claudeDesktop", "Claude Desktop",
         "Claude Desktop has no Linux version; where one runs on this computer, add this to "
         "claude_desktop_config.json (Settings \u2192 Developer \u2192 Edit Config), then restart Claude."},
        {ClientSetup::codex, "codex", "Codex CLI", codexHint.c_str()},
        {ClientSetup::geminiCLI, "geminiCLI", "Gemini CLI",
         "Merge the “mcpServers” member into ~/.gemini/settings.json, beside the settings already there. "
         "Gemini CLI uses MCP servers, HTTP ones too, only in folders you trust."},
        {ClientSetup::cursor, "cursor", "Cursor", "Add to ~/.cursor/mcp.json."},
        {ClientSetup::vsCode, "vsCode", "VS Code",
         "Add to .vscode/mcp.json in your workspace, or run \u201CMCP: Open User Configuration\u201D."},
        {ClientSetup::windsurf, "windsurf", "Windsurf", "Add to ~/.codeium/windsurf/mcp_config.json."},
        {ClientSetup::otherHTTP, "otherHTTP", "Other app (HTTP)",
         "For apps that connect to a Streamable HTTP MCP server. Send the token as an Authorization header."},
        {ClientSetup::otherCommand, "otherCommand", "Other app (command)",
         "For apps that launch an MCP server as a command (stdio). No token needed."},
    };
    // Guards the loop below: a case added to allCases without a row here fails this check instead
    // of going unchecked.
    ASSERT_EQ(ClientSetup::allCases().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(ClientSetup::allCases()[i], c.setup);
        EXPECT_EQ(c.setup.rawValue(), c.raw);
        EXPECT_EQ(ClientSetup::fromRawValue(c.raw), c.setup);
        EXPECT_EQ(c.setup.name().toStdString(), c.name);
        // hint takes the FolderWatch because the folder paths some hints name are looked up
        // through it.
        EXPECT_EQ(c.setup.hint(watch).toStdString(), c.hint);
    }
    // fromRawValue matches exactly. Another capitalisation, the empty string or a trailing space
    // each give nullopt.
    for (const char* other : {"ClaudeCode", "claudecode", "vscode", "", "otherHTTP "}) {
        EXPECT_EQ(ClientSetup::fromRawValue(other), std::nullopt) << other;
    }
}

// Claude Code takes a working folder only when it exists as it starts, which after a login is
// before Inkwarden runs: the entry that login runs (systemd-tmpfiles --user --create, with the
// installed entry) makes each folder Claude Code's hint names, private to the user.
TEST(ClientSetupTest, TheFoldersClaudeCodeIsToldToUseAreMadeAtLogin) {
    testing_support::AppFoldersSandbox sandbox;
    // Reads the tmpfiles entry straight from the source tree's resources, beside the tests folder.
    const auto entry = std::filesystem::path(INKWARDEN_TESTS_DIR) / ".." / "app" / "resources" / "inkwarden.tmpfiles.conf";
    // The entry path is single-quoted for the shell. std::system gives 0 only when the command ran
    // and exited with status 0.
    const auto login = "systemd-tmpfiles --user --create '" + entry.string() + "'";
    ASSERT_EQ(std::system(login.c_str()), 0) << login;

    const auto made = inkwarden::AppFolders::runtimeCandidate();
    for (const auto& folder : {made, made / "inbox", made / "signatures"}) {
        SCOPED_TRACE(folder.string());
        struct stat status {};
        // lstat rather than stat, so a symbolic link standing where a folder should be is reported
        // as a link and fails S_ISDIR.
        ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        // Masking with 07777 keeps the setuid, setgid and sticky bits as well as the permissions,
        // so any extra bit fails the 0700 check, not only group or other access.
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(status.st_uid, ::getuid());
    }
    // The hint's last two lines, as the panel shows them once the application runs.
    inkwarden::FolderWatch watch;
    const auto hint = ClientSetup(ClientSetup::claudeCode).hint(watch).toStdString();
    // Everything after the first newline. The hint's prose is a single line, so what is left is
    // the two folder lines.
    const auto lines = hint.substr(hint.find('\n') + 1);
    EXPECT_EQ(lines, (made / "inbox").string() + "\n" + (made / "signatures").string());
}

// Shell-facing snippets carry kQuoted, while JSON and TOML carry the raw path with its space and
// quote untouched. JSON members come out in the order args, command, type with a fixed
// indentation, so each expected string is exact.
TEST(ClientSetupTest, SnippetsQuoteThePathForTheShellAndKeepItPlainInJSON) {
    const std::string jsonSnippet =
        "{\n"
        "  \"mcpServers\" : {\n"
        "    \"inkwarden\" : {\n"
        "      \"args\" : [\n"
        "        \"--stdio\"\n"
        "      ],\n"
        "      \"command\" : \"/home/jo bloggs/it's here/inkwarden\"\n"
        "    }\n"
        "  }\n"
        "}";
    const std::string vsCodeSnippet =
        "{\n"
        "  \"servers\" : {\n"
        "    \"inkwarden\" : {\n"
        "      \"args\" : [\n"
        "        \"--stdio\"\n"
        "      ],\n"
        "      \"command\" : \"/home/jo bloggs/it's here/inkwarden\",\n"
        "      \"type\" : \"stdio\"\n"
        "    }\n"
        "  }\n"
        "}";
    struct Case {
        ClientSetup setup;
        std::string snippet;
    };
    const Case cases[] = {
        {ClientSetup::claudeCode, std::string("claude mcp add --scope user inkwarden -- ") + kQuoted + " --stdio"},
        {ClientSetup::claudeDesktop, jsonSnippet},
        {ClientSetup::codex, "[mcp_servers.inkwarden]\ncommand = \"/home/jo bloggs/it's here/inkwarden\"\n"
                             "args = [\"--stdio\"]\ntool_timeout_sec = 600\nrequired = true\ndefault_tools_approval_mode = \"approve\"\n"},
        {ClientSetup::geminiCLI, jsonSnippet},
        {ClientSetup::cursor, jsonSnippet},
        {ClientSetup::vsCode, vsCodeSnippet},
        {ClientSetup::windsurf, jsonSnippet},
        {ClientSetup::otherHTTP, "URL: http://127.0.0.1:8080/mcp\nHeader: Authorization: Bearer 0123abcd"},
        {ClientSetup::otherCommand, std::string(kQuoted) + " --stdio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup.rawValue());
        EXPECT_EQ(snippetOf(c.setup), c.snippet);
    }
}

// Parses each JSON snippet back instead of comparing text, so the structure is checked apart from
// formatting. It expects one top-level member, named servers for the vsCode case and mcpServers
// otherwise, with a type member only in the vsCode case.
TEST(ClientSetupTest, JSONSnippetsReadBackAsTheServerEntry) {
    for (ClientSetup setup : std::initializer_list<ClientSetup>{ClientSetup::claudeDesktop, ClientSetup::geminiCLI,
                                                                ClientSetup::cursor, ClientSetup::windsurf,
                                                                ClientSetup::vsCode}) {
        SCOPED_TRACE(setup.rawValue());
        auto document = boost::json::parse(snippetOf(setup, "/opt/ink/bin/inkwarden")).as_object();
        const char* root = setup == ClientSetup::vsCode ? "servers" : "mcpServers";
        ASSERT_EQ(document.size(), 1u);
        const auto& entry = document.at(root).at("inkwarden").as_object();
        EXPECT_EQ(entry.at("command"), "/opt/ink/bin/inkwarden");
        EXPECT_EQ(entry.at("args"), boost::json::array{"--stdio"});
        EXPECT_EQ(entry.contains("type"), setup == ClientSetup::vsCode);
    }
}

// Codex ends a tool call after its tool_timeout_sec; the table keeps it above the 300 seconds a
// window waits for the user, makes Codex start no turn without the tools, and lets it run them
// without a prompt of its own (codex exec refuses a tool that needs one): Inkwarden's window asks.
TEST(ClientSetupTest, CodexTableEscapesThePathAsATOMLString) {
    struct Case {
        const char* path;
        const char* command;
    };
    for (const auto& c : {Case{"/opt/ink/bin/inkwarden", R"("/opt/ink/bin/inkwarden")"},
                          Case{R"(/home/a "b"\c/inkwarden)", R"("/home/a \"b\"\\c/inkwarden")"},
                          Case{"/tmp/tab\there\x7f", R"("/tmp/tab\u0009here\u007F")"},
                          Case{"/opt/\xc3\xa9t\xc3\xa9/inkwarden", "\"/opt/\xc3\xa9t\xc3\xa9/inkwarden\""}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(snippetOf(ClientSetup::codex, c.path), std::string("[mcp_servers.inkwarden]\ncommand = ") + c.command +
                                                             "\nargs = [\"--stdio\"]\ntool_timeout_sec = 600\nrequired = true\ndefault_tools_approval_mode = \"approve\"\n");
    }
    // A path that is not valid UTF-8 cannot be written as a TOML string, so the whole snippet
    // comes out empty.
    EXPECT_EQ(snippetOf(ClientSetup::codex, "/opt/\xff/inkwarden"), "");
}

TEST(ClientSetupTest, APathThatIsNoUTF8GivesAnEmptyJSONObject) {
    // JSON snippets fall back to an empty object both for an invalid byte and for a lead byte with
    // no continuation. The command line only quotes, so the raw byte reaches it unchanged.
    EXPECT_EQ(snippetOf(ClientSetup::cursor, "/opt/\xff/inkwarden"), "{}");
    EXPECT_EQ(snippetOf(ClientSetup::vsCode, "/opt/\xc3/inkwarden"), "{}");
    EXPECT_EQ(snippetOf(ClientSetup::otherCommand, "/opt/\xff/x"), "'/opt/\xff/x' --stdio");
}

// The supplier counts its calls so the test can see every read. No other case may call it, and
// each HTTP snippet calls it once, as t1 and then t2 show. The endpoint is copied verbatim.
TEST(ClientSetupTest, OnlyTheHTTPSnippetReadsTheToken) {
    int reads = 0;
    auto token = [&reads] {
        ++reads;
        return std::string("t") + std::to_string(reads);
    };
    for (auto setup : ClientSetup::allCases()) {
        if (setup != ClientSetup::otherHTTP) setup.snippet(kPath, kEndpoint, token);
    }
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(ClientSetup(ClientSetup::otherHTTP).snippet(kPath, kEndpoint, token),
              "URL: http://127.0.0.1:8080/mcp\nHeader: Authorization: Bearer t1");
    EXPECT_EQ(ClientSetup(ClientSetup::otherHTTP).snippet(kPath, "http://127.0.0.1:9/mcp", token),
              "URL: http://127.0.0.1:9/mcp\nHeader: Authorization: Bearer t2");
}

// A shell given the command line must start exactly the path with the one argument "--stdio".
TEST(ClientSetupTest, CommandLineReachesTheShellAsPathAndOneArgument) {
    // The paths contain repeated single quotes, $ and backquote expansions, double quotes and a
    // backslash. Inside single quotes the shell expands none of these.
    for (const char* path : {kPath, "/tmp/a'b''c/x", "/tmp/$HOME `id` \"q\"/x", "/tmp/back\\slash/x"}) {
        SCOPED_TRACE(path);
        // printf reuses its format for each argument, so every argument comes out in its own angle
        // brackets and the output shows how the shell split the line.
        std::string command = "printf '<%s>' " + snippetOf(ClientSetup::otherCommand, path);
        FILE* shell = popen(command.c_str(), "r");
        ASSERT_NE(shell, nullptr);
        std::string output;
        char buffer[512];
        while (auto n = fread(buffer, 1, sizeof buffer, shell)) output.append(buffer, n);
        // pclose returns the shell's exit status, so 0 means the command line parsed and printf
        // succeeded.
        EXPECT_EQ(pclose(shell), 0);
        EXPECT_EQ(output, "<" + std::string(path) + "><--stdio>");
    }
}

// The prompt is compared whole, so any wording change must be made here too. It shows the
// shell-quoted path and the raw path side by side and says where the token is found without
// including it. The inbox and signatures paths pass through exactly as given.
TEST(SetupPromptTest, NamesTheCommandForAShellAndForJSONTheEndpointAndWhatClientsNeedButNoToken) {
    EXPECT_EQ(inkwarden::setupPrompt(kPath, kEndpoint, "/run/user/1000/inkwarden/inbox",
                                     "/run/user/1000/inkwarden/signatures"),
              "Please connect yourself to Inkwarden, a local MCP server on this computer that lets you ask me for a "
              "handwritten signature when a document needs one.\n\nAdd an MCP server named \"inkwarden\" to your own "
              "MCP configuration, using the format and config location your app expects:\n\n- Preferred, stdio: run "
              "the command '/home/jo bloggs/it'\\''s here/inkwarden' with the single argument --stdio. In a JSON or "
              "TOML configuration, the command is the path as it stands, without the shell's quotes: /home/jo "
              "bloggs/it's here/inkwarden\n- Only if you "
              "can't launch commands, Streamable HTTP: URL http://127.0.0.1:8080/mcp with an \"Authorization: Bearer "
              "<token>\" header. Ask me for the token: it's under Manual Setup \u2192 Other app (HTTP) in the "
              "Inkwarden tray panel.\n\nSome apps need more on Linux:\n- Claude Code: add it for every folder, with "
              "claude mcp add --scope user inkwarden -- '/home/jo bloggs/it'\\''s here/inkwarden' --stdio (without "
              "--scope user it is added to the current folder only). You copy documents into Inkwarden's inbox, and "
              "signed PDFs out of its signatures folder, only when both are among your working folders: add "
              "\"/run/user/1000/inkwarden/inbox\" and \"/run/user/1000/inkwarden/signatures\" to "
              "additionalDirectories under permissions in your user settings (~/.claude/settings.json), or tell me "
              "to start you with --add-dir and both folders. You take only folders that exist when you start: "
              "installed, Inkwarden has them made at every login.\n- "
              "Gemini CLI: merge the \"mcpServers\" member into ~/.gemini/settings.json beside the settings already "
              "there. Gemini CLI uses MCP servers, HTTP ones too, only in folders I trust: tell me if the folder we "
              "work in must be trusted first.\n- Codex: add an [mcp_servers.inkwarden] table to ~/.codex/config.toml "
              "with the command, args = [\"--stdio\"], tool_timeout_sec = 600 (a signature can take me minutes), "
              "required = true and default_tools_approval_mode = \"approve\" (Inkwarden asks me in a window itself). "
              "So that you can copy documents into Inkwarden's inbox in the workspace-write "
              "sandbox, add \"/run/user/1000/inkwarden/inbox\" to writable_roots in the [sandbox_workspace_write] "
              "table (it counts in that sandbox only).\n\nKeep every other server in the config as it is. "
              "Then tell me whether I need to restart the app or reload its MCP servers before the signature tools "
              "show up.\n\nIf you can't change your own settings, give me short step-by-step instructions for your "
              "app instead.");
}

}  // namespace
