#include "platform/settings_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/file_access.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"

namespace inkwarden {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

/// What tells one version of a file from another without reading it.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const Stamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// File times advance in clock ticks (a few milliseconds), so a write in the same tick as our read
// can keep size and times. A file changed this recently is read again until it has settled.
constexpr auto kSettleTime = std::chrono::milliseconds(50);

bool settled(const Stamp& stamp) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto age = std::chrono::seconds(now.tv_sec - stamp.changed.tv_sec) +
                     std::chrono::nanoseconds(now.tv_nsec - stamp.changed.tv_nsec);
    return age >= kSettleTime;
}

struct Cached {
    Stamp stamp;
    boost::json::object object;
};

struct Cache {
    std::mutex mutex;
    std::map<std::filesystem::path, Cached> entries;
};

Cache& cache() {
    static auto* instance = new Cache;  // lives until exit, for reads made during it
    return *instance;
}

boost::json::object parsed(const std::string& text) {
    try {
        auto value = platform::json::parse(text);
        if (auto* object = value.if_object()) return std::move(*object);
    } catch (...) {
        // A damaged file reads as empty, like a missing one: every setting has its default.
    }
    return {};
}

Descriptor lock(const std::filesystem::path& path) {
    auto lockPath = path;
    lockPath += ".lock";
    Descriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) throwErrno("Opening " + lockPath.string());
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throwErrno("Locking " + lockPath.string());
    }
    return lock;
}

}  // namespace

SettingsFile::SettingsFile(std::filesystem::path path) : path_(std::move(path)) {}

boost::json::object SettingsFile::read() const {
    // One stat for an unchanged file.
    struct stat status {};
    if (::stat(path_.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    const Stamp stamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    auto& shared = cache();
    {
        std::lock_guard hold(shared.mutex);
        auto found = shared.entries.find(path_);
        if (found != shared.entries.end() && found->second.stamp == stamp) return found->second.object;
    }
    std::string text;
    try {
        text = readRegularFile(path_);
    } catch (const std::system_error&) {
        return {};
    }
    auto object = parsed(text);
    std::lock_guard hold(shared.mutex);
    // The bytes were read after the stamp was taken: a file replaced in between has a new stamp,
    // which the next read finds unequal to this one.
    if (settled(stamp)) shared.entries[path_] = Cached{stamp, object};
    else shared.entries.erase(path_);
    return object;
}

boost::json::object SettingsFile::update(const std::function<void(boost::json::object&)>& change) const {
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    auto held = lock(path_);
    auto object = read();
    change(object);
    write(object);
    return object;  // the lock goes with the descriptor
}

void SettingsFile::removeLeftovers() const noexcept {
    try {
        auto held = lock(path_);
        const auto prefix = path_.filename().string() + ".";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(path_.parent_path(), error)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with(prefix) && name.ends_with(".tmp")) std::filesystem::remove(entry.path(), error);
        }
    } catch (const std::exception&) {
        // Nothing to remove where the folder cannot be opened or locked.
    }
}

void SettingsFile::write(const boost::json::object& object) const {
    writeFileAtomically(path_, platform::json::write(boost::json::value(object), {.escapeSlashes = false, .pretty = true}));
}

}  // namespace inkwarden
