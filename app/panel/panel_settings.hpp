#pragma once

#include <string>
#include <string_view>

#include "panel/client_setup.hpp"

namespace inkwarden {

class AppSettings;
class SettingsWrites;

/// The settings only the panel keeps, next to the application's in the shared settings file.
/// Reads never fail (anything unreadable reads as the default) and see a value being written at
/// once (`settings`); writes go through the given SettingsWrites, which tells of a failure.
class PanelSettings {
public:
    PanelSettings() = delete;

    /// "connectClient": the client picked in Manual Setup; a value naming no client reads as
    /// the first one.
    static ClientSetup connectClient(AppSettings& settings);
    static void setConnectClient(SettingsWrites& writes, ClientSetup client);

    /// "connectSection": "" until the user folds or opens the section, then "open" or "closed".
    static std::string connectSection(AppSettings& settings);
    static void setConnectSection(SettingsWrites& writes, std::string_view value);

    /// "companySection": whether the company signature section is open.
    static bool companySection(AppSettings& settings);
    static void setCompanySection(SettingsWrites& writes, bool open);
};

/// Whether the connection section is open: as the user last left it, else until a client connects.
bool connectExpanded(std::string_view connectSection, bool hasConnectedClient);

}  // namespace inkwarden
