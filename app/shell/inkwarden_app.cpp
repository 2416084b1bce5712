#include "shell/inkwarden_app.hpp"

#include "platform/worker_thread.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>

#include <QApplication>
#include <QEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "panel/company_section.hpp"
#include "panel/connection_section.hpp"
#include "panel/footer_section.hpp"
#include "panel/menu_view.hpp"
#include "panel/signatures_section.hpp"
#include "panel/status_header.hpp"
#include "platform/app_folders.hpp"
#include "platform/folder_watch.hpp"
#include "platform/knock_listener.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/memory_release.hpp"
#include "platform/single_instance.hpp"
#include "platform/termination_signals.hpp"
#include "platform/tray_panel.hpp"
#include "shell/start_refusal.hpp"
#include "shell/support_mail.hpp"
#include "state/activity.hpp"
#include "state/app_settings.hpp"
#include "state/settings_store.hpp"
#include "tools/company_profile_tools.hpp"
#include "tools/document_signing_tools.hpp"
#include "tools/signature_tool.hpp"
#include "widgets/symbol.hpp"
#include "windows/document_signing_view.hpp"
#include "windows/page_images.hpp"

namespace inkwarden {

InkwardenApp::InkwardenApp(AppSettings& settings, QObject* parent)
    : InkwardenApp(settings, UpdateCheck::Options{}, parent) {}

InkwardenApp::InkwardenApp(AppSettings& settings, UpdateCheck::Options updates, QObject* parent)
    : QObject(parent),
      settings_(settings),
      mainThread_(std::make_unique<QtMainThread>()),
      writes_(std::make_unique<SettingsWrites>(*mainThread_, status_, settings_)),
      signatures_(scheduler_),
      tools_(*mainThread_, status_, signatures_, settings_),
      signing_(gate_, status_, settings_, DocumentSigningView::windowMaker(scheduler_),
               [] { PageImages::shared().clear(); }),
      exchange_(*mainThread_, status_, *writes_, tools_),
      work_(runtime_.get_executor()),
      updates_(runtime_.get_executor(), *mainThread_, *writes_, std::move(updates)),
      welcome_(status_, *writes_,
               [this] { return tray_ ? tray_->usesTray() : QSystemTrayIcon::isSystemTrayAvailable(); }),
      host_(MCPHost::create(runtime_.get_executor(), *mainThread_, status_, settings_,
                            [this](mcp::HTTPRequest request, std::string token) {
                                return exchange_.handle(std::move(request), std::move(token));
                            })),
      runtimeThread_([this] { runtime_.run(); }),
      signals_(new TerminationSignals(this)) {
    connect(signals_, &TerminationSignals::received, this, [] { QCoreApplication::quit(); });
    // An open request window ends with the quit text, before the host stops (see the destructor).
    // Quitting closes every window first, which would read as the user's cancel: the quit
    // request itself is seen here, ahead of that.
    qApp->installEventFilter(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { gate_.quit(); });
    // The approval tools are in the catalog before the host serves its first request.
    CompanyProfileTools::install(tools_, approval_, *writes_, Activity::note);
    SignatureTool::install(tools_, capture_);
    DocumentSigningTools::install(tools_, signing_);
    // The welcome window stays open behind the trial signature window.
    connect(&welcome_, &WelcomeWindow::tryItRequested, this, &InkwardenApp::openSignatureTryOut);
    // Start-up first: the host begins listening while the panel is being built.
    runStartup(startupSteps());
    tray_ = std::make_unique<TrayPanel>(makePanel(), trayIcon(), QSystemTrayIcon::isSystemTrayAvailable());
    listenForKnocks();
    if (!tray_->usesTray()) tray_->showPanel();
    // A panel applet may start after the application (late in the login): it gets the icon.
    tray_->watchForTray([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, trayWatchInterval);
}

std::filesystem::path knockSocket() { return AppFolders::runtime() / "inkwarden.socket"; }

void InkwardenApp::listenForKnocks() {
    try {
        auto* knocks = new KnockListener(knockSocket(), this);
        // Without a tray, a closed panel window has no other way back.
        // A second start is also how the user asks to have a damaged settings file mended.
        connect(knocks, &KnockListener::knocked, this, [this] {
            settingsWatch_.check();
            tray_->showPanel();
        });
    } catch (const std::exception& error) {
        qWarning("Inkwarden: a second start cannot show the panel: %s", error.what());
    }
}

InkwardenApp::~InkwardenApp() {
    // A request ended by quitting is still being answered: give the host a moment to write it.
    gate_.quit();
    answerPendingCalls();
    work_.reset();
    runtime_.stop();
    runtimeThread_.join();
    host_.reset();
    // The settings asked for are written before the main thread goes, which no one then hears.
    writes_.reset();
    // Jobs still queued for the main thread go with it; their waiters then resume onto the
    // stopped runtime, which must still exist, so they cannot outlive it.
    mainThread_.reset();
}

bool InkwardenApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::Quit) gate_.quit();
    return QObject::eventFilter(watched, event);
}

