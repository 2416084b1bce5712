#include "shell/process_entry.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/folder_watch.hpp"
#include "platform/program_layout.hpp"
#include "relay/stdio_bridge.hpp"
#include "state/app_settings.hpp"

namespace inkwarden {

bool wantsStdioRelay(int argc, const char* const* argv) noexcept {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::string_view(argv[i]) == "--stdio") return true;
    }
    return false;
}

int runStdioRelay() {
    // The relay's own: it reads the settings, and neither the stamp nor the inbox.
    FolderWatch watch;
    AppSettings settings(AppSettings::usersPlace(), watch);
    StdioBridge(settings, {}).run();
}

int runApplicationProgram(char** argv) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto application = error ? std::nullopt : applicationProgramBeside(self);
    if (!application) {
        std::fprintf(stderr, "Inkwarden: its application program is missing beside %s; install Inkwarden again.\n",
                     self.c_str());
        return 1;
    }
    // The same process goes on as the application: its id, its descriptors and its start by the
    // relay or the desktop stay as they were.
    ::execv(application->c_str(), argv);
    std::fprintf(stderr, "Inkwarden: %s can't be started: %s\n", application->c_str(), std::strerror(errno));
    return 1;
}

}  // namespace inkwarden
