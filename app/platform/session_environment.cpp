#include "platform/session_environment.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/file_access.hpp"

extern char** environ;

namespace inkwarden {
namespace {

/// The variables a window and its desktop services need, which a bare environment lacks.
constexpr std::array kDisplayVariables{"DISPLAY", "WAYLAND_DISPLAY"};

/// Where systemctl is installed, in the order looked at.
constexpr std::array kSystemctl{"/usr/bin/systemctl", "/bin/systemctl"};

bool isSocket(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

void unset(Environment& environment, std::string_view name) {
    const auto prefix = std::string(name) + "=";
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(prefix); });
}

void set(Environment& environment, std::string_view name, const std::string& value) {
    unset(environment, name);
    environment.push_back(std::string(name) + "=" + value);
}

/// The first "wayland-N" socket in the session folder: the compositor's.
std::optional<std::string> waylandSocketIn(const std::filesystem::path& folder) {
    std::error_code error;
    std::optional<std::string> first;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        auto name = entry.path().filename().string();
        if (!name.starts_with("wayland-") || name.ends_with(".lock") || !isSocket(entry.path())) continue;
        if (!first || name < *first) first = name;
    }
    return first;
}

std::string unescapeDollarQuoted(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (char c = text[++i]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            default: out += c; break;
        }
    }
    return out;
}

/// The systemctl to ask: the given program, else the first one installed.
std::string systemctlPath(const std::filesystem::path& program) {
    if (!program.empty()) return program.string();
    for (const char* installed : kSystemctl) {
        if (::access(installed, X_OK) == 0) return installed;
    }
    return {};
}

/// Starts `systemctl --user show-environment` for the session in `runtimeFolder`, its output
/// into `output`. The child's id, or nothing when it could not be started.
std::optional<pid_t> startShowEnvironment(std::string path, int output, const std::filesystem::path& runtimeFolder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    auto environment = currentEnvironment();
    set(environment, "XDG_RUNTIME_DIR", runtimeFolder.string());
    // A bus address the starter passed could lead to another user's bus.
    unset(environment, "DBUS_SESSION_BUS_ADDRESS");
    std::vector<char*> pointers;
    for (auto& entry : environment) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    std::string user = "--user", show = "show-environment";
    char* arguments[] = {path.data(), user.data(), show.data(), nullptr};
    pid_t child = 0;
    const int started = posix_spawn(&child, path.c_str(), &actions, &attributes, arguments, pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) return std::nullopt;
    return child;
}

/// What a child wrote before the deadline; complete when its output ended by then.
struct ChildOutput {
    std::string text;
    bool complete = false;
};

ChildOutput readUntil(int descriptor, std::chrono::steady_clock::time_point deadline) {
    ChildOutput output;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch{descriptor, POLLIN, 0};
        if (left.count() <= 0) break;
        const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char chunk[4096];
        auto got = ::read(descriptor, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            output.complete = got == 0;
            break;
        }
        // A session's environment is small; anything huge is no answer worth reading.
        if (output.text.size() + static_cast<std::size_t>(got) > 1024 * 1024) break;
        output.text.append(chunk, static_cast<std::size_t>(got));
    }
    return output;
}

