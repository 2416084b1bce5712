#include "shell/start_refusal.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <string_view>

#include <QApplication>

#include "platform/start_refusal_line.hpp"
#include "platform/termination_signals.hpp"

namespace inkwarden {
namespace {

constexpr const char* kRootRefusal =
    "Run Inkwarden as yourself, not as root or with sudo: it is your desktop's application, and serves your AI "
    "clients with your own settings.";

/// The uid in a session folder's name ("/run/user/1000" or below it); none for other paths.
std::optional<long> sessionFolderOwner(std::string_view path) {
    constexpr std::string_view kRoot = "/run/user/";
    if (!path.starts_with(kRoot)) return std::nullopt;
    path.remove_prefix(kRoot.size());
    const auto digits = path.substr(0, path.find('/'));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return std::stol(std::string(digits));
}

}  // namespace

std::optional<std::string> rootStartRefusal(uid_t euid, const Environment& environment) {
    if (euid != 0) return std::nullopt;
    for (const char* name : {"SUDO_UID", "PKEXEC_UID", "DOAS_USER"}) {
        if (environmentValue(environment, name)) return kRootRefusal;
    }
    if (auto folder = environmentValue(environment, "XDG_RUNTIME_DIR")) {
        if (auto owner = sessionFolderOwner(*folder); owner && *owner != 0) return kRootRefusal;
    }
    // `su` keeps the user's display and its key, which belong to that user.
    if (auto authority = environmentValue(environment, "XAUTHORITY")) {
        struct stat status {};
        if (::stat(authority->c_str(), &status) == 0 && status.st_uid != 0) return kRootRefusal;
    }
    return std::nullopt;
}

std::unique_ptr<QMessageBox> refusalWindow(const std::string& reason) {
    auto window = std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("Inkwarden"),
                                                QObject::tr("Inkwarden can't start"), QMessageBox::Ok);
    window->setObjectName(QStringLiteral("startRefusal"));
    window->setInformativeText(QString::fromStdString(reason));
    return window;
}

void sayStartRefusal(const std::string& reason) {
    // Also read by the relay that started it, from its log: the AI client is told the same.
    std::fputs(startRefusalLine(reason).c_str(), stderr);
    std::fflush(stderr);
}

int refuseStart(int argc, char** argv, const std::string& reason) {
    // Said first: a display that cannot be opened ends the process inside Qt. A termination
    // signal meanwhile waits until it can close the window.
    sigset_t termination;
    sigemptyset(&termination);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&termination, number);
    ::sigprocmask(SIG_BLOCK, &termination, nullptr);
    sayStartRefusal(reason);
    // Started from the application menu, standard error is read by nobody.
    if (!hasDisplay(currentEnvironment())) return 1;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Inkwarden"));
    auto window = refusalWindow(reason);
    TerminationSignals signalled;
    QObject::connect(&signalled, &TerminationSignals::received, window.get(), &QMessageBox::reject);
    ::sigprocmask(SIG_UNBLOCK, &termination, nullptr);
    window->exec();
    return 1;
}

}  // namespace inkwarden
