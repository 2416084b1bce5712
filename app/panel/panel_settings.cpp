#include "panel/panel_settings.hpp"

#include <boost/json/object.hpp>

#include "state/app_settings.hpp"
#include "state/settings_writes.hpp"

namespace inkwarden {
namespace {

std::string readString(std::string_view key) {
    const auto settings = AppSettings::read();
    const auto* value = settings.if_contains(key);
    if (!value || !value->is_string()) return {};
    return std::string(value->as_string());
}

}  // namespace

ClientSetup PanelSettings::connectClient() {
    return ClientSetup::fromRawValue(readString("connectClient")).value_or(ClientSetup::claudeCode);
}

void PanelSettings::setConnectClient(SettingsWrites& writes, ClientSetup client) {
    writes.store("connectClient", boost::json::string(client.rawValue()));
}

std::string PanelSettings::connectSection() { return readString("connectSection"); }

void PanelSettings::setConnectSection(SettingsWrites& writes, std::string_view value) {
    writes.store("connectSection", boost::json::string(value));
}

bool PanelSettings::companySection() {
    const auto settings = AppSettings::read();
    const auto* value = settings.if_contains("companySection");
    return value && value->is_bool() && value->as_bool();
}

void PanelSettings::setCompanySection(SettingsWrites& writes, bool open) { writes.store("companySection", open); }

bool connectExpanded(std::string_view connectSection, bool hasConnectedClient) {
    if (connectSection.empty()) return !hasConnectedClient;
    return connectSection == "open";
}

}  // namespace inkwarden
