#include "platform/settings_trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/file_access.hpp"
#include "platform/folder_watch.hpp"

namespace inkwarden {
namespace {

/// Whether `folder` lies within `home` (both absolute and normal), compared by their text.
bool within(const std::filesystem::path& folder, const std::filesystem::path& home) {
    const auto& inner = folder.native();
    const auto& outer = home.native();
    if (outer.empty()) return true;
    if (inner.compare(0, outer.size(), outer) != 0) return false;
    return inner.size() == outer.size() || outer.back() == '/' || inner[outer.size()] == '/';
}

void checkFolder(const std::string& folder, uid_t user) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT) return;
        throw UntrustedSettings(folder, std::string("can't be read (") + std::strerror(errno) + ")");
    }
    if (!S_ISDIR(status.st_mode)) throw UntrustedSettings(folder, "is not a folder");
    if (status.st_uid != user && status.st_uid != 0) throw UntrustedSettings(folder, "belongs to another user");
    const bool othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky = (status.st_mode & S_ISVTX) != 0 && status.st_uid == 0;
    if (othersMayWrite && !sticky)
        throw UntrustedSettings(folder, "is writable by other users (chmod go-w " + folder + " fixes it)");
}

/// A link on the way is judged by who made it: one that another user made they may re-point.
void checkLink(const std::string& path, uid_t user) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return;
    if (status.st_uid != user && status.st_uid != 0) throw UntrustedSettings(path, "is a link another user made");
}

/// Checks `start` and each folder above it up to `top` (or the root folder). Both are absolute and
/// normal (no ".", "..", doubled or trailing separators), so a folder's parent is its text before
/// the last separator: no path is split into parts on the way.
void checkChain(const std::filesystem::path& start, const std::filesystem::path& top, bool asWritten, uid_t user) {
    std::string folder = start.native();
    for (;;) {
        if (asWritten) checkLink(folder, user);
        checkFolder(folder, user);
        if (folder == top.native()) break;
        const auto slash = folder.rfind('/');
        if (slash == std::string::npos || folder.size() == 1) break;
        folder.resize(slash == 0 ? 1 : slash);
    }
}

/// Whether `path` is absolute and has no ".", "..", empty or trailing part, as the folders the
/// application names are.
bool isPlain(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    if (path.size() == 1) return true;
    if (path.back() == '/') return false;
    for (std::size_t begin = 1; begin <= path.size();) {
        auto end = std::min(path.find('/', begin), path.size());
        auto part = path.substr(begin, end - begin);
        if (part.empty() || part == "." || part == "..") return false;
        begin = end + 1;
    }
    return true;
}

/// `folder` with its links resolved, as std::filesystem::weakly_canonical gives it: its nearest
/// existing folder resolved by the system, the missing rest as written (a folder the stamp or
/// the settings have not been saved in yet).
std::filesystem::path resolved(const std::filesystem::path& folder, std::error_code& error) {
    if (!isPlain(folder.native())) return std::filesystem::weakly_canonical(folder, error);
    std::string existing = folder.native();
    std::string missing;
    for (;;) {
        if (char* real = ::realpath(existing.c_str(), nullptr)) {
            std::string result(real);
            std::free(real);
            error.clear();
            if (result == "/" && !missing.empty()) return missing;
            return result + missing;
        }
        const auto slash = existing.rfind('/');
        if (errno != ENOENT || slash == std::string::npos || existing.size() == 1) break;
        missing.insert(0, existing, slash);
        existing.resize(slash == 0 ? 1 : slash);
    }
    return std::filesystem::weakly_canonical(folder, error);
}

/// `path` absolute and without "." or trailing separators, its links left as they are.
std::filesystem::path plain(const std::filesystem::path& path) {
    if (isPlain(path.native())) return path;
    std::error_code error;
    auto result = std::filesystem::absolute(path, error).lexically_normal();
    if (!result.has_filename() && result != result.root_path()) result = result.parent_path();
    return result;
}

void checkFile(const std::filesystem::path& file, uid_t user) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno == ENOENT) return;
        throw UntrustedSettings(file, std::string("can't be read (") + std::strerror(errno) + ")");
    }
    if (S_ISLNK(status.st_mode)) throw UntrustedSettings(file, "is a symbolic link");
    if (!S_ISREG(status.st_mode)) throw UntrustedSettings(file, "is not a regular file");
    if (status.st_uid != user) throw UntrustedSettings(file, "belongs to another user");
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw UntrustedSettings(file, "is writable by other users (chmod go-w " + file.string() + " fixes it)");
}

}  // namespace

UntrustedSettings::UntrustedSettings(const std::filesystem::path& path, const std::string& why)
    : std::system_error(std::make_error_code(std::errc::operation_not_permitted), path.string()),
      text_("The settings can't be trusted: " + path.string() + " " + why + ".") {}

void checkSettingsTrust(const std::filesystem::path& file, const std::filesystem::path& home, FolderWatch& watch) {
    // Checked on every use, by the folders' reports while nothing has changed since the last look.
    const auto key = FolderWatch::keyOf({file.native(), home.native()});
    if (watch.recall(key)) return;
    auto finding = watch.find();

    const uid_t user = ::getuid();
    // The folders as written: whoever may write one of them may replace a link in it, or the
    // folder the path goes through, at any time.
    const auto written = plain(file.parent_path());
    finding.dependsOn(written.native());
    checkFile(file, user);
    const auto writtenHome = plain(home);
    // Where the home folder leads decides how far up the folders on disk are judged.
    finding.dependsOn(writtenHome.native());
    const auto writtenTop = within(written, writtenHome) ? writtenHome : written.root_path();
    checkChain(written, writtenTop, true, user);
    // And as they are on disk: a link is judged by where it leads, as it is opened.
    std::error_code error;
    auto folder = resolved(written, error);
    if (error) throw UntrustedSettings(file.parent_path(), "can't be resolved (" + error.message() + ")");
    auto top = resolved(home, error);
    if (error || !within(folder, top)) top = folder.root_path();
    // Without a link on the way these are the folders just checked.
    if (folder.native() != written.native() || top.native() != writtenTop.native()) {
        finding.dependsOn(folder.native());
        checkChain(folder, top, false, user);
    }
    watch.remember(key, finding);
}

void keepSettingsPrivate(const std::filesystem::path& file) noexcept {
    Descriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat status {};
    if (opened.get() < 0 || ::fstat(opened.get(), &status) != 0) return;
    if (S_ISREG(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) != 0)
        ::fchmod(opened.get(), status.st_mode & 0700);
}

}  // namespace inkwarden
