#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <QObject>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "host/host_exchange.hpp"
#include "host/mcp_host.hpp"
#include "platform/qt_main_thread.hpp"
#include "shell/welcome_window.hpp"
#include "signature/request_gate.hpp"
#include "signature/signature_store.hpp"
#include "state/host_status.hpp"
#include "state/app_settings.hpp"
#include "state/settings_store.hpp"
#include "state/settings_watch.hpp"
#include "state/settings_writes.hpp"
#include "state/startup.hpp"
#include "state/update_check.hpp"
#include "tools/signature_try_out.hpp"
#include "tools/tools.hpp"
#include "windows/approval_request.hpp"
#include "windows/document_signing.hpp"
#include "windows/signature_capture.hpp"

namespace inkwarden {

class MenuView;
class TerminationSignals;
class TrayPanel;

/// The running application: the main-thread state, the runtime thread with the local host, the
/// panel behind its tray icon. Making it does the start-up work; it lives until the event loop
/// ends. Make it on the Qt thread after the QApplication, once per process.
class InkwardenApp : public QObject {
    Q_OBJECT

public:
    /// Reads and writes `settings`, which outlive it.
    explicit InkwardenApp(AppSettings& settings, QObject* parent = nullptr);
    /// With the update check's feed, limit and clock given (tests point it at a local server).
    InkwardenApp(AppSettings& settings, UpdateCheck::Options updates, QObject* parent = nullptr);
    ~InkwardenApp() override;

    /// Starts the host anew with the port and token stored now, without waiting for it.
    void restartHost();

    SettingsWatch& settingsWatch() noexcept { return settingsWatch_; }
    AppSettings& settings() noexcept { return settings_; }
    SettingsStore& settingsStore() noexcept { return settingsStore_; }

    /// How often, without a tray, the application looks whether one has appeared.
    static constexpr std::chrono::milliseconds trayWatchInterval = std::chrono::seconds(2);

    /// How long quitting waits for the host to answer the calls whose windows it closed.
    std::chrono::milliseconds quitAnswerTime = std::chrono::seconds(2);

    /// Opens the welcome window's trial signature: the signature window through the request
    /// gate, nothing sent anywhere, the trial's own files deleted afterwards.
    void openSignatureTryOut();

    HostStatus& hostStatus() noexcept { return status_; }
    SignatureStore& signatureStore() noexcept { return signatures_; }
    Tools& tools() noexcept { return tools_; }
    MainThread& mainThread() noexcept { return *mainThread_; }
    RequestGate& requestGate() noexcept { return gate_; }
    UpdateCheck& updateCheck() noexcept { return updates_; }
    SettingsWrites& settingsWrites() noexcept { return *writes_; }
    WelcomeWindow& welcomeWindow() noexcept { return welcome_; }
    MenuView& panel() const noexcept;
    TrayPanel& tray() const noexcept { return *tray_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    StartupSteps startupSteps();
    MenuView* makePanel();
    void listenForKnocks();
    /// Runs the main thread's queue until the host serves no connection, for `quitAnswerTime`
    /// at most.
    void answerPendingCalls();

    AppSettings& settings_;
    SettingsStore settingsStore_{settings_};
    // Let go first on the way out, while the runtime its waiters resume on still exists.
    std::unique_ptr<QtMainThread> mainThread_;
    QtScheduler scheduler_;
    RequestGate gate_{scheduler_};
    ApprovalRequest approval_{gate_};
    HostStatus status_;
    // Let go before the main thread, which its workers report to.
    std::unique_ptr<SettingsWrites> writes_;
    SettingsWatch settingsWatch_{status_, *writes_, [this] { restartHost(); }};
    SignatureStore signatures_;
    Tools tools_;
    SignatureCapture capture_{gate_, signatures_, settings_};
    SignatureTryOut tryOut_{capture_, signatures_};
    DocumentSigning signing_;
    HostExchange exchange_;
    // Declared after what its tasks use, so it goes first.
    boost::asio::io_context runtime_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    UpdateCheck updates_;
    WelcomeWindow welcome_;
    std::shared_ptr<MCPHost> host_;
    std::thread runtimeThread_;
    TerminationSignals* signals_;
    std::unique_ptr<TrayPanel> tray_;
};

/// Where a second start knocks to have the running instance show its panel.
std::filesystem::path knockSocket();

/// Runs the application until it quits: one instance per user (a second start exits at once
/// with status 0), the tray panel, and the host. Settings that cannot be trusted, and root
/// started from a user's session, stop it with status 1 and the reason on standard error and in
/// a window. Gives the exit status.
int runApplication(int argc, char** argv);

}  // namespace inkwarden
