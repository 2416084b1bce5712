#include "platform/settings_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/file_access.hpp"
#include "platform/folder_watch.hpp"
#include "platform/settings_trust.hpp"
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

using Contents = SettingsFile::Contents;

Contents parsed(const std::string& text) {
    // An empty file holds nothing to lose: it reads like a missing one.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {};
    try {
        auto value = platform::json::parse(text);
        if (auto* object = value.if_object()) return {std::move(*object), false};
    } catch (...) {
        // Read as empty, like a missing file: every setting has its default. Never written over.
    }
    return {{}, true};
}

Descriptor lock(const std::filesystem::path& path, std::chrono::milliseconds wait) {
    auto lockPath = path;
    lockPath += ".lock";
    // Never through a link: one planted there would make us create or lock a file elsewhere.
    Descriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) throwErrno("Opening " + lockPath.string());
    // Another user's lock file could be held by them for ever. It lies in the user's own folder,
    // so the user can remove it, and the next lock makes one of theirs.
    struct stat status {};
    if (::fstat(lock.get(), &status) != 0) throwErrno("Opening " + lockPath.string());
    if (status.st_uid != ::getuid()) throw UntrustedSettings(lockPath, "belongs to another user: remove that file");
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) throwErrno("Locking " + lockPath.string());
        if (std::chrono::steady_clock::now() >= deadline) {
            throw SettingsLocked(lockPath);
        }
        // A writer holds it for a few milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lock;
}

/// Makes the missing folders of `folder` with mode 0700, whatever the umask: a folder others
/// could write would make the settings untrusted.
void makeFolders(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) return;
    makeFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throwErrno("Creating " + folder.string());
}

std::string localTimeStamp() {
    const auto now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

}  // namespace

DamagedSettingsFile::DamagedSettingsFile(const std::filesystem::path& path, bool tooLarge)
    : std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), path.string()),
      text_("The settings file " + path.string() + " is damaged (" +
            (tooLarge ? "it is larger than the " + std::to_string(kMaxSettingsFileBytes >> 20) + " MiB Inkwarden reads"
                      : std::string("it holds no JSON object")) +
            "), so nothing is written into it. Open Inkwarden from the "
            "application menu, also when it is already running: it keeps the damaged file aside and goes on "
            "with the settings it had, or with its defaults.") {}

SettingsTooLarge::SettingsTooLarge(const std::filesystem::path& path, std::uintmax_t bytes)
    : std::system_error(std::make_error_code(std::errc::file_too_large), path.string()),
      text_("The settings would be larger than the " + std::to_string(kMaxSettingsFileBytes >> 20) +
            " MiB Inkwarden reads (" + std::to_string(bytes) + " bytes), so " + path.string() + " is left as it was") {}

SettingsLocked::SettingsLocked(std::filesystem::path lockFile)
    : std::system_error(std::make_error_code(std::errc::timed_out), lockFile.string()),
      lockFile_(std::move(lockFile)),
      text_("Another program keeps the settings locked (" + lockFile_.string() + ")") {}

SavingFailed::SavingFailed(const std::system_error& failure, std::string_view context)
    : std::system_error(failure.code(), std::string(failure.what())), text_(std::string(context) + failure.what()) {}

struct SettingsFile::Parsed {
    Stamp stamp;
    Contents contents;
};

SettingsFile::SettingsFile(std::filesystem::path path, FolderWatch& watch, TrustCheck trust,
                           std::chrono::milliseconds lockWait, Writer writer)
    : path_(std::move(path)), watch_(watch), trust_(std::move(trust)), lockWait_(lockWait), writer_(std::move(writer)) {}

