#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "platform/folder_watch.hpp"
#include "platform/settings_file.hpp"

namespace inkwarden {

/// The settings both the application and its relays read, kept in the settings file of the
/// user's config folder. Each read sees what the last writer stored, in either process (the file
/// is parsed again only when it changed), and checks first that no other user could have written
/// it (`checkTrusted`). Reads never fail (a missing, damaged, untrusted or mistyped value reads as
/// its default), except those of the token and the company text, which throw UntrustedSettings
/// rather than hand out what another user could have written; writes throw std::system_error
/// when the file cannot be written or trusted. A write waits for the file's lock: the main thread
/// asks SettingsWrites instead. The application and the relay each make one and hand it to what
/// reads or writes settings. Safe from any thread.
class AppSettings {
public:
    /// The port used when none (or 0, or something no number) is stored, unless the place names
    /// another.
    static constexpr std::int64_t kDefaultPort = 47292;

    /// Where the settings are and how they are written.
    struct Place {
        /// The settings file.
        std::filesystem::path file;
        /// Where the trust check of the folders above the file stops (checkSettingsTrust).
        std::filesystem::path home;
        /// How long a write waits for the lock that another program holds.
        std::chrono::milliseconds lockWait = std::chrono::seconds(1);
        /// What writes the file's bytes; none: writeFileAtomically.
        SettingsFile::Writer writer;
        /// The port read when none (or 0, or something no number) is stored.
        std::int64_t defaultPort = kDefaultPort;
    };

    /// The user's settings: $XDG_CONFIG_HOME/inkwarden/settings.json, trusted up to the home
    /// folder.
    static Place usersPlace();

    /// The settings at `place`, whose findings (the folders' trust, the file's contents) stand in
    /// `watch` while nothing on their way changes.
    AppSettings(Place place, FolderWatch& watch);
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    static constexpr const char* kPort = "port";
    static constexpr const char* kToken = "token";
    static constexpr const char* kCompanyText = "companyText";
    static constexpr const char* kHasConnectedClient = "hasConnectedClient";
    static constexpr const char* kHasSeenWelcome = "hasSeenWelcome";
    static constexpr const char* kLastUpdateCheck = "lastUpdateCheck";
    /// The port the application chose for itself, beside "port" while that is still the one.
    static constexpr const char* kPortChosenByApp = "portChosenByApp";
    /// The port the HTTP clients' settings were last copied with in the panel.
    static constexpr const char* kHTTPSettingsPort = "httpSettingsPort";

    /// The settings file, whose writes wait the place's `lockWait` for the lock at most.
    const SettingsFile& file() const noexcept { return file_; }

    /// The watch the settings' findings stand in: what is made of them (the company profile) is
    /// remembered there too.
    FolderWatch& folderWatch() const noexcept { return watch_; }

    /// The object in the settings file as `SettingsFile::read` gives it, with the values this
    /// process is about to store (`expect`) in place of what the file holds.
    boost::json::object read();

    /// As `read`, but throws UntrustedSettings when the file fails the trust check.
    boost::json::object readTrusted();

    /// Stores `value` under `key` and tells the observers.
    void store(std::string_view key, boost::json::value value);

    /// Until `forget(key, ticket)` with the ticket returned, this process reads `value` under
    /// `key`, as a write asked for but not yet made will store it. A later `expect` of the same
    /// key takes its place.
    std::uint64_t expect(std::string_view key, boost::json::value value);
    void forget(std::string_view key, std::uint64_t ticket);
    /// Changes with every `expect` and every `forget` that ends one: reads may differ after it.
    std::uint64_t expectedChanges();

    /// Throws UntrustedSettings when another user could have written the settings file or a
    /// folder that holds it (checkSettingsTrust, up to the home folder).
    void checkTrusted();

    /// Throws what keeps a relay from using the settings: UntrustedSettings (`checkTrusted`), or
    /// DamagedSettingsFile when the file holds no JSON object.
    void checkUsable();

