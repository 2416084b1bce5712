/*
 * Builds the panel's last column of rows: the setup guide, an update row that follows
 * `UpdateCheck`, the about panel and Quit. `updateRowFor` turns each update-check state into what
 * the row shows and what a click does. `refreshUpdateRow` applies that result on every
 * `stateChanged`, and `clickUpdateRow` works it out again from the current state, so the click and
 * the label never disagree. A feed page reaches `openUrl` only after `downloadPage` has accepted
 * it. The about dialog has no parent: it is made on first use, tracked by a `QPointer`, deleted in
 * the destructor, and its credits are rebuilt each time it is shown.
 */
#include "panel/footer_section.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>
#include <QtDebug>

#include "panel/about_dialog.hpp"
#include "state/product.hpp"
#include "widgets/menu_row.hpp"
#include "widgets/panel_style.hpp"
#include "widgets/screen_fit.hpp"

namespace inkwarden {
namespace {

// Font size passed to `panel::font` for the shortcut text beside Quit.
constexpr int kShortcutSize = 13;
// Pixels below each credits paragraph; the top margin is zero, so this alone spaces the paragraphs
// apart.
constexpr int kParagraphSpacing = 6;

// `inner` goes in unescaped, so callers escape plain text themselves, as `aboutCredits` does for
// the legal note.
QString paragraph(const QString& inner) {
    return QStringLiteral("<p align=\"center\" style=\"margin-top:0px; margin-bottom:%1px\">%2</p>")
        .arg(kParagraphSpacing)
        .arg(inner);
}

// Both the target and the visible text are HTML-escaped, so a `&` or `"` in a mail link cannot end
// the attribute or add markup.
QString link(const QString& href, const QString& text) {
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), text.toHtmlEscaped());
}

// Uses the view's data and size, so the view does not need a terminating null.
QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// Only `available` has an icon, is prominent and opens the page. `idle`, `current` and `failed`
// all keep the "Check for Updates…" title and the check action, and differ only in their subtitle.
// `checking` makes a click do nothing, so a second check cannot start while one runs. A kind
// outside the switch falls through to a default row with an empty title and no action.
UpdateRow updateRowFor(const UpdateCheck::State& state) {
    using Kind = UpdateCheck::State::Kind;
    const QString check = QCoreApplication::translate("inkwarden::FooterSection", "Check for Updates…");
    switch (state.kind) {
    case Kind::available:
        return {QStringLiteral("arrow.down.circle"), true, QCoreApplication::translate("inkwarden::FooterSection", "Update Available"),
                QCoreApplication::translate("inkwarden::FooterSection", "Version %1 is ready. Click to open the download page.")
                    .arg(QString::fromStdString(state.version)),
                UpdateRow::Action::openPage};
    case Kind::idle:
        return {std::nullopt, false, check, std::nullopt, UpdateRow::Action::check};
    case Kind::checking:
        return {std::nullopt, false, QCoreApplication::translate("inkwarden::FooterSection", "Checking for Updates…"), std::nullopt,
                UpdateRow::Action::none};
    case Kind::current:
        return {std::nullopt, false, check, QCoreApplication::translate("inkwarden::FooterSection", "Inkwarden is up to date."),
                UpdateRow::Action::check};
    case Kind::failed:
        return {std::nullopt, false, check,
                QCoreApplication::translate("inkwarden::FooterSection", "Couldn't check. Try again later."),
                UpdateRow::Action::check};
    }
    return {};
}

