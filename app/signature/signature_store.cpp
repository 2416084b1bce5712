/*
 * Writes the temporary files handed to AI clients into the "signatures" runtime folder and counts
 * the folder's entries for the panel. save writes, recounts and schedules the deletion, which
 * recounts only while the store still exists, found through the weak pointer to self_. discard and
 * removeAll delete without recounting.
 */
#include "signature/signature_store.hpp"

#include <cerrno>
#include <system_error>

#include "platform/app_folders.hpp"
#include "platform/file_access.hpp"
#include "platform/settings_file.hpp"
#include "platform/uuid.hpp"

namespace inkwarden {
namespace {

// Counts files and subfolders alike, without recursing; a listing error, even partway, gives 0
// rather than a partial count.
int entryCount(const std::filesystem::path& folder) {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
    return error ? 0 : count;
}

}  // namespace

SignatureStore::SignatureStore(Scheduler& scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler), self_(std::make_shared<SignatureStore*>(this)) {}

// A runtime folder that cannot be had falls back to the candidate path, so discard and refresh
// still get a path; save calls runtime() itself and lets the error through.
std::filesystem::path SignatureStore::folder() {
    try {
        return AppFolders::runtime() / "signatures";
    } catch (const std::system_error&) {
        return AppFolders::runtimeCandidate() / "signatures";
    }
}

std::filesystem::path SignatureStore::save(std::string_view data, const std::string& name, const std::string& type) {
    auto directory = AppFolders::runtime() / "signatures";
    std::filesystem::create_directories(directory);
    // Eight characters of a fresh UUID keep two saves of the same name and type apart, e.g. name
    // "sig", type "png" give sig-XXXXXXXX.png.
    auto file = directory / (name + "-" + platform::makeUUIDString().substr(0, 8) + "." + type);
    writeFileAtomically(file, data);
    refresh();
    // A store destroyed before the 600 seconds pass still has the file removed, but nothing is
    // recounted.
    scheduler_.after(kLifetime, [weak = std::weak_ptr<SignatureStore*>(self_), file] {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        if (auto store = weak.lock()) (*store)->refresh();
    });
    return file;
}

void SignatureStore::discard(const std::filesystem::path& file) noexcept {
    try {
        std::error_code ignored;
        // Only a file directly in the folder, compared after lexical normalisation, is removed;
        // one in a subfolder or elsewhere stays.
        if (file.parent_path().lexically_normal() == folder().lexically_normal()) std::filesystem::remove(file, ignored);
    } catch (...) {
        // Cleaning up never fails the caller.
    }
}

std::string SignatureStore::saveFailureText(const std::system_error& error, const std::string& what,
                                            const std::string& did) {
    return what + " couldn't be saved after the user " + did + ": " + saveFailureCause(error) +
           ". Nothing was kept. Tell the user, and ask again once that is fixed.";
}

std::string SignatureStore::saveFailureCause(const std::system_error& error) {
    const auto code = error.code();
    std::string cause;
    // EDQUOT has no std::errc name, so it is compared by raw value and a quota failure reads as a
    // full disk.
    if (code == std::errc::no_space_on_device || code.value() == EDQUOT) cause = "the disk is full";
    else if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory ||
             code == std::errc::file_exists)
        cause = "its folder was removed or replaced while Inkwarden was using it";
    else if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
             code == std::errc::read_only_file_system)
        cause = "Inkwarden isn't allowed to write to its folder";
    else if (code == std::errc::io_error) cause = "the disk reported an error";
    else if (auto* locked = dynamic_cast<const SettingsLocked*>(&error))
        cause = "another program keeps the settings locked (" + locked->lockFile().string() + ")";
    else if (dynamic_cast<const SettingsTooLarge*>(&error))
        cause = "it would make the settings larger than the " + std::to_string(kMaxSettingsFileBytes >> 20) +
                " MiB Inkwarden reads";
    else cause = code.message();
    return cause;
}

void SignatureStore::refresh() {
    auto count = entryCount(folder());
    if (count == count_) return;
    count_ = count;
    Q_EMIT countChanged();
}

int SignatureStore::removeAll() {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder(), error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    // A listing that fails partway deletes nothing and returns 0 instead of deleting only what it
    // reached.
    if (error) entries.clear();
    // Failures overwrite the same error_code and are ignored; the count returned is of entries
    // found, not deleted.
    for (const auto& entry : entries) std::filesystem::remove_all(entry, error);
    return static_cast<int>(entries.size());
}

}  // namespace inkwarden
