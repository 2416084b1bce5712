#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

#include "panel/client_setup.hpp"

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace inkwarden {

class CollapsibleSectionHeader;
class MenuRow;
class Chevron;
class SettingsWrites;
class SpringFold;

/// The panel's "Connect Your AI" section: the setup prompt, the manual setup for each client
/// and, for the HTTP client, the reset of the access token. Its state (what was copied last,
/// the open disclosures, the reset notice) lives as long as the widget; the choices the user
/// keeps are settings. Main thread only.
class ConnectionSection : public QWidget {
    Q_OBJECT

public:
    /// `restartHost` starts the host anew with the stored token and returns without waiting;
    /// `writes` stores the user's choices and the new token.
    ConnectionSection(SettingsWrites& writes, std::function<void()> restartHost, QWidget* parent = nullptr);

    /// Reads the settings again and shows what they say (a client may have connected meanwhile).
    void refresh();

    bool isExpanded() const;

    /// The key of the row whose text was copied last: "prompt" or a client's raw value.
    const std::optional<QString>& copied() const noexcept { return copied_; }

    /// Stores a new token, then, once it is stored, restarts the host with it and shows the notice.
    void resetToken();

private:
    void buildPromptRow(QVBoxLayout* content);
    void buildTokenNotice(QVBoxLayout* content);
    void buildManualSetup(QVBoxLayout* content);
    /// The client picker and the hint under it.
    void buildPicker(QVBoxLayout* manual);
    void toggleSection();
    void toggleManualSetup();
    void pickClient(int index);
    void copySettings();
    void copy(const QString& key, const std::string& text);
    /// Stores the port an HTTP client's settings were just copied with.
    void rememberCopiedPort(ClientSetup client);
    void showCopyRow(MenuRow* row, const QString& title, const QString& key);
    QWidget* makeConfirmation();
    void setConfirmingReset(bool confirming);

    SettingsWrites& writes_;
    std::function<void()> restartHost_;
    std::optional<QString> copied_;
    bool showManualSetup_ = false;
    bool tokenWasReset_ = false;
    bool confirmingReset_ = false;

    CollapsibleSectionHeader* header_;
    QWidget* content_;
    MenuRow* promptRow_;
    QWidget* notice_;
    MenuRow* manualRow_;
    Chevron* manualChevron_;
    QWidget* manual_;
    SpringFold* sectionFold_ = nullptr;
    SpringFold* manualFold_ = nullptr;
    QComboBox* picker_;
    QLabel* hint_;
    MenuRow* settingsRow_;
    MenuRow* resetRow_;
    QWidget* confirmation_;
};

}  // namespace inkwarden
