/*
 * Works out the application's per-user folders from the environment on every call. XDG variables
 * are followed when they hold absolute paths, with a fallback under the home folder otherwise. The
 * runtime folder is the first of three candidates: $XDG_RUNTIME_DIR, root/<uid>, then cache()/run.
 * The first two are used only when sessionFolderProblem finds nothing wrong with them. runtime()
 * creates or checks the chosen folder through privateFolder, while runtimeCandidate returns the
 * same choice untouched.
 */
#include "platform/app_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

namespace inkwarden::AppFolders {
namespace {

constexpr const char* kName = "inkwarden";

/// An absolute path from `variable`, else `fallback` below the home folder.
std::filesystem::path xdg(const char* variable, const char* fallback) {
    // A relative or empty value is ignored; for example, XDG_CONFIG_HOME=conf falls back to
    // home()/.config.
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    return home() / fallback;
}

/// $XDG_RUNTIME_DIR when it names, by an absolute path, a session folder of the user's own.
std::optional<std::filesystem::path> runtimeBase() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    // Rejects a relative value and any folder that is a link, not a directory, owned by someone
    // else, or open to group or others.
    if (!value || *value != '/' || sessionFolderProblem(value)) return std::nullopt;
    return std::filesystem::path(value);
}

[[noreturn]] void refuse(const std::filesystem::path& path, const char* why) {
    throw std::system_error(std::make_error_code(std::errc::permission_denied), path.string() + ": " + why);
}

/// Makes `path` a folder of mode 0700 owned by us, or checks that the one there is.
std::filesystem::path privateFolder(const std::filesystem::path& path) {
    // EEXIST is allowed so that an existing folder gets checked instead. lstat, not stat, lets a
    // symbolic link at the path be refused rather than followed.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "Creating " + path.string());
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), "Reading " + path.string());
    if (S_ISLNK(status.st_mode)) refuse(path, "is a symbolic link");
    if (!S_ISDIR(status.st_mode)) refuse(path, "is not a folder");
    if (status.st_uid != ::getuid()) refuse(path, "belongs to another user");
    // A folder of our own with group or other permission bits is tightened to 0700 rather than
    // refused, unlike in sessionFolderProblem.
    if ((status.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "Protecting " + path.string());
    return path;
}

}  // namespace

std::filesystem::path home() {
    // An empty HOME counts as unset.
    if (const char* value = std::getenv("HOME"); value && *value) return value;
    return "/";
}

std::filesystem::path config() {
    return xdg("XDG_CONFIG_HOME", ".config") / kName;
}

std::filesystem::path data() {
    return xdg("XDG_DATA_HOME", ".local/share") / kName;
}

std::filesystem::path cache() {
    return xdg("XDG_CACHE_HOME", ".cache") / kName;
}

std::optional<std::string> sessionFolderProblem(const std::filesystem::path& folder) {
    struct stat status {};
    // Only ENOENT gets a fixed wording; other lstat errors report the system's message.
    if (::lstat(folder.c_str(), &status) != 0) return errno == ENOENT ? "doesn't exist" : std::strerror(errno);
    if (S_ISLNK(status.st_mode)) return "is a symbolic link";
    if (!S_ISDIR(status.st_mode)) return "is no folder";
    if (status.st_uid != ::getuid()) return "belongs to another user";
    if ((status.st_mode & 077) != 0) return "is open to other users";
    return std::nullopt;
}

std::optional<std::filesystem::path> userRuntimeFolder(const std::filesystem::path& root) {
    auto folder = root / std::to_string(::getuid());
    if (sessionFolderProblem(folder)) return std::nullopt;
    return folder;
}

// Makes the same three-way choice as runtime, without creating or checking anything.
std::filesystem::path runtimeCandidate(const std::filesystem::path& root) {
    if (auto base = runtimeBase()) return *base / kName;
    if (auto base = userRuntimeFolder(root)) return *base / kName;
    return cache() / "run";
}

std::filesystem::path runtime(const std::filesystem::path& root) {
    if (auto base = runtimeBase()) return privateFolder(*base / kName);
    if (auto base = userRuntimeFolder(root)) return privateFolder(*base / kName);
    // Below the user's own home, where nobody else can make a name before us.
    auto parent = cache();
    std::error_code error;
    // Missing parents of cache() are built here without mode checks; only the final "run" folder
    // goes through privateFolder.
    std::filesystem::create_directories(parent, error);
    if (error) throw std::system_error(error, "Creating " + parent.string());
    return privateFolder(parent / "run");
}

}  // namespace inkwarden::AppFolders
