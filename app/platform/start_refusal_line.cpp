/*
 * Builds and finds the one-line start refusal. startRefusalLine puts a reason on a single line
 * behind a fixed beginning. startRefusalIn reads the log from an offset and returns the reason
 * from the last complete line that starts with that beginning.
 */
#include "platform/start_refusal_line.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/file_access.hpp"

namespace inkwarden {
namespace {

constexpr std::string_view kBeginning = "Inkwarden can't start: ";
constexpr std::uintmax_t kMostRead = 64 * 1024;

}  // namespace

std::string startRefusalLine(std::string_view reason) {
    std::string line(kBeginning);
    for (char c : reason) line += c == '\n' ? ' ' : c;
    return line + "\n";
}

std::optional<std::string> startRefusalIn(const std::filesystem::path& log, std::uintmax_t offset) {
    Descriptor file(::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    if (offset > size) offset = 0;
    // Reads no more than the last 64 KiB: for a 100000-byte file with offset 10, reading starts at
    // 100000 - 65536 = 34464.
    offset = std::max(offset, size > kMostRead ? size - kMostRead : 0);
    std::string text(size - offset, '\0');
    const auto got = ::pread(file.get(), text.data(), text.size(), static_cast<off_t>(offset));
    // An offset equal to the size leaves nothing to read, and that gives none, just as a failed
    // read does.
    if (got <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(got));
    // Only a whole line counts: one still being written is read again at the next look.
    std::optional<std::string> reason;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line(text.data() + start, end - start);
        if (line.starts_with(kBeginning)) reason = std::string(line.substr(kBeginning.size()));
    }
    return reason;
}

}  // namespace inkwarden
