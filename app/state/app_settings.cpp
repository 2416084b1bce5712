#include "state/app_settings.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/app_folders.hpp"
#include "platform/folder_watch.hpp"
#include "platform/free_port.hpp"
#include "platform/settings_trust.hpp"
#include "platform/unicode_text.hpp"
#include "state/company_text.hpp"

namespace inkwarden {
namespace {

constexpr auto kPort = AppSettings::kPort;
constexpr auto kToken = AppSettings::kToken;
constexpr auto kCompanyText = AppSettings::kCompanyText;
constexpr auto kHasConnectedClient = AppSettings::kHasConnectedClient;
constexpr auto kHasSeenWelcome = AppSettings::kHasSeenWelcome;
constexpr auto kLastUpdateCheck = AppSettings::kLastUpdateCheck;

const boost::json::value* find(const boost::json::object& object, const char* key) {
    return object.if_contains(key);
}

/// The integer a value reads as, the way the platform's defaults convert one: whole numbers,
/// doubles truncated, texts holding an integer; anything else 0.
std::int64_t integerOf(const boost::json::value* value) {
    if (!value) return 0;
    if (auto* i = value->if_int64()) return *i;
    if (auto* u = value->if_uint64()) return *u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(*u);
    if (auto* d = value->if_double()) {
        return std::isfinite(*d) && std::fabs(*d) < 9.2e18 ? static_cast<std::int64_t>(*d) : 0;
    }
    if (auto* b = value->if_bool()) return *b ? 1 : 0;
    if (auto* s = value->if_string()) {
        std::string_view text(*s);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        std::int64_t result = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
        return error == std::errc() ? result : 0;
    }
    return 0;
}

bool boolOf(const boost::json::value* value) {
    if (!value) return false;
    if (auto* b = value->if_bool()) return *b;
    return integerOf(value) != 0;
}

/// Tells apart the findings of settings objects made one after another at one address.
std::atomic<std::uint64_t> lastMemo{0};

}  // namespace

AppSettings::Place AppSettings::usersPlace() {
    return {.file = AppFolders::config() / "settings.json", .home = AppFolders::home(), .writer = {}};
}

AppSettings::AppSettings(Place place, FolderWatch& watch)
    : watch_(watch),
      home_(std::move(place.home)),
      file_(std::move(place.file), watch,
            [this](const std::filesystem::path& path) { checkSettingsTrust(path, home_, watch_); }, place.lockWait,
            std::move(place.writer)),
      defaultPort_(place.defaultPort),
      memoKey_("settings" + std::string(1, '\0') + std::to_string(++lastMemo)) {}

void AppSettings::notify(std::string_view key) {
    std::vector<Observer> list;
    {
        std::lock_guard lock(observersMutex_);
        list = observers_;
    }
    for (const auto& observer : list) observer(key);
}

/// What `read` gives with the values waiting to be written put over it. They are taken before the
/// file is read: a write that lands in between is then among them or in what is read, never in
/// neither.
template <class Read>
boost::json::object AppSettings::withExpected(Read read) {
    std::vector<std::pair<std::string, boost::json::value>> waiting;
    {
        std::lock_guard lock(expected_.mutex);
        for (const auto& [key, entry] : expected_.entries) waiting.emplace_back(key, entry.value);
    }
    auto object = read();
    for (auto& [key, value] : waiting) object[key] = std::move(value);
    return object;
}

void AppSettings::checkTrusted() {
    checkSettingsTrust(file_.path(), home_, watch_);
}

void AppSettings::checkUsable() {
    checkTrusted();
    file().checkIntact();
}

std::optional<std::filesystem::path> AppSettings::prepareForStart() {
    checkTrusted();
    keepSettingsPrivate(file_.path());
    file_.removeLeftovers();
    return file_.replaceIfDamaged({});
}

boost::json::object AppSettings::read() {
    return withExpected([this] { return file_.read(); });
}

boost::json::object AppSettings::readTrusted() {
    return withExpected([this] { return file_.readTrusted(); });
}

/// Shared while nothing it was read from changes (the file, the folders on its way, the values
/// waiting to be written): the settings read on every request cost one look at the folders'
/// reports. Throws UntrustedSettings.
std::shared_ptr<const boost::json::object> AppSettings::sharedTrusted() {
    auto key = memoKey_;
    key += '\0';
    key += std::to_string(expectedChanges());
    if (auto known = watch_.recall<boost::json::object>(key)) return known;
    auto finding = watch_.find();
    return watch_.remember<boost::json::object>(key, finding, readTrusted());
}

void AppSettings::store(std::string_view key, boost::json::value value) {
    file_.update([&](boost::json::object& object) { object[key] = std::move(value); });
    notify(key);
}

std::uint64_t AppSettings::expect(std::string_view key, boost::json::value value) {
    auto& pending = expected_;
    std::lock_guard lock(pending.mutex);
    const auto ticket = ++pending.lastTicket;
    pending.entries.insert_or_assign(std::string(key), Expected::Entry{std::move(value), ticket});
    ++pending.changes;
    return ticket;
}

void AppSettings::forget(std::string_view key, std::uint64_t ticket) {
    auto& pending = expected_;
    std::lock_guard lock(pending.mutex);
    // A later request for the key stays until its own write ends.
    if (auto found = pending.entries.find(key); found != pending.entries.end() && found->second.ticket == ticket) {
        pending.entries.erase(found);
        ++pending.changes;
    }
}

std::uint64_t AppSettings::expectedChanges() {
    auto& pending = expected_;
    std::lock_guard lock(pending.mutex);
    return pending.changes;
}

std::int64_t AppSettings::port() {
    auto object = read();
    auto port = integerOf(find(object, kPort));
    return port == 0 ? defaultPort_ : port;
}

bool AppSettings::portIsTheApps(const boost::json::object& settings) {
    auto* stored = settings.if_contains(kPort);
    if (!stored || (stored->is_number() && integerOf(stored) == 0)) return true;
    // The mark holds the port it was made for: a port written over it by hand is the user's.
    auto* chosen = settings.if_contains(kPortChosenByApp);
    return chosen && chosen->is_number() && *stored == *chosen;
}

bool AppSettings::claimFreePort() noexcept {
    try {
        bool claimed = false;
        file_.update([&claimed](boost::json::object& object) {
            // Only a port nobody chose, or the application did: one the user wrote stays, taken or not.
            if (!portIsTheApps(object)) return;
            if (auto port = freeLoopbackPort()) {
                object[kPort] = port;
                object[kPortChosenByApp] = port;
                claimed = true;
            }
        });
        if (claimed) notify(kPort);
        return claimed;
    } catch (const std::exception&) {
        return false;
    }
}

std::string AppSettings::endpoint() {
    return "http://127.0.0.1:" + std::to_string(port()) + "/mcp";
}

std::optional<std::string> AppSettings::storedToken() {
    // With what this process is about to store: the token held while a damaged file is mended.
    auto object = readTrusted();
    if (auto* value = find(object, kToken); value && value->is_string()) return std::string(value->get_string());
    return std::nullopt;
}

std::string AppSettings::token() {
    if (auto stored = storedToken()) return *stored;
    std::string token;
    bool created = false;
    try {
        file_.update([&](boost::json::object& object) {
            // Another reader may have made it while we waited for the lock.
            if (auto* value = object.if_contains(kToken); value && value->is_string()) {
                token = value->get_string();
                return;
            }
            token = randomToken();
            object[kToken] = token;
            created = true;
        });
    } catch (const DamagedSettingsFile&) {
        throw;
    } catch (const std::system_error& error) {
        // A token nobody else can read back would be refused by every other reader. The
        // failure's text names the file and what the system said: said once, not again after it.
        throw SavingFailed(error, "The access token couldn't be saved: ");
    }
    if (created) notify(kToken);
    return token;
}

void AppSettings::setToken(const std::string& token) {
    store(kToken, boost::json::string(token));
}

std::string AppSettings::randomToken() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("The system's random generator failed");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    token.reserve(2 * sizeof bytes);
    for (auto byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0xF];
    }
    return token;
}

