#include "platform/program_layout.hpp"

#include <unistd.h>

#include <initializer_list>
#include <system_error>

#include "platform/build_info.hpp"

namespace inkwarden {
namespace {

/// The first of `candidates` that is a program that can be run.
std::optional<std::filesystem::path> firstProgram(std::initializer_list<std::filesystem::path> candidates) {
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.lexically_normal();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> applicationProgramBeside(const std::filesystem::path& command) {
    const auto folder = command.parent_path();
    return firstProgram({folder / "libexec" / "inkwarden", folder / installedApplicationFromCommand()});
}

std::optional<std::filesystem::path> commandProgramBeside(const std::filesystem::path& application) {
    const auto folder = application.parent_path();
    return firstProgram({folder / ".." / "inkwarden", folder / installedCommandFromApplication()});
}

std::filesystem::path commandProgram() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) return std::string(installedExecutablePath());
    // Run as the application, the command is beside it; run as the command, it is itself.
    return commandProgramBeside(self).value_or(self);
}

}  // namespace inkwarden