std::optional<QUrl> downloadPage(const std::string& page) {
    const QUrl url(QString::fromStdString(page), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

QString aboutCredits(const QString& supportMail, const QString& website) {
    return paragraph(link(supportMail, fromView(product::kSupportAddress))) +
           paragraph(link(website, fromView(product::kWebsiteDomain))) +
           paragraph(QCoreApplication::translate(
                         "FooterSection",
                         "A signature drawn here is a simple electronic signature. It isn't a qualified electronic "
                         "signature, and Inkwarden gives no legal advice.")
                         .toHtmlEscaped());
}

FooterSection::FooterSection(UpdateCheck& updates, Actions actions, QWidget* parent)
    : QWidget(parent), updates_(updates), actions_(std::move(actions)) {
    // Filling in the defaults here means the lambdas below call `openUrl` and `quit` without a
    // check; `showWelcome` and `supportMail` stay optional and are tested where they are used.
    if (!actions_.openUrl) actions_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!actions_.quit) actions_.quit = [] { QCoreApplication::quit(); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* guide = new MenuRow(std::nullopt, false, tr("Setup Guide…"), std::nullopt, this);
    guide->setObjectName("setupGuideRow");
    connect(guide, &MenuRow::clicked, this, [this] {
        if (actions_.showWelcome) actions_.showWelcome();
    });
    layout->addWidget(guide);

    updateRow_ = new MenuRow(std::nullopt, false, QString(), std::nullopt, this);
    updateRow_->setObjectName("updateRow");
    connect(updateRow_, &MenuRow::clicked, this, [this] { clickUpdateRow(); });
    // Keeps the row in step with later state changes; the call at the end of the constructor
    // covers the state as it is now.
    connect(&updates_, &UpdateCheck::stateChanged, this, [this] { refreshUpdateRow(); });
    layout->addWidget(updateRow_);

    auto* about = new MenuRow(std::nullopt, false, tr("About Inkwarden"), std::nullopt, this);
    about->setObjectName("aboutRow");
    connect(about, &MenuRow::clicked, this, [this] { showAbout(); });
    layout->addWidget(about);

    auto* quit = new MenuRow(std::nullopt, false, tr("Quit Inkwarden"), std::nullopt, this);
    quit->setObjectName("quitRow");
    QKeySequence quitKeys(QKeySequence::Quit);
    // Some platform themes bind nothing to Quit; Ctrl+Q is what Linux desktops use.
    if (quitKeys.isEmpty()) quitKeys = QKeySequence(Qt::CTRL | Qt::Key_Q);
    auto* keys = new QLabel(quitKeys.toString(QKeySequence::NativeText));
    keys->setObjectName("quitShortcut");
    keys->setFont(panel::font(kShortcutSize));
    panel::setTextColor(keys, panel::tertiary(palette()));
    quit->setAccessory(keys);
    connect(quit, &MenuRow::clicked, this, [this] { actions_.quit(); });
    // With WindowShortcut, the keys work only while the panel's window is active, not across the
    // whole application.
    auto* shortcut = new QShortcut(quitKeys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { actions_.quit(); });
    layout->addWidget(quit);

    refreshUpdateRow();
}

// The dialog has no parent, so nothing else deletes it. If it is already gone, the `QPointer`
// reads null and the delete does nothing.
FooterSection::~FooterSection() { delete about_.data(); }

AboutDialog* FooterSection::aboutDialog() const { return about_; }

void FooterSection::refreshUpdateRow() {
    const auto row = updateRowFor(updates_.state());
    updateRow_->setIcon(row.icon, row.prominent);
    updateRow_->setTitle(row.title);
    updateRow_->setSubtitle(row.subtitle);
}

void FooterSection::clickUpdateRow() {
    // The action is worked out again from the live state rather than kept from the last refresh.
    const auto& state = updates_.state();
    switch (updateRowFor(state).action) {
    case UpdateRow::Action::none:
        return;
    case UpdateRow::Action::check:
        updates_.check();
        return;
    case UpdateRow::Action::openPage:
        if (auto page = downloadPage(state.page)) {
            actions_.openUrl(*page);
        } else {
            // The page came from the network, so it is logged and never handed to the desktop.
            qWarning("Not opening the update feed's page, which is no web address: %s", state.page.c_str());
        }
        return;
    }
}

void FooterSection::showAbout() {
    // A window of its own: the panel is a popup that closes when something else takes focus.
    if (!about_) about_ = new AboutDialog(actions_.openUrl);
    // Asked for again each time, so the link reflects whatever `supportMail` builds now.
    const QString supportMail = actions_.supportMail ? QString::fromStdString(actions_.supportMail()) : QString();
    about_->setCredits(aboutCredits(supportMail, fromView(product::kWebsite)));
    // Placed only when hidden, so a dialog the user has already moved stays where it is.
    if (!about_->isVisible()) {
        // Beside the panel window, not over what the user was reading there.
        about_->adjustSize();
        placeBeside(*about_, window());
    }
    about_->show();
    about_->raise();
    about_->activateWindow();
}

}  // namespace inkwarden