std::string AppSettings::companyText() {
    const auto object = sharedTrusted();
    std::string stored;
    if (auto* value = find(*object, kCompanyText); value && value->is_string()) stored = value->get_string();
    auto trimmed = trimWhitespaceAndNewlines(stored);
    auto lines = companyTextLines(trimmed);
    std::string joined;
    for (std::size_t i = 0; i < std::min(lines.size(), kCompanyTextMaxLines); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    return graphemePrefix(joined, kCompanyTextMaxCharacters);
}

void AppSettings::setCompanyText(const std::string& text) {
    store(kCompanyText, boost::json::string(text));
}

bool AppSettings::hasConnectedClient() {
    try {
        return boolOf(find(*sharedTrusted(), kHasConnectedClient));
    } catch (const UntrustedSettings&) {
        // What this process is about to store still reads.
        return boolOf(find(read(), kHasConnectedClient));
    }
}

void AppSettings::setHasConnectedClient(bool value) {
    store(kHasConnectedClient, value);
}

bool AppSettings::hasSeenWelcome() {
    return boolOf(find(read(), kHasSeenWelcome));
}

void AppSettings::setHasSeenWelcome(bool value) {
    store(kHasSeenWelcome, value);
}

double AppSettings::lastUpdateCheck() {
    auto object = read();
    auto* value = find(object, kLastUpdateCheck);
    if (!value) return 0;
    if (auto* d = value->if_double()) return std::isfinite(*d) ? *d : 0;
    if (value->is_int64() || value->is_uint64()) return value->to_number<double>();
    return 0;
}

void AppSettings::setLastUpdateCheck(double secondsSince1970) {
    store(kLastUpdateCheck, secondsSince1970);
}

void AppSettings::announce(std::string_view key) { notify(key); }

void AppSettings::observe(Observer observer) {
    std::lock_guard lock(observersMutex_);
    observers_.push_back(std::move(observer));
}

}  // namespace inkwarden
