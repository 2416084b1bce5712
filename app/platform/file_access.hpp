#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace inkwarden {

/// An open file descriptor, closed on every path.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const noexcept { return fd_; }
    /// Hands the descriptor to a new owner; this one closes nothing.
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

/// The largest file the application reads whole (a document, a stamp image).
inline constexpr std::uintmax_t kMaxReadableFileBytes = 256ull << 20;

/// The bytes of the regular file at `path` (links followed). Throws std::system_error when it
/// is missing, unreadable, no regular file (a FIFO or device could block forever) or larger than
/// `maxBytes`.
std::string readRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes = kMaxReadableFileBytes);

/// The bytes of the regular file `relative` below `folder`, where `relative` is a path of plain
/// names (no "..", not absolute) and no component, the file included, may be a symbolic link:
/// each one is opened without following links. Throws std::system_error as `readRegularFile`
/// does (ELOOP for a link, EACCES for a path that would leave the folder).
std::string readRegularFileBeneath(const std::filesystem::path& folder, const std::filesystem::path& relative,
                                   std::uintmax_t maxBytes = kMaxReadableFileBytes);

/// The size of the regular file `relative` below `folder`, opened as `readRegularFileBeneath`
/// opens it. Throws std::system_error likewise.
std::uintmax_t regularFileSizeBeneath(const std::filesystem::path& folder, const std::filesystem::path& relative);

/// Writes `bytes` to a temporary file beside `path` and renames it over `path`, so readers see
/// the old file or the new one, never a part. The temporary file has a short name of its own, so
/// any name that fits the folder can be written. Files are made 0600. Throws std::system_error;
/// nothing is left behind then, unless the process dies midway.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

/// What went wrong with `path`, for a person to mend, as a clause without a full stop: ELOOP,
/// which an open that follows no link gives for any link (not only for a loop), says a symbolic
/// link is in the way and is to be removed; any other error reads as the system words it.
std::string pathFailureText(const std::filesystem::path& path, int error);

/// Whether `name` is one `writeFileAtomically` gives its temporary files: "." then 13 characters
/// of hexadecimal digits and "-", then ".tmp". What a writer killed midway leaves behind.
bool isAtomicWriteLeftover(std::string_view name);

}  // namespace inkwarden
