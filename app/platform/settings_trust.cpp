#include "platform/settings_trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_access.hpp"

namespace inkwarden {
namespace {

/// Whether `folder` lies within `home` (both absolute, links resolved).
bool within(const std::filesystem::path& folder, const std::filesystem::path& home) {
    auto [homeEnd, folderAt] = std::mismatch(home.begin(), home.end(), folder.begin(), folder.end());
    return homeEnd == home.end();
}

void checkFolder(const std::filesystem::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT) return;
        throw UntrustedSettings(folder, std::string("can't be read (") + std::strerror(errno) + ")");
    }
    if (!S_ISDIR(status.st_mode)) throw UntrustedSettings(folder, "is not a folder");
    if (status.st_uid != ::getuid() && status.st_uid != 0) throw UntrustedSettings(folder, "belongs to another user");
    const bool othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky = (status.st_mode & S_ISVTX) != 0 && status.st_uid == 0;
    if (othersMayWrite && !sticky)
        throw UntrustedSettings(folder, "is writable by other users (chmod go-w " + folder.string() + " fixes it)");
}

/// A link on the way is judged by who made it: one that another user made they may re-point.
void checkLink(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return;
    if (status.st_uid != ::getuid() && status.st_uid != 0) throw UntrustedSettings(path, "is a link another user made");
}

/// Checks `folder` and each folder above it up to `top` (or the root folder).
void checkChain(std::filesystem::path folder, const std::filesystem::path& top, bool asWritten) {
    for (;;) {
        if (asWritten) checkLink(folder);
        checkFolder(folder);
        if (folder == top || folder == folder.parent_path()) break;
        folder = folder.parent_path();
    }
}

/// `path` absolute and without "." or trailing separators, its links left as they are.
std::filesystem::path plain(const std::filesystem::path& path) {
    std::error_code error;
    auto result = std::filesystem::absolute(path, error).lexically_normal();
    if (!result.has_filename() && result != result.root_path()) result = result.parent_path();
    return result;
}

void checkFile(const std::filesystem::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno == ENOENT) return;
        throw UntrustedSettings(file, std::string("can't be read (") + std::strerror(errno) + ")");
    }
    if (S_ISLNK(status.st_mode)) throw UntrustedSettings(file, "is a symbolic link");
    if (!S_ISREG(status.st_mode)) throw UntrustedSettings(file, "is not a regular file");
    if (status.st_uid != ::getuid()) throw UntrustedSettings(file, "belongs to another user");
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw UntrustedSettings(file, "is writable by other users (chmod go-w " + file.string() + " fixes it)");
}

}  // namespace

UntrustedSettings::UntrustedSettings(const std::filesystem::path& path, const std::string& why)
    : std::system_error(std::make_error_code(std::errc::operation_not_permitted), path.string()),
      text_("The settings can't be trusted: " + path.string() + " " + why + ".") {}

void checkSettingsTrust(const std::filesystem::path& file, const std::filesystem::path& home) {
    checkFile(file);
    // The folders as written: whoever may write one of them may replace a link in it, or the
    // folder the path goes through, at any time.
    const auto written = plain(file.parent_path());
    const auto writtenHome = plain(home);
    checkChain(written, within(written, writtenHome) ? writtenHome : written.root_path(), true);
    // And as they are on disk: a link is judged by where it leads, as it is opened.
    std::error_code error;
    auto folder = std::filesystem::weakly_canonical(written, error);
    if (error) throw UntrustedSettings(file.parent_path(), "can't be resolved (" + error.message() + ")");
    auto top = std::filesystem::weakly_canonical(home, error);
    if (error || !within(folder, top)) top = folder.root_path();
    checkChain(folder, top, false);
}

void keepSettingsPrivate(const std::filesystem::path& file) noexcept {
    Descriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat status {};
    if (opened.get() < 0 || ::fstat(opened.get(), &status) != 0) return;
    if (S_ISREG(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) != 0)
        ::fchmod(opened.get(), status.st_mode & 0700);
}

}  // namespace inkwarden
