/*
 * Reads and writes the panel's own keys in the shared settings object. Each read takes a fresh
 * `settings.read()` and checks the value's type, so a missing or wrongly typed value gives the
 * default: an empty string, false, or `claudeCode`. Each write goes through
 * `SettingsWrites::store`.
 */
#include "panel/panel_settings.hpp"

#include <boost/json/object.hpp>

#include "state/app_settings.hpp"
#include "state/settings_writes.hpp"

namespace inkwarden {
namespace {

// Anything that is not a JSON string, including a missing key, reads as an empty string.
std::string readString(AppSettings& settings, std::string_view key) {
    const auto object = settings.read();
    const auto* value = object.if_contains(key);
    if (!value || !value->is_string()) return {};
    return std::string(value->as_string());
}

}  // namespace

ClientSetup PanelSettings::connectClient(AppSettings& settings) {
    return ClientSetup::fromRawValue(readString(settings, "connectClient")).value_or(ClientSetup::claudeCode);
}

void PanelSettings::setConnectClient(SettingsWrites& writes, ClientSetup client) {
    writes.store("connectClient", boost::json::string(client.rawValue()));
}

std::string PanelSettings::connectSection(AppSettings& settings) { return readString(settings, "connectSection"); }

void PanelSettings::setConnectSection(SettingsWrites& writes, std::string_view value) {
    writes.store("connectSection", boost::json::string(value));
}

bool PanelSettings::companySection(AppSettings& settings) {
    const auto object = settings.read();
    const auto* value = object.if_contains("companySection");
    return value && value->is_bool() && value->as_bool();
}

void PanelSettings::setCompanySection(SettingsWrites& writes, bool open) { writes.store("companySection", open); }

// An empty value means the user never chose, so the section stays open until a client connects.
// For example, "" with a connected client gives false. Any non-empty value other than "open", such
// as "closed", gives false.
bool connectExpanded(std::string_view connectSection, bool hasConnectedClient) {
    if (connectSection.empty()) return !hasConnectedClient;
    return connectSection == "open";
}

}  // namespace inkwarden