    /// Readies the settings file before the application reads it: checks that it can be trusted
    /// (throws UntrustedSettings), takes others' access from it, removes the temporary files of a
    /// write killed midway (they may hold the token), and keeps a damaged file aside. Returns
    /// where the damaged file now is, when there was one.
    std::optional<std::filesystem::path> prepareForStart();

    /// The stored "port" read as an integer (a whole number, or a text of one), with 0, absent
    /// and unreadable replaced by the place's default port. Values outside 1...65535 are given as they are: the host
    /// refuses them, and the endpoint shows them.
    std::int64_t port();

    /// Whether the port in `settings` is the application's to change: none is stored (or 0), or
    /// the one stored is the one the application chose (marked under "portChosenByApp"). A port
    /// the user wrote, also in a file from before the mark, is the user's.
    static bool portIsTheApps(const boost::json::object& settings);

    /// When the port is the application's (`portIsTheApps`), stores a free port of the loopback
    /// interface that the system picks, marked as chosen by the application, and gives true: for
    /// a user whose port another user's program holds. False when the port is the user's, or none
    /// could be found or stored.
    bool claimFreePort() noexcept;

    /// "http://127.0.0.1:" + port + "/mcp".
    std::string endpoint();

    /// The stored access token as it is (even empty); when none is stored, a new one is made and
    /// stored first, under the file's lock, so concurrent first readers in any process get the
    /// same token. Throws UntrustedSettings, and std::system_error when none is stored and the
    /// file cannot be written: a token that is not stored would differ in every reader.
    std::string token();

    /// The stored access token, none when none is stored; never writes. Throws UntrustedSettings.
    std::optional<std::string> storedToken();

    /// Replaces the stored token (the panel's reset).
    void setToken(const std::string& token);

    /// A fresh token: 24 bytes from the system's secure random generator as 48 lowercase hex
    /// digits.
    static std::string randomToken();

    /// The stored company text normalised: trimmed of white space and line breaks, split at line
    /// feeds (inner empty lines kept), the first 6 lines joined again, then its first 300
    /// user-perceived characters. Throws UntrustedSettings.
    std::string companyText();
    void setCompanyText(const std::string& text);

    bool hasConnectedClient();
    void setHasConnectedClient(bool value);

    bool hasSeenWelcome();
    void setHasSeenWelcome(bool value);

    /// Seconds since 1970-01-01 00:00 UTC; 0 when never checked.
    double lastUpdateCheck();
    void setLastUpdateCheck(double secondsSince1970);

    /// Called with the key after every write made through this class, on the writing thread.
    using Observer = std::function<void(std::string_view key)>;

    /// Adds an observer for the life of this object; returns nothing to remove it with.
    void observe(Observer observer);

    /// Tells the observers that `key` changed by another hand (a hand edit of the file).
    void announce(std::string_view key);

    /// The company text limits shared with the tool that changes it.
    static constexpr std::size_t kCompanyTextMaxLines = 6;
    static constexpr std::size_t kCompanyTextMaxCharacters = 300;

private:
    /// What `readTrusted` gives, shared while nothing it was read from changes.
    std::shared_ptr<const boost::json::object> sharedTrusted();
    void notify(std::string_view key);

    /// Values asked to be stored that are not written yet, each with the ticket of its request.
    struct Expected {
        struct Entry {
            boost::json::value value;
            std::uint64_t ticket = 0;
        };
        std::mutex mutex;
        std::map<std::string, Entry, std::less<>> entries;
        std::uint64_t lastTicket = 0;
        std::uint64_t changes = 0;
    };
    /// What `read` gives with the values waiting to be written put over it.
    template <class Read>
    boost::json::object withExpected(Read read);

    FolderWatch& watch_;
    std::filesystem::path home_;
    SettingsFile file_;
    std::int64_t defaultPort_;
    /// Tells this object's findings in the watch from another's.
    std::string memoKey_;
    Expected expected_;
    std::mutex observersMutex_;
    std::vector<Observer> observers_;
};

}  // namespace inkwarden
