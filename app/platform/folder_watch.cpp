#include "platform/folder_watch.hpp"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>

#include <cerrno>
#include <climits>

namespace inkwarden {
namespace {

// Everything that can change who may write a folder or what a name in it leads to.
constexpr std::uint32_t kChanges = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR;

/// Whether every change to a folder on this file system passes through this kernel, and so is
/// reported: not so where another machine or a user-space program may change it.
bool reportsEveryChange(const std::string& folder) {
    struct statfs system {};
    if (::statfs(folder.c_str(), &system) != 0) return false;
    switch (static_cast<unsigned long>(system.f_type)) {
        case EXT4_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
        case REISERFS_SUPER_MAGIC:
        case 0x2fc12fc1:  // zfs
        case 0xca451a4e:  // bcachefs
            return true;
        default:
            return false;
    }
}

}  // namespace

FolderWatch& FolderWatch::shared() {
    static auto* instance = new FolderWatch;  // lives until exit, for checks made during it
    return *instance;
}

void FolderWatch::takeReports() {
    if (unavailable_) return;
    if (reports_.get() < 0) {
        reports_ = Descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (reports_.get() < 0) {
            // Out of watch queues (the user's limit): every finding is made afresh from now on,
            // rather than a failing call on every use.
            unavailable_ = true;
            return;
        }
    }
    // One report is enough: the queue goes with every report in it, so a flood of changes made
    // by others (in /tmp) costs one read here.
    alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
    ssize_t got;
    do {
        got = ::read(reports_.get(), buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    // Nothing reported is EAGAIN; a queue that cannot be read is trusted with nothing.
    if (got < 0 && errno == EAGAIN) return;
    ++generation_;
    found_.clear();
    watched_.clear();
    unreported_.clear();
    // A new queue drops every watch without the reports their removal would queue.
    reports_ = Descriptor(-1);
}

std::optional<std::string> FolderWatch::recall(std::string_view key) {
    std::lock_guard hold(mutex_);
    takeReports();
    if (unavailable_) return std::nullopt;
    auto found = found_.find(std::string(key));
    if (found == found_.end() || found->second.generation != generation_) return std::nullopt;
    return found->second.value;
}

FolderWatch::Finding FolderWatch::find() {
    std::lock_guard hold(mutex_);
    takeReports();
    Finding finding(*this, generation_);
    if (unavailable_ || reports_.get() < 0) finding.watched_ = false;
    return finding;
}

bool FolderWatch::watch(const std::string& folder) {
    std::lock_guard hold(mutex_);
    if (unavailable_ || reports_.get() < 0) return false;
    if (watched_.contains(folder)) return true;
    if (unreported_.contains(folder)) return false;
    if (::inotify_add_watch(reports_.get(), folder.c_str(), kChanges) < 0) {
        // Missing: the folder that would hold it reports when it comes.
        return errno == ENOENT;
    }
    if (!reportsEveryChange(folder)) {
        unreported_.insert(folder);
        return false;
    }
    watched_.insert(folder);
    return true;
}

void FolderWatch::Finding::dependsOn(const std::string& folder) {
    if (!watched_) return;
    if (folder.empty() || folder.front() != '/' || !watch_.watch("/")) {
        watched_ = false;
        return;
    }
    if (folder.size() == 1) return;
    // From the top: a folder made below one just watched is reported, or found by the next watch.
    for (auto slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        if (!watch_.watch(folder.substr(0, slash))) {
            watched_ = false;
            return;
        }
        if (slash == std::string::npos) return;
    }
}

void FolderWatch::remember(std::string_view key, const Finding& finding, std::string value) {
    if (!finding.watched_) return;
    std::lock_guard hold(mutex_);
    takeReports();
    // A change reported since the finding began may have been missed by it.
    if (generation_ != finding.generation_) return;
    found_.insert_or_assign(std::string(key), Found{generation_, std::move(value)});
}

}  // namespace inkwarden
