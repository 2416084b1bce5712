#pragma once

#include <filesystem>
#include <optional>

namespace inkwarden {

/// Inkwarden is two programs: the command that AI clients and the application menu start
/// (`inkwarden`, which is also the stdio relay and links no GUI library), and the application it
/// runs, in a folder of programs not meant to be started by hand. Installed, they lie in PREFIX/bin
/// and PREFIX/libexec; in a build tree, the application lies in "libexec" beside the command.

/// The application run by the command at `command`; none when neither place holds it.
std::optional<std::filesystem::path> applicationProgramBeside(const std::filesystem::path& command);

/// The command that runs the application at `application`; none when neither place holds it.
std::optional<std::filesystem::path> commandProgramBeside(const std::filesystem::path& application);

/// The command to give AI clients: the one beside this process's program (the application's
/// command, or the command itself), else this program; the installed command when this program
/// cannot be told.
std::filesystem::path commandProgram();

}  // namespace inkwarden
