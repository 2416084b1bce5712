#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/json/object.hpp>

#include "platform/folder_watch.hpp"

namespace inkwarden {

/// The largest settings file read: a real one holds a few hundred bytes. A larger one is handled
/// as a damaged one, so that a file of any size costs no more than this to read and parse.
inline constexpr std::uintmax_t kMaxSettingsFileBytes = 1 << 20;

/// Thrown instead of writing over a settings file that holds no JSON object, or is larger than
/// kMaxSettingsFileBytes: a hand edit gone wrong (a trailing comma) must not cost the user every
/// other setting for good.
class DamagedSettingsFile : public std::system_error {
public:
    /// `tooLarge`: the file is past kMaxSettingsFileBytes, whatever it holds.
    explicit DamagedSettingsFile(const std::filesystem::path& path, bool tooLarge = false);
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

/// Thrown instead of writing settings larger than kMaxSettingsFileBytes, which the next read would
/// take for a damaged file and set aside: the file stays as it was.
class SettingsTooLarge : public std::system_error {
public:
    SettingsTooLarge(const std::filesystem::path& path, std::uintmax_t bytes);
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

/// Thrown when another program keeps the settings' lock longer than a write waits for it.
class SettingsLocked : public std::system_error {
public:
    explicit SettingsLocked(std::filesystem::path lockFile);
    const char* what() const noexcept override { return text_.c_str(); }
    const std::filesystem::path& lockFile() const noexcept { return lockFile_; }

private:
    std::filesystem::path lockFile_;
    std::string text_;
};

/// A failure to write the settings, told as `context` then the failure's own text (which names
/// the file and what the system said), with the failure's code.
class SavingFailed : public std::system_error {
public:
    SavingFailed(const std::system_error& failure, std::string_view context);
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

/// A JSON object kept in one file that several processes share (the application and its relays).
/// Every read and write first asks the given trust check whether the file may be used.
///
/// A read parses the file only when it changed since this object's last read of it (its device,
/// inode, size, modification and change times differ), or when it changed too recently for its
/// times to tell a later write apart; while neither the file nor its folders changed, as `watch`
/// reports, it does not even look. Writes replace the file atomically (a temporary file renamed
/// over it), and `update` holds an exclusive `flock` on a lock file of the user's own beside it
/// for its whole read-modify-write, so two processes making the same value agree on one; the lock
/// is waited for `lockWait` at most. Safe to use from any thread.
class SettingsFile {
public:
    /// Throws UntrustedSettings when the file at the given path may not be used.
    using TrustCheck = std::function<void(const std::filesystem::path&)>;
    /// Writes the bytes of the file in place of what it held, or throws std::system_error.
    using Writer = std::function<void(const std::filesystem::path&, std::string_view)>;

    /// `writer` null: writeFileAtomically.
    SettingsFile(std::filesystem::path path, FolderWatch& watch, TrustCheck trust = {},
                 std::chrono::milliseconds lockWait = std::chrono::seconds(1), Writer writer = {});
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    /// The object in the file; an empty object when the file is missing, holds anything else or
    /// fails the trust check.
    boost::json::object read() const;

    /// The object in the file, as `read`, but throws UntrustedSettings when the file fails the
    /// trust check.
    boost::json::object readTrusted() const;

    /// Reads the object, lets `change` edit it and writes it back, all under the lock. Returns the
    /// object as written. Missing folders are made 0700. Throws DamagedSettingsFile when the file
    /// holds anything but a JSON object (it stays as it is), SettingsTooLarge when the changed
    /// object would be past kMaxSettingsFileBytes (the file stays as it is), UntrustedSettings when it fails the
    /// trust check or the lock file is another user's, and std::system_error when the folder or
    /// file cannot be written or the lock file is a link, and SettingsLocked (a std::system_error)
    /// when the lock stays taken for `lockWait`.
    boost::json::object update(const std::function<void(boost::json::object&)>& change) const;

    /// Throws UntrustedSettings when the file fails the trust check, DamagedSettingsFile when it
    /// holds anything but a JSON object.
    void checkIntact() const;

    /// Removes the temporary files a writer killed mid-write left beside the file (they may hold
    /// secrets), under the lock so that no write in progress loses its own. Never throws.
    void removeLeftovers() const noexcept;

    /// When the file holds anything but a JSON object (or is too large to read), keeps it as "<name>.damaged-<local time
    /// as YYYYMMDD-HHMMSS>" (0600, beside it) and writes `replacement` in its place, so that
    /// nothing the user wrote is lost. Returns where the damaged file is kept then, else none.
    /// Under the lock. The damaged file stays where it was until `replacement` is written: when
    /// that fails (a full disk), nothing changed, and std::system_error is thrown, as when the
    /// file cannot be kept.
    std::optional<std::filesystem::path> replaceIfDamaged(const boost::json::object& replacement) const;

    const std::filesystem::path& path() const noexcept { return path_; }

    /// What a file holds: its object, or nothing when it is missing or damaged.
    struct Contents {
        boost::json::object object;
        bool damaged = false;
        /// Damaged by its size alone: past kMaxSettingsFileBytes, it was not read.
        bool tooLarge = false;
    };

private:
    /// The file's contents, parsed again only when it changed.
    Contents load() const;
    void write(const boost::json::object& object) const;
    void checkTrust() const;

    /// The contents last parsed, with what tells that version of the file from another.
    struct Parsed;

    std::filesystem::path path_;
    FolderWatch& watch_;
    TrustCheck trust_;
    std::chrono::milliseconds lockWait_;
    Writer writer_;
    mutable std::mutex parsedMutex_;
    mutable std::shared_ptr<const Parsed> parsed_;
};

}  // namespace inkwarden
