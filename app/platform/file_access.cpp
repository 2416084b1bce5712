#include "platform/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <vector>
#include <system_error>

#include "platform/uuid.hpp"

namespace inkwarden {
namespace {

[[noreturn]] void throwErrno(int error, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

/// Opens `relative` below `folder` one component at a time, following no link.
Descriptor openBeneath(const std::filesystem::path& folder, const std::filesystem::path& relative) {
    auto path = folder / relative;
    if (relative.empty() || relative.is_absolute()) throwErrno(EACCES, path);
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) throwErrno(errno, path);
    std::vector<std::string> names;
    for (const auto& part : relative) names.push_back(part.string());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& name = names[i];
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) throwErrno(EACCES, path);
        const bool last = i + 1 == names.size();
        // O_NONBLOCK: opening a FIFO must not wait for a writer; the type is checked after.
        const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK : O_DIRECTORY);
        Descriptor next(::openat(directory.get(), name.c_str(), flags));
        if (next.get() < 0) throwErrno(errno, path);
        directory = std::move(next);
    }
    return directory;
}

/// Reads up to `size` bytes at `into`, again when a signal interrupts; 0 at the file's end.
std::size_t readRetrying(int fd, char* into, std::size_t size, const std::filesystem::path& path) {
    for (;;) {
        auto got = ::read(fd, into, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throwErrno(errno, path);
    }
}

/// Refuses a file that holds more than was read: it grew past the limit after fstat.
void refuseMoreBytes(int fd, const std::filesystem::path& path) {
    char probe;
    if (readRetrying(fd, &probe, 1, path) > 0) throwErrno(EFBIG, path);
}

std::string readOpened(Descriptor file, const std::filesystem::path& path, std::uintmax_t maxBytes) {
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) throwErrno(errno, path);
    if (!S_ISREG(status.st_mode)) throwErrno(EINVAL, path);
    if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) throwErrno(EFBIG, path);
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The file may have grown since fstat; read on up to the limit.
            if (bytes.size() >= maxBytes) {
                refuseMoreBytes(file.get(), path);
                break;
            }
            bytes.resize(std::min<std::uintmax_t>(maxBytes, bytes.size() + 65536));
        }
        auto got = readRetrying(file.get(), bytes.data() + filled, bytes.size() - filled, path);
        if (got == 0) break;
        filled += got;
    }
    bytes.resize(filled);
    return bytes;
}

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryIdLength = 13;

/// A name `isAtomicWriteLeftover` knows: a short one of its own, since the target's name plus a
/// suffix could pass the file-name limit.
std::filesystem::path temporaryBeside(const std::filesystem::path& path) {
    // A short name of its own: the target's name plus a suffix could pass the file-name limit.
    // Appended piece by piece: g++ 12 warns -Wrestrict, wrongly, on the same name built with +.
    std::string name = ".";
    name.append(platform::makeUUIDString(), 0, kTemporaryIdLength).append(kTemporarySuffix);
    return path.parent_path() / name;
}

}  // namespace

bool isAtomicWriteLeftover(std::string_view name) {
    if (name.size() != 1 + kTemporaryIdLength + kTemporarySuffix.size() || name.front() != '.' ||
        !name.ends_with(kTemporarySuffix))
        return false;
    for (char c : name.substr(1, kTemporaryIdLength)) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    return true;
}

std::string pathFailureText(const std::filesystem::path& path, int error) {
    if (error == ELOOP)
        return path.string() + " is a symbolic link or leads through a loop of them, and Inkwarden follows none there: "
                               "remove the link";
    return path.string() + ": " + std::generic_category().message(error);
}

std::string readRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type is checked right after.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) throwErrno(errno, path);
    return readOpened(std::move(file), path, maxBytes);
}

std::string readRegularFileBeneath(const std::filesystem::path& folder, const std::filesystem::path& relative,
                                   std::uintmax_t maxBytes) {
    return readOpened(openBeneath(folder, relative), folder / relative, maxBytes);
}

std::uintmax_t regularFileSizeBeneath(const std::filesystem::path& folder, const std::filesystem::path& relative) {
    auto file = openBeneath(folder, relative);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) throwErrno(errno, folder / relative);
    if (!S_ISREG(status.st_mode)) throwErrno(EINVAL, folder / relative);
    return static_cast<std::uintmax_t>(status.st_size);
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    auto temporary = temporaryBeside(path);
    {
        Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.get() < 0) throwErrno(errno, temporary);
        auto fail = [&](int error) {
            ::unlink(temporary.c_str());
            throwErrno(error, temporary);
        };
        while (!bytes.empty()) {
            auto written = ::write(file.get(), bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                fail(errno);
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        if (::fsync(file.get()) != 0) fail(errno);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        auto error = errno;
        ::unlink(temporary.c_str());
        throwErrno(error, path);
    }
}

}  // namespace inkwarden
