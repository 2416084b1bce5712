#pragma once

#include <string>
#include <string_view>

namespace inkwarden {

class AppSettings;

/// The text a user pastes into an AI agent so that it adds this application to its own MCP
/// configuration. It names the stdio command (quoted for a shell, and as it stands for JSON or
/// TOML) and the HTTP endpoint but never the token: the agent is told to ask the user for it; and
/// it says what the AI clients that need more on Linux need (scope, trust, time-out, the inbox and
/// the signatures folder). Not translated; the welcome window copies the same text.
std::string setupPrompt(std::string_view executablePath, std::string_view endpoint, std::string_view inboxPath,
                        std::string_view signaturesPath);

/// The prompt for this application as it runs: its command, the endpoint of `settings`, and the
/// inbox and signatures folder. What the panel and the welcome window copy.
std::string setupPrompt(AppSettings& settings);

}  // namespace inkwarden