void InkwardenApp::answerPendingCalls() {
    const auto deadline = std::chrono::steady_clock::now() + quitAnswerTime;
    auto busy = [this] {
        auto connections = std::make_shared<std::promise<std::size_t>>();
        auto count = connections->get_future();
        boost::asio::post(runtime_, [host = host_, connections] { connections->set_value(host->activeConnections()); });
        return count.wait_until(std::chrono::steady_clock::now() + quitAnswerTime) != std::future_status::ready ||
               count.get() > 0;
    };
    // The answers may still need the main thread, so its queue keeps running meanwhile.
    while (std::chrono::steady_clock::now() < deadline && busy())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void InkwardenApp::openSignatureTryOut() {
    QTimer::singleShot(0, this, [this] { tryOut_.fromWelcome(); });
}

void InkwardenApp::restartHost() {
    settingsWatch_.noteServed();
    boost::asio::co_spawn(runtime_, host_->start(), boost::asio::detached);
}

MenuView& InkwardenApp::panel() const noexcept { return static_cast<MenuView&>(*tray_->panel()); }

StartupSteps InkwardenApp::startupSteps() {
    return {
        .removeSignatureFiles =
            [this] {
                SignatureStore::removeAll();
                signatures_.refresh();
            },
        .onTerminate = [this](StartupSteps::Action action) { connect(qApp, &QCoreApplication::aboutToQuit, this, action); },
        .startHost = [this] { restartHost(); },
        .later = [this](StartupSteps::Action action) { QTimer::singleShot(0, this, action); },
        .hasSeenWelcome = [this] { return settings_.hasSeenWelcome(); },
        .showWelcome = [this] { welcome_.show(); },
        .lastUpdateCheck = [this] { return settings_.lastUpdateCheck(); },
        .now = secondsSince1970,
        .checkForUpdates = [this] { updates_.check(); },
    };
}

MenuView* InkwardenApp::makePanel() {
    auto* panel = new MenuView;
    panel->setWindowIcon(applicationIcon());
    panel->header()->follow(status_, [this] { return static_cast<long long>(settings_.port()); });
    auto* signatures = new SignaturesSection(
        signatures_, [this](std::function<void(bool)> done) { tryOut_.fromPanel(std::move(done)); },
        [this] {
            if (tray_) tray_->panel()->close();
        },
        [this] {
            if (tray_) tray_->showPanel();
        });
    panel->setSection(MenuView::Section::signatures, signatures);
    auto* company = new CompanySection(*writes_, settingsStore_, CompanySection::chooseStampFile, Activity::note);
    panel->setSection(MenuView::Section::company, company);
    connect(panel, &MenuView::aboutToShow, &settingsWatch_, &SettingsWatch::check);
    connect(panel, &MenuView::aboutToShow, company, &CompanySection::refresh);
    connect(company, &CompanySection::returnToPanel, this, [this] {
        if (tray_) tray_->showPanel();
    });
    auto* connection = new ConnectionSection(*writes_, [this] { restartHost(); });
    panel->setSection(MenuView::Section::connection, connection);
    connect(panel, &MenuView::aboutToShow, connection, &ConnectionSection::refresh);
    // The host marks the first client; the section then closes by itself unless the user chose.
    connect(&settingsStore_, &SettingsStore::changed, connection, [connection](const QString& key) {
        if (key == QLatin1String("hasConnectedClient")) connection->refresh();
    });
    panel->setSection(MenuView::Section::footer,
                      new FooterSection(updates_, {
                                                      .showWelcome = [this] { welcome_.show(tray_ ? tray_->panel() : nullptr); },
                                                      .supportMail = [this] {
                                                          return SupportMail::url(SupportDiagnostics::gather(status_, settings_));
                                                      },
                                                      .openUrl = {},
                                                      .quit = {},
                                                  }));
    return panel;
}

namespace {

/// What the panel's status says when the settings file was damaged and kept aside at start.
std::string damagedSettingsNotice(const std::filesystem::path& keptAside) {
    return "Your settings file was damaged, so Inkwarden started from its defaults. The damaged file is kept as " +
           keptAside.string() + ".";
}

}  // namespace

int runApplication(int argc, char** argv) {
    if (auto refusal = rootStartRefusal(::geteuid(), currentEnvironment())) return refuseStart(argc, argv, *refusal);
    std::unique_ptr<SingleInstance> instance;
    try {
        instance = SingleInstance::acquire(AppFolders::runtime() / kInstanceLockName);
    } catch (const std::exception& error) {
        sayStartRefusal(error.what());
        return 1;
    }
    if (!instance) {
        // Already running: that instance serves the user and shows its panel.
        SingleInstance::knock(knockSocket());
        return 0;
    }
    returnFreedSegmentsAtOnce();
    // A burst of clients takes a descriptor each; when they still run out, the host makes room.
    raiseDescriptorLimit();
    // Settings another user could have written are never served from; a damaged file is kept
    // aside, not written over.
    // The stamp and the inbox are followed in the settings' watch: the company profile is made of
    // all three.
    FolderWatch watch;
    AppSettings settings(AppSettings::usersPlace(), watch);
    std::optional<std::filesystem::path> keptAside;
    try {
        keptAside = settings.prepareForStart();
    } catch (const std::exception& error) {
        // The instance is let go first: the window may stay up while the user mends the folder.
        instance.reset();
        return refuseStart(argc, argv, error.what());
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Inkwarden"));
    QApplication::setApplicationVersion(QString::fromUtf8(INKWARDEN_VERSION));
    QApplication::setWindowIcon(applicationIcon());
    QApplication::setQuitOnLastWindowClosed(false);
    InkwardenApp app(settings);
    if (keptAside) app.hostStatus().setNotice(damagedSettingsNotice(*keptAside));
    const int status = QApplication::exec();
    // Work of windows that are gone has been told to stop; it ends before the process does.
    waitForWorkToEnd(std::chrono::seconds(5));
    return status;
}

}  // namespace inkwarden