SettingsFile::Contents SettingsFile::load() const {
    // Nothing to look at while neither the file nor its folders changed; where their changes go
    // unreported, one stat.
    const auto key = FolderWatch::keyOf({"contents", path_.native()});
    if (auto known = watch_.recall<Contents>(key)) return *known;
    auto finding = watch_.find();
    finding.dependsOnContents(path_.native());
    const auto remembered = [&](Contents contents) {
        watch_.remember<Contents>(key, finding, contents);
        return contents;
    };

    struct stat status {};
    if (::stat(path_.c_str(), &status) != 0) return errno == ENOENT ? remembered({}) : Contents{};
    if (!S_ISREG(status.st_mode)) return {{}, true};
    const Stamp stamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    {
        std::lock_guard hold(parsedMutex_);
        if (parsed_ && parsed_->stamp == stamp) return remembered(parsed_->contents);
    }
    std::string text;
    try {
        text = readRegularFile(path_, kMaxSettingsFileBytes);
    } catch (const std::system_error& error) {
        // Gone meanwhile: missing. Unreadable, or too large to read: nothing may be written over
        // it either.
        const bool tooLarge = error.code() == std::errc::file_too_large;
        return {{}, error.code() != std::errc::no_such_file_or_directory, tooLarge};
    }
    auto contents = parsed(text);
    // The bytes were read after the stamp was taken: a file replaced in between has a new stamp,
    // which the next read finds unequal to this one.
    // The watch needs no settling: a write after it began is reported.
    auto kept = settled(stamp) ? std::make_shared<const Parsed>(Parsed{stamp, contents}) : nullptr;
    {
        std::lock_guard hold(parsedMutex_);
        parsed_ = std::move(kept);
    }
    return remembered(std::move(contents));
}

void SettingsFile::checkTrust() const {
    if (trust_) trust_(path_);
}

boost::json::object SettingsFile::read() const {
    try {
        return readTrusted();
    } catch (const UntrustedSettings&) {
        return {};  // nothing another user could have written is used
    }
}

boost::json::object SettingsFile::readTrusted() const {
    checkTrust();
    return load().object;
}

boost::json::object SettingsFile::update(const std::function<void(boost::json::object&)>& change) const {
    checkTrust();
    makeFolders(path_.parent_path());
    auto held = lock(path_, lockWait_);
    auto [object, damaged, tooLarge] = load();
    if (damaged) throw DamagedSettingsFile(path_, tooLarge);
    change(object);
    write(object);
    return object;  // the lock goes with the descriptor
}

void SettingsFile::checkIntact() const {
    checkTrust();
    if (const auto contents = load(); contents.damaged) throw DamagedSettingsFile(path_, contents.tooLarge);
}

void SettingsFile::removeLeftovers() const noexcept {
    try {
        auto held = lock(path_, lockWait_);
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(path_.parent_path(), error)) {
            if (isAtomicWriteLeftover(entry.path().filename().string())) std::filesystem::remove(entry.path(), error);
        }
    } catch (const std::exception&) {
        // Nothing to remove where the folder cannot be opened or locked.
    }
}

std::optional<std::filesystem::path> SettingsFile::replaceIfDamaged(const boost::json::object& replacement) const {
    std::error_code missing;
    if (!std::filesystem::exists(path_.parent_path(), missing)) return std::nullopt;
    auto held = lock(path_, lockWait_);
    if (!load().damaged) return std::nullopt;
    auto aside = path_;
    aside += ".damaged-" + localTimeStamp();
    // Never over an earlier one kept the same second.
    for (int n = 2; std::filesystem::exists(aside, missing); ++n) {
        aside = path_;
        aside += ".damaged-" + localTimeStamp() + "-" + std::to_string(n);
    }
    // A second name for the same bytes takes no room on a full disk; the file's own name is
    // given to the replacement only once that is written.
    if (::link(path_.c_str(), aside.c_str()) != 0) throwErrno("Keeping " + path_.string() + " aside");
    ::chmod(aside.c_str(), 0600);
    try {
        write(replacement);
    } catch (...) {
        ::unlink(aside.c_str());
        throw;
    }
    return aside;
}

void SettingsFile::write(const boost::json::object& object) const {
    const auto bytes = platform::json::write(boost::json::value(object), {.escapeSlashes = false, .pretty = true});
    if (bytes.size() > kMaxSettingsFileBytes) throw SettingsTooLarge(path_, bytes.size());
    if (writer_) writer_(path_, bytes);
    else writeFileAtomically(path_, bytes);
}

}  // namespace inkwarden
