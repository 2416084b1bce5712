#pragma once

#include <optional>
#include <string>

#include <QObject>
#include <QString>

namespace inkwarden {

/// What the panel shows of the local host: whether it listens, the last start or listener
/// problem, and the AI client that last named itself.
///
/// Confined to the main thread: the runtime thread changes it only through MainThread. Each
/// signal is emitted only when its value really changes.
class HostStatus final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString problem READ problemText NOTIFY problemChanged)
    Q_PROPERTY(QString lastClient READ lastClientText NOTIFY lastClientChanged)

public:
    /// How the listener ended its last change.
    enum class ListenerState { ready, failed, cancelled };

    explicit HostStatus(QObject* parent = nullptr);

    bool running() const noexcept { return running_; }
    const std::optional<std::string>& problem() const noexcept { return problem_; }
    const std::optional<std::string>& lastClient() const noexcept { return lastClient_; }
    /// Something the user should know that stops nothing, such as settings kept aside at start.
    const std::optional<std::string>& notice() const noexcept { return notice_; }
    /// False while the settings can't be trusted, so that every AI call is refused.
    bool settingsTrusted() const noexcept { return settingsTrusted_; }
    /// The port the host listens on, since it last became ready.
    const std::optional<long long>& servingPort() const noexcept { return servingPort_; }
    /// The port the HTTP clients' settings were last copied with in the panel; none when never.
    const std::optional<long long>& httpSettingsPort() const noexcept { return httpSettingsPort_; }

    void setRunning(bool running);
    void setProblem(std::optional<std::string> problem);
    void setLastClient(std::optional<std::string> client);
    void setNotice(std::optional<std::string> notice);
    void setSettingsTrusted(bool trusted);
    void setHTTPSettingsPort(std::optional<long long> port);

    /// Applies a listener state reported for `port`: ready sets running and the serving port and
    /// clears the problem;
    /// failed clears running and sets the problem to "Port <port>: <description>"; cancelled
    /// clears running.
    void update(ListenerState state, long long port, const std::string& description = {});

    /// The name the user is told: `client` when given, else the last client, else "Your AI".
    std::string name(const std::optional<std::string>& client) const;

    QString problemText() const { return problem_ ? QString::fromStdString(*problem_) : QString(); }
    QString lastClientText() const { return lastClient_ ? QString::fromStdString(*lastClient_) : QString(); }

Q_SIGNALS:
    void runningChanged();
    void problemChanged();
    void lastClientChanged();
    void noticeChanged();
    void settingsTrustedChanged();
    /// The serving port or the HTTP settings' port changed.
    void portsChanged();

private:
    bool running_ = false;
    std::optional<std::string> problem_;
    std::optional<std::string> lastClient_;
    std::optional<std::string> notice_;
    bool settingsTrusted_ = true;
    std::optional<long long> servingPort_;
    std::optional<long long> httpSettingsPort_;
};

}  // namespace inkwarden
