/*
 * Holds the host state the panel shows, and each setter emits its change signal only when the
 * stored value differs. `update` turns a listener report into these setters, and `name` picks the
 * name the user is told.
 */
#include "state/host_status.hpp"

namespace inkwarden {

HostStatus::HostStatus(QObject* parent) : QObject(parent) {}

void HostStatus::setRunning(bool running) {
    if (running_ == running) return;
    running_ = running;
    Q_EMIT runningChanged();
}

void HostStatus::setProblem(std::optional<std::string> problem) {
    if (problem_ == problem) return;
    problem_ = std::move(problem);
    Q_EMIT problemChanged();
}

void HostStatus::setNotice(std::optional<std::string> notice) {
    if (notice_ == notice) return;
    notice_ = std::move(notice);
    Q_EMIT noticeChanged();
}

void HostStatus::setSettingsTrusted(bool trusted) {
    if (settingsTrusted_ == trusted) return;
    settingsTrusted_ = trusted;
    Q_EMIT settingsTrustedChanged();
}

// Shares `portsChanged` with the serving port, so a listener of that signal rereads both ports.
void HostStatus::setHTTPSettingsPort(std::optional<long long> port) {
    if (httpSettingsPort_ == port) return;
    httpSettingsPort_ = port;
    Q_EMIT portsChanged();
}

void HostStatus::setLastClient(std::optional<std::string> client) {
    if (lastClient_ == client) return;
    lastClient_ = std::move(client);
    Q_EMIT lastClientChanged();
}

void HostStatus::update(ListenerState state, long long port, const std::string& description) {
    switch (state) {
        case ListenerState::ready:
            // The serving port has no setter of its own; it changes only here, on a ready report.
            if (servingPort_ != port) {
                servingPort_ = port;
                Q_EMIT portsChanged();
            }
            setRunning(true);
            setProblem(std::nullopt);
            break;
        // A failure keeps the serving port last reported ready; for port 4000 with description
        // "refused" the problem reads "Port 4000: refused".
        case ListenerState::failed:
            setRunning(false);
            setProblem("Port " + std::to_string(port) + ": " + description);
            break;
        // Cancelling leaves the problem as it was, so an earlier failure stays shown.
        case ListenerState::cancelled:
            setRunning(false);
            break;
    }
}

std::string HostStatus::name(const std::optional<std::string>& client) const {
    if (client) return *client;
    if (lastClient_) return *lastClient_;
    // Translated through Qt, so the fallback follows the user's language.
    return tr("Your AI").toStdString();
}

}  // namespace inkwarden