/// Reaps the child; true when it exited with success before the deadline. One that has not
/// finished its output, or lingers after closing it, is killed.
bool exitedCleanly(pid_t child, bool outputComplete, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    pid_t waited = 0;
    while (outputComplete && (waited = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        ::poll(nullptr, 0, 5);
    if (!outputComplete || waited == 0) {
        ::kill(child, SIGKILL);
        do {
            waited = ::waitpid(child, &status, 0);
        } while (waited < 0 && errno == EINTR);
        return false;
    }
    // Reaped by the system already where SIGCHLD is ignored: the output tells.
    return waited != child || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

/// The session folder the starter named in XDG_RUNTIME_DIR, when another user could have planted
/// nothing in it. A refused one is taken out of `environment`, with the reason in `refused`.
std::optional<std::filesystem::path> namedSessionFolder(Environment& environment, std::vector<std::string>& refused) {
    auto named = environmentValue(environment, "XDG_RUNTIME_DIR");
    if (!named) return std::nullopt;
    auto problem = named->starts_with('/') ? AppFolders::sessionFolderProblem(*named)
                                           : std::optional<std::string>("is no absolute path");
    if (!problem) return std::filesystem::path(*named);
    refused.push_back("XDG_RUNTIME_DIR (" + *named + ") " + *problem);
    // Never passed on: the application would take its display and bus sockets from there.
    unset(environment, "XDG_RUNTIME_DIR");
    return std::nullopt;
}

/// The user's own private session folder, or the reason in `refused`.
std::optional<std::filesystem::path> ownSessionFolder(const std::filesystem::path& userRuntimeRoot,
                                                      std::vector<std::string>& refused) {
    auto own = userRuntimeRoot / std::to_string(::getuid());
    auto problem = AppFolders::sessionFolderProblem(own);
    if (!problem) return own;
    refused.push_back(own.string() + " " + *problem);
    return std::nullopt;
}

std::string joinedRefusals(const std::vector<std::string>& refused) {
    std::string why;
    for (const auto& each : refused) why += (why.empty() ? "" : ", and ") + each;
    return why;
}

std::optional<std::string> sessionValue(const std::map<std::string, std::string>& session, const char* name) {
    auto found = session.find(name);
    if (found == session.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

/// Sets the variable only where the environment has none.
void fill(Environment& environment, const char* name, const std::optional<std::string>& value) {
    if (value && !environmentValue(environment, name)) set(environment, name, *value);
}

/// Fills what the environment lacks from the user's session in `folder`.
void fillFromSession(Environment& environment, const std::filesystem::path& folder,
                     const std::map<std::string, std::string>& session, bool needsDisplay) {
    fill(environment, "XDG_RUNTIME_DIR", folder.string());
    auto bus = sessionValue(session, "DBUS_SESSION_BUS_ADDRESS");
    if (!bus && isSocket(folder / "bus")) bus = "unix:path=" + (folder / "bus").string();
    fill(environment, "DBUS_SESSION_BUS_ADDRESS", bus);
    if (needsDisplay) {
        auto sessionDisplay = sessionValue(session, "DISPLAY");
        auto wayland = sessionValue(session, "WAYLAND_DISPLAY");
        if (!sessionDisplay && !wayland) wayland = waylandSocketIn(folder);
        fill(environment, "DISPLAY", sessionDisplay);
        fill(environment, "WAYLAND_DISPLAY", wayland);
    }
    // The session's X cookie serves the session's display only; one the client chose keeps its own.
    if (auto shown = environmentValue(environment, "DISPLAY"); shown && shown == sessionValue(session, "DISPLAY"))
        fill(environment, "XAUTHORITY", sessionValue(session, "XAUTHORITY"));
}

}  // namespace

Environment currentEnvironment() {
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) environment.emplace_back(*entry);
    return environment;
}

std::optional<std::string> environmentValue(const Environment& environment, std::string_view name) {
    for (const auto& entry : environment) {
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            auto value = entry.substr(name.size() + 1);
            if (value.empty()) return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

bool hasDisplay(const Environment& environment) {
    for (const char* name : kDisplayVariables) {
        if (environmentValue(environment, name)) return true;
    }
    auto platform = environmentValue(environment, "QT_QPA_PLATFORM").value_or("");
    // "offscreen:fontengine=freetype" and the like carry options after a colon.
    platform = platform.substr(0, platform.find(':'));
    return platform == "offscreen" || platform == "minimal";
}

std::map<std::string, std::string> parseShowEnvironment(std::string_view text) {
    std::map<std::string, std::string> variables;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        auto equals = line.find('=');
        if (equals == 0 || equals == std::string_view::npos) continue;
        auto value = line.substr(equals + 1);
        if (value.size() >= 3 && value.starts_with("$'") && value.ends_with("'"))
            variables[std::string(line.substr(0, equals))] = unescapeDollarQuoted(value.substr(2, value.size() - 3));
        else
            variables[std::string(line.substr(0, equals))] = std::string(value);
    }
    return variables;
}

std::optional<std::string> userManagerEnvironment(const std::filesystem::path& runtimeFolder,
                                                  std::chrono::milliseconds limit,
                                                  const std::filesystem::path& program) {
    auto path = systemctlPath(program);
    if (path.empty()) return std::nullopt;

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
    Descriptor reading(pipe[0]);
    Descriptor writing(pipe[1]);
    const auto child = startShowEnvironment(std::move(path), writing.get(), runtimeFolder);
    writing = Descriptor(-1);  // our end closed: the pipe ends when the child's does
    if (!child) return std::nullopt;

    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto output = readUntil(reading.get(), deadline);
    if (!exitedCleanly(*child, output.complete, deadline)) return std::nullopt;
    return std::move(output.text);
}

SessionEnvironment withSessionEnvironment(Environment environment, const SessionSources& sources) {
    // The session folder as the starter named it, when it is safe; else the user's own private one.
    std::vector<std::string> refused;
    auto folder = namedSessionFolder(environment, refused);
    const bool needsDisplay = !hasDisplay(environment);
    const bool needsAuthority =
        environmentValue(environment, "DISPLAY") && !environmentValue(environment, "XAUTHORITY");
    if (folder && !needsDisplay && !needsAuthority && environmentValue(environment, "DBUS_SESSION_BUS_ADDRESS"))
        return {std::move(environment), std::nullopt};

    if (!folder) folder = ownSessionFolder(sources.userRuntimeRoot, refused);
    if (!folder) return {std::move(environment), joinedRefusals(refused)};

    std::map<std::string, std::string> session;
    auto ask = sources.userManager;
    if (!ask) ask = [](const std::filesystem::path& runtime) { return userManagerEnvironment(runtime); };
    if (auto printed = ask(*folder)) session = parseShowEnvironment(*printed);
    fillFromSession(environment, *folder, session, needsDisplay);
    return {std::move(environment), std::nullopt};
}

}  // namespace inkwarden
