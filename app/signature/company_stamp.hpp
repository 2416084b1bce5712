#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>

namespace inkwarden {

class FolderWatch;

/// Tells observers (the panel) that the stored stamp was written or removed.
class CompanyStampNotifier final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};

/// The user's one company stamp image and the inbox that AI clients copy documents into.
///
/// The members that write or notify (`save`, `remove`) belong on the main thread; the others
/// touch only files and may run in a tool's task. What is found of the folders (their trust, which
/// folder the inbox is) stands in the `watch` each is given, the one the application's settings
/// use, while nothing on the way changes.
class CompanyStamp {
public:
    CompanyStamp() = delete;

    /// The longer side of a stored stamp at most.
    static constexpr int kMaxSide = 1200;

    /// "stamp.png" in the application's data folder, which is created when missing (a failure is
    /// ignored: the later read or write fails on its own). Throws UntrustedSettings when another
    /// user could have written the file or a folder that holds it (checkSettingsTrust).
    static std::filesystem::path url(FolderWatch& watch);

    /// "inbox" in the private runtime folder, mode 0700, made whenever it is missing (a failure is
    /// ignored: the later read or write fails on its own).
    static std::filesystem::path inbox(FolderWatch& watch);

    /// Whether a stamp is stored: a regular file at `url` that passes its trust check, found
    /// without reading it.
    static bool isSet(FolderWatch& watch);

    /// Emits `changed` whenever the stored stamp is written or removed; lives for the process.
    static CompanyStampNotifier& notifier();

    /// Any image the platform reads (PNG, JPEG, TIFF, HEIC, WebP, ...) as the stored stamp: scaled
    /// down (never up) to at most 1200 pixels on its longer side, in sRGB, and, when it is fully
    /// opaque, its white share turned into transparency; encoded as PNG. An image over
    /// `kMaxImagePixels` is refused before it is decoded, its size told, and so is a JPEG cut
    /// short; the one decoded is held once. Throws ToolError with those, "That file isn't an image
    /// Inkwarden can read. Use a PNG or JPEG." or "The stamp image couldn't be processed.".
    static std::string normalized(std::string_view data);

    /// Replaces the stored stamp atomically with `png` (already normalised), then emits
    /// `changed`. Throws std::system_error when it cannot be written; the old stamp stays then.
    static void save(FolderWatch& watch, std::string_view png);

    /// Deletes the stored stamp (missing is fine) and emits `changed` in every case.
    static void remove(FolderWatch& watch);

    /// Where `file` lies inside the inbox, as plain names below it: the path made absolute with
    /// "." and ".." folded, then compared with the inbox. None for anything outside it.
    static std::optional<std::filesystem::path> placeInInbox(FolderWatch& watch, const std::filesystem::path& file);

    /// Reads the regular file `file` only from inside the inbox, opening every folder below the
    /// inbox and the file without following a link, so no link or ".." leads out of it. Throws
    /// std::system_error for anything else (a path outside, a link, a missing or too large file).
    static std::string readFromInbox(FolderWatch& watch, const std::filesystem::path& file,
                                     std::uintmax_t maxBytes = 256ull << 20);

    /// The size of the file `readFromInbox` would read. Throws as it does.
    static std::uintmax_t sizeInInbox(FolderWatch& watch, const std::filesystem::path& file);

    /// Deletes `file` when, with links resolved, it lies directly in the inbox; anything in a
    /// subfolder or elsewhere is left alone. Never fails.
    static void removeFromInbox(FolderWatch& watch, const std::filesystem::path& file) noexcept;
};

}  // namespace inkwarden
