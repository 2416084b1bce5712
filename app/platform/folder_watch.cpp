#include "platform/folder_watch.hpp"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdlib>

namespace inkwarden {
namespace {

// Everything that can change who may write a folder or what a name in it leads to.
constexpr std::uint32_t kChanges = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR;
// And what can change a file's contents. Added to a watch the file may already have.
constexpr std::uint32_t kContentChanges =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_MASK_ADD;

/// Findings remembered at once at most.
constexpr std::size_t kMaxFindings = 256;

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

std::string FolderWatch::keyOf(std::initializer_list<std::string_view> parts) {
    std::string key;
    bool first = true;
    for (const auto part : parts) {
        // Apart by place, so that an empty part still counts as one.
        if (!first) key += '\0';
        first = false;
        key += part;
    }
    return key;
}

std::string FolderWatch::keyFor(std::string_view name, std::initializer_list<const char*> variables) {
    std::string key(name);
    for (const char* variable : variables) {
        key += '\0';
        if (const char* value = std::getenv(variable)) key += value;
    }
    return key;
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
    // Only whether anything was reported counts: the queue goes with every report in it, so a
    // flood of changes made by others (in /tmp) costs nothing more here. Asking for the queue's
    // size spares the read its wait on an empty queue.
    int queued = 0;
    int asked;
    do {
        asked = ::ioctl(reports_.get(), FIONREAD, &queued);
    } while (asked < 0 && errno == EINTR);
    // A queue that cannot be asked is trusted with nothing.
    if (asked == 0 && queued == 0) return;
    ++generation_;
    found_.clear();
    watched_.clear();
    unreported_.clear();
    // A new queue drops every watch without the reports their removal would queue.
    reports_ = Descriptor(-1);
}

std::shared_ptr<const void> FolderWatch::recallFound(std::string_view key, const std::type_info& type) {
    std::lock_guard hold(mutex_);
    takeReports();
    if (unavailable_) return nullptr;
    auto found = found_.find(key);
    if (found == found_.end() || found->second.generation != generation_ || *found->second.type != type) return nullptr;
    return found->second.value;
}

FolderWatch::Finding FolderWatch::find() {
    std::lock_guard hold(mutex_);
    takeReports();
    const auto outer = innermost_.find(std::this_thread::get_id());
    // Made in place, under the mutex, before it is let go.
    return Finding(*this, generation_, !unavailable_ && reports_.get() >= 0,
                   outer == innermost_.end() ? nullptr : outer->second);
}

bool FolderWatch::watch(const std::string& path, bool contents) {
    std::lock_guard hold(mutex_);
    if (unavailable_ || reports_.get() < 0) return false;
    // A file's contents are watched under a name no folder has.
    const auto name = contents ? path + '\0' : path;
    if (watched_.contains(name)) return true;
    if (unreported_.contains(name)) return false;
    if (::inotify_add_watch(reports_.get(), path.c_str(), contents ? kContentChanges : kChanges) < 0) {
        // Missing: the folder that would hold it reports when it comes.
        return errno == ENOENT;
    }
    if (!reportsEveryChange(path)) {
        unreported_.insert(name);
        return false;
    }
    watched_.insert(name);
    return true;
}

FolderWatch::Finding::Finding(FolderWatch& watch, std::uint64_t generation, bool watched, Finding* outer)
    : watch_(watch), generation_(generation), watched_(watched), outer_(outer) {
    watch_.innermost_.insert_or_assign(std::this_thread::get_id(), this);
}

FolderWatch::Finding::~Finding() {
    {
        std::lock_guard hold(watch_.mutex_);
        if (outer_) watch_.innermost_.insert_or_assign(std::this_thread::get_id(), outer_);
        else watch_.innermost_.erase(std::this_thread::get_id());
    }
    // The outer finding used what this one found, which may change unreported.
    if (!remembered_ && outer_) outer_->watched_ = false;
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

void FolderWatch::Finding::dependsOnContents(const std::string& file) {
    const auto slash = file.rfind('/');
    if (slash == std::string::npos || slash + 1 == file.size()) {
        watched_ = false;
        return;
    }
    dependsOn(slash == 0 ? std::string("/") : file.substr(0, slash));
    if (watched_ && !watch_.watch(file, true)) watched_ = false;
}

void FolderWatch::rememberFound(std::string_view key, Finding& finding, std::shared_ptr<const void> value,
                                const std::type_info& type) {
    std::lock_guard hold(mutex_);
    takeReports();
    // A change reported since the finding began may have been missed by it.
    if (generation_ != finding.generation_) return;
    // Keys that name a state gone by (a count of changes, another environment) are never asked
    // for again; past a bound they all go, to be found again as asked.
    if (found_.size() >= kMaxFindings && !found_.contains(key)) found_.clear();
    found_.insert_or_assign(std::string(key), Found{generation_, std::move(value), &type});
    finding.remembered_ = true;
}

}  // namespace inkwarden
