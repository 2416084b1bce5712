/*
 * Builds the setup prompt by joining fixed English paragraphs with four values: the executable
 * path, the HTTP endpoint, the inbox path and the signatures path. The path appears in two forms:
 * shell-quoted for command lines such as `claude mcp add`, and as it stands for JSON or TOML
 * files. The endpoint is given, but the token is never put in the text. The second overload
 * gathers the four values from the running application and its settings, then calls the first.
 */
#include "panel/setup_prompt.hpp"

#include "panel/client_setup.hpp"
#include "signature/company_stamp.hpp"
#include "signature/signature_store.hpp"
#include "state/app_settings.hpp"

namespace inkwarden {

std::string setupPrompt(std::string_view executablePath, std::string_view endpoint, std::string_view inboxPath,
                        std::string_view signaturesPath) {
    // Worked out once and used twice: in the stdio instruction and in the Claude Code command.
    const auto quoted = shellQuoted(executablePath);
    std::string prompt =
        "Please connect yourself to Inkwarden, a local MCP server on this computer that lets you ask me for a "
        "handwritten signature when a document needs one.\n\n"
        "Add an MCP server named \"inkwarden\" to your own MCP configuration, using the format and config location "
        "your app expects:\n\n"
        "- Preferred, stdio: run the command ";
    prompt += quoted;
    // An AI that pastes the shell's quotes into JSON or TOML names a command that does not exist.
    prompt += " with the single argument --stdio. In a JSON or TOML configuration, the command is the path as it "
              "stands, without the shell's quotes: ";
    // The unquoted form, for configuration files that take the command path as it stands.
    prompt += executablePath;
    prompt += "\n- Only if you can't launch commands, Streamable HTTP: URL ";
    prompt += endpoint;
    prompt +=
        " with an \"Authorization: Bearer <token>\" header. Ask me for the token: it's under Manual Setup \u2192 "
        "Other app (HTTP) in the Inkwarden tray panel.\n\n"
        "Some apps need more on Linux:\n"
        "- Claude Code: add it for every folder, with claude mcp add --scope user inkwarden -- ";
    prompt += quoted;
    prompt +=
        " --stdio (without --scope user it is added to the current folder only). You copy documents into "
        "Inkwarden's inbox, and signed PDFs out of its signatures folder, only when both are among your working "
        "folders: add \"";
    // The folders go inside literal double quotes without any escaping, as plain text for the AI
    // to copy.
    prompt += inboxPath;
    prompt += "\" and \"";
    prompt += signaturesPath;
    prompt +=
        "\" to additionalDirectories under permissions in your user settings (~/.claude/settings.json), or tell me "
        "to start you with --add-dir and both folders. You take only folders that exist when you start: installed, "
        "Inkwarden has them made at every login.\n"
        "- Gemini CLI: merge the \"mcpServers\" member into ~/.gemini/settings.json beside the settings already "
        "there. Gemini CLI uses MCP servers, HTTP ones too, only in folders I trust: tell me if the folder we work "
        "in must be trusted first.\n"
        "- Codex: add an [mcp_servers.inkwarden] table to ~/.codex/config.toml with the command, args = "
        "[\"--stdio\"], tool_timeout_sec = 600 (a signature can take me minutes), required = true and "
        "default_tools_approval_mode = \"approve\" (Inkwarden asks me in a window itself). So that you "
        "can copy documents into Inkwarden's inbox in the workspace-write sandbox, add \"";
    // Only the inbox goes to Codex's writable roots; the signatures folder is named only in the
    // Claude Code part.
    prompt += inboxPath;
    prompt +=
        "\" to writable_roots in the [sandbox_workspace_write] table (it counts in that sandbox only).\n\n"
        "Keep every other server in the config as it is. Then tell me whether I need to restart the app or reload "
        "its MCP servers before the signature tools show up.\n\n"
        "If you can't change your own settings, give me short step-by-step instructions for your app instead.";
    return prompt;
}

std::string setupPrompt(AppSettings& settings) {
    // The arguments come in the order the first overload expects: command, endpoint, inbox,
    // signatures folder.
    return setupPrompt(applicationExecutablePath(), settings.endpoint(), CompanyStamp::inbox(settings.folderWatch()).string(),
                       SignatureStore::folder().string());
}

}  // namespace inkwarden
