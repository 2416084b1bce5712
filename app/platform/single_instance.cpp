#include "platform/single_instance.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/file_access.hpp"

namespace inkwarden {

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::runtime_error("Inkwarden can't open its lock file: " + pathFailureText(lockFile, errno) + ".");
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return nullptr;
        throw std::system_error(error, std::generic_category(), "Cannot lock " + lockFile.string());
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(fd));
}

namespace {

/// The process holding the flock on `lockFile`, as the kernel's lock table names it (0 for one
/// it cannot name here); none when nobody holds it.
std::optional<long> lockHolder(const std::filesystem::path& lockFile) {
    struct stat status {};
    if (::stat(lockFile.c_str(), &status) != 0) return std::nullopt;
    // Lines read "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; the device's numbers in hex.
    char device[64];
    std::snprintf(device, sizeof device, "%02x:%02x:%lu", major(status.st_dev), minor(status.st_dev),
                  static_cast<unsigned long>(status.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        if (!(fields >> number >> kind)) continue;
        // A waiting lock is listed as "-> FLOCK ..." beneath the one that holds.
        if (kind == "->") continue;
        if (!(fields >> mode >> access >> pid >> file)) continue;
        if (kind == "FLOCK" && file == device) return std::strtol(pid.c_str(), nullptr, 10);
    }
    return std::nullopt;
}

}  // namespace

bool SingleInstance::isHeld(const std::filesystem::path& lockFile) {
    return lockHolder(lockFile).has_value();
}

std::optional<uid_t> SingleInstance::holderOwner(const std::filesystem::path& lockFile) {
    const auto pid = lockHolder(lockFile);
    struct stat status {};
    if (!pid || *pid <= 0 || ::stat(("/proc/" + std::to_string(*pid)).c_str(), &status) != 0) return std::nullopt;
    return status.st_uid;
}

SingleInstance::~SingleInstance() { ::close(fd_); }

void SingleInstance::knock(const std::filesystem::path& socket) noexcept {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& path = socket.native();
    if (path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Connecting is the whole message; the running instance reads nothing.
    [[maybe_unused]] int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
}

}  // namespace inkwarden
