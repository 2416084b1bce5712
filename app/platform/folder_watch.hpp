#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_access.hpp"

namespace inkwarden {

/// Remembers what was found of files and folders (that only the user can write them, that a
/// private folder is there) for as long as nothing changed in the folders it depends on, so that
/// a path checked on every use costs one system call while it stays as it was.
///
/// The kernel queues a report the moment a watched folder, or an entry in it, is made, removed,
/// renamed or changes owner, mode or links, or a watched file is written, before the call that
/// changed it returns. A finding
/// read back after an empty queue is therefore the one a fresh look would give; one made while a
/// change was under way is looked at again on its next use. Nothing is remembered where changes go
/// unreported (a network or user-space file system) or the system has no watch to spare.
/// The application and the relay each make one, beside their settings, and hand it to what
/// remembers findings there (the settings, the stamp, the inbox, the company profile). Safe to use
/// from any thread.
class FolderWatch {
public:
    /// One finding in the making. Name every folder it depends on before looking at it: a
    /// change made once it is watched is reported, one made before is seen.
    ///
    /// A finding made while another of the same watch is in the making on the same thread is part
    /// of it: the outer one is remembered only if every inner one was (a refusal, a folder that
    /// cannot be watched or a change meanwhile leaves both to be made again). Made and ended on one
    /// thread, without waiting in between.
    class Finding {
    public:
        Finding(const Finding&) = delete;
        Finding& operator=(const Finding&) = delete;
        ~Finding();

        /// Watches `folder`, every folder above it and their entries, from the root folder down;
        /// a missing folder through the folder that would hold it.
        void dependsOn(const std::string& folder);

        /// As `dependsOn` the file's folder, and the file's own contents and attributes as well,
        /// through a link to where it leads; a missing file through its folder.
        void dependsOnContents(const std::string& file);

    private:
        friend class FolderWatch;
        /// Made under the watch's mutex, as the innermost finding of this thread.
        Finding(FolderWatch& watch, std::uint64_t generation, bool watched, Finding* outer);

        FolderWatch& watch_;
        std::uint64_t generation_;
        bool watched_;
        bool remembered_ = false;
        Finding* outer_;
    };

    FolderWatch() = default;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    /// A key of `parts`, each apart.
    static std::string keyOf(std::initializer_list<std::string_view> parts);
    /// A key for what is found in the folders the environment names: `name`, then the value of
    /// each variable (nothing for one unset), each apart.
    static std::string keyFor(std::string_view name, std::initializer_list<const char*> variables);

    /// What was remembered for `key`, when nothing it depends on has changed since; none as well
    /// for a value of another type.
    template <class T = std::string>
    std::shared_ptr<const T> recall(std::string_view key) {
        return std::static_pointer_cast<const T>(recallFound(key, typeid(T)));
    }

    /// Begins a finding, to be remembered once it is sound.
    Finding find();

    /// Remembers `value` for `key`, unless a folder it depends on could not be watched or anything
    /// watched changed while it was found, and gives it back shared as `recall` would. T is named,
    /// never deduced: what is recalled as a string must have been remembered as one.
    template <class T = std::string>
    std::shared_ptr<const T> remember(std::string_view key, Finding& finding, std::type_identity_t<T> value = {}) {
        auto shared = std::make_shared<const T>(std::move(value));
        if (finding.watched_) rememberFound(key, finding, shared, typeid(T));
        return shared;
    }

private:
    std::shared_ptr<const void> recallFound(std::string_view key, const std::type_info& type);
    void rememberFound(std::string_view key, Finding& finding, std::shared_ptr<const void> value,
                       const std::type_info& type);
    /// Takes in the changes reported so far: any change forgets every finding (they are few and
    /// cheap to make again) and every watch, which the next findings add back. Under the mutex.
    void takeReports();
    /// Watches one folder, or one file's contents; false when its changes would go unreported.
    bool watch(const std::string& path, bool contents = false);

    struct Found {
        std::uint64_t generation;
        std::shared_ptr<const void> value;
        const std::type_info* type;
    };
    /// Looked up by a key's view, without making a string of it.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    };

    std::mutex mutex_;
    Descriptor reports_{-1};
    bool unavailable_ = false;
    std::uint64_t generation_ = 0;
    std::unordered_set<std::string> watched_;
    /// Folders whose changes go unreported; forgotten with the watches.
    std::unordered_set<std::string> unreported_;
    std::unordered_map<std::string, Found, KeyHash, std::equal_to<>> found_;
    /// The finding in the making on each thread that has one, innermost.
    std::unordered_map<std::thread::id, Finding*> innermost_;
};

}  // namespace inkwarden
