#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_access.hpp"

namespace inkwarden {

/// Remembers what was found of files and folders (that only the user can write them, that a
/// private folder is there) for as long as nothing changed in the folders it depends on, so that
/// a path checked on every use costs one system call while it stays as it was.
///
/// The kernel queues a report the moment a watched folder, or an entry in it, is made, removed,
/// renamed or changes owner, mode or links, before the call that changed it returns. A finding
/// read back after an empty queue is therefore the one a fresh look would give; one made while a
/// change was under way is looked at again on its next use. Nothing is remembered where changes go
/// unreported (a network or user-space file system) or the system has no watch to spare.
/// Safe to use from any thread.
class FolderWatch {
public:
    /// One finding in the making. Name every folder it depends on before looking at it: a
    /// change made once it is watched is reported, one made before is seen.
    class Finding {
    public:
        /// Watches `folder`, every folder above it and their entries, from the root folder down;
        /// a missing folder through the folder that would hold it.
        void dependsOn(const std::string& folder);

    private:
        friend class FolderWatch;
        Finding(FolderWatch& watch, std::uint64_t generation) : watch_(watch), generation_(generation) {}

        FolderWatch& watch_;
        std::uint64_t generation_;
        bool watched_ = true;
    };

    /// The one watch of the process.
    static FolderWatch& shared();

    /// What was remembered for `key`, when nothing it depends on has changed since.
    std::optional<std::string> recall(std::string_view key);

    /// Begins a finding, to be remembered once it is sound.
    Finding find();

    /// Remembers `value` for `key`, unless a folder it depends on could not be watched or anything
    /// watched changed while it was found.
    void remember(std::string_view key, const Finding& finding, std::string value = {});

private:
    FolderWatch() = default;

    /// Takes in the changes reported so far: any change forgets every finding (they are few and
    /// cheap to make again) and every watch, which the next findings add back. Under the mutex.
    void takeReports();
    /// Watches one folder; false when its changes would go unreported.
    bool watch(const std::string& folder);

    struct Found {
        std::uint64_t generation;
        std::string value;
    };

    std::mutex mutex_;
    Descriptor reports_{-1};
    bool unavailable_ = false;
    std::uint64_t generation_ = 0;
    std::unordered_set<std::string> watched_;
    /// Folders whose changes go unreported; forgotten with the watches.
    std::unordered_set<std::string> unreported_;
    std::unordered_map<std::string, Found> found_;
};

}  // namespace inkwarden
