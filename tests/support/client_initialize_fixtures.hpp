#pragma once

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

/// The "initialize" requests that AI clients send, each one line in fixtures/client_initialize/ as
/// the client wrote it: Codex 0.171.0, Claude Code 2.1.346, Gemini CLI 0.61.0, the TypeScript
/// SDK's client with every capability and implementation member set, and the Inspector's command
/// line (debugger_cli) with its extensions.
inline constexpr std::array<std::string_view, 5> kClientInitializeFixtures = {
    "codex", "claude_code", "gemini_cli", "typescript_sdk", "debugger_cli",
};

/// The request line of the fixture `name`, without its line end. Throws when it cannot be read.
inline std::string clientInitialize(std::string_view name) {
    const auto path = std::filesystem::path(INKWARDEN_TESTS_DIR) / "support" / "fixtures" / "client_initialize" /
                      (std::string(name) + ".json");
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) throw std::runtime_error("no fixture at " + path.string());
    return text;
}

}  // namespace testing_support
