/*
 * Builds the "Connect Your AI" section: a row that copies the setup prompt, a notice shown after a
 * token reset, and a folding manual setup with a client picker, a hint, a copy-settings row and,
 * for the HTTP client, a reset-token row with an inline confirmation. Actions change the section's
 * state (copied_, showManualSetup_, confirmingReset_, tokenWasReset_) or a persisted setting and
 * then call refresh, which redraws titles, icons and visibility from that state and the settings.
 * Making or resetting a token runs through writes_.run, and its completion checks a QPointer
 * before touching the section. Whether the section is open is decided by connectExpanded from the
 * stored choice and whether a client is connected.
 */
#include "panel/connection_section.hpp"

#include <system_error>

#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QtDebug>

#include "panel/panel_settings.hpp"
#include "panel/setup_prompt.hpp"
#include "state/app_settings.hpp"
#include "state/settings_writes.hpp"
#include "widgets/chevron.hpp"
#include "widgets/collapsible_section_header.hpp"
#include "widgets/menu_row.hpp"
#include "widgets/panel_style.hpp"
#include "widgets/spring_fold.hpp"
#include "widgets/symbol.hpp"

namespace inkwarden {
namespace {

constexpr int kSectionSpacing = 4;
constexpr int kSidePadding = 8;
constexpr int kNoteSize = 11;
constexpr int kManualSpacing = 8;
constexpr int kManualTop = 6;
constexpr int kManualBottom = 2;
constexpr int kConfirmSpacing = 6;
constexpr int kConfirmVertical = 4;
constexpr int kConfirmTitleSize = 13;
constexpr int kButtonsTop = 2;
constexpr int kPickerSize = 13;

// Marks the prompt row as last copied; the client rows use their case names as keys, and "prompt"
// is none of those names.
const QString kPromptKey = QStringLiteral("prompt");

// The secondary colour is read from the parent's palette, so the parent must not be null.
QLabel* noteLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(panel::font(kNoteSize));
    label->setWordWrap(true);
    panel::setTextColor(label, panel::secondary(parent->palette()));
    return label;
}

}  // namespace

ConnectionSection::ConnectionSection(SettingsWrites& writes, std::function<void()> restartHost, QWidget* parent)
    : QWidget(parent), writes_(writes), restartHost_(std::move(restartHost)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSectionSpacing);

    // Starts collapsed; refresh sets the real state before the section is first shown.
    header_ = new CollapsibleSectionHeader(tr("Connect Your AI"), false, this);
    header_->setObjectName("connectHeader");
    connect(header_, &CollapsibleSectionHeader::clicked, this, [this] { toggleSection(); });
    layout->addWidget(header_);

    content_ = new QWidget(this);
    auto* content = new QVBoxLayout(content_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(kSectionSpacing);
    layout->addWidget(content_);
    buildPromptRow(content);
    buildTokenNotice(content);
    buildManualSetup(content);

    sectionFold_ = new SpringFold(content_, header_->chevron(), isExpanded(), this);
    // The manual fold opens from showManualSetup_ and turns manualChevron_ with it.
    manualFold_ = new SpringFold(manual_, manualChevron_, showManualSetup_, this);
    // Sets the header, picker, hint and row visibility from the settings before the first show.
    refresh();
}

void ConnectionSection::buildPromptRow(QVBoxLayout* content) {
    promptRow_ = new MenuRow(QStringLiteral("doc.on.doc"), true, tr("Copy Setup Prompt"), std::nullopt, content_);
    promptRow_->setObjectName("copyPromptRow");
    promptRow_->setToolTip(tr("Paste it into your AI agent, and it connects itself."));
    connect(promptRow_, &MenuRow::clicked, this, [this] {
        // The prompt is built from the settings at the moment of the click, not when the row is
        // built.
        copy(kPromptKey, setupPrompt(writes_.settings()));
    });
    content->addWidget(promptRow_);
}

void ConnectionSection::buildTokenNotice(QVBoxLayout* content) {
    notice_ = new QWidget(content_);
    notice_->setObjectName("tokenNotice");
    auto* notice = new QHBoxLayout(notice_);
    notice->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
    auto* noticeSymbol = new QLabel(notice_);
    noticeSymbol->setPixmap(symbolPixmap(QStringLiteral("checkmark.circle"), panel::secondary(palette()), kNoteSize,
                                         devicePixelRatioF()));
    notice->addWidget(noticeSymbol, 0, Qt::AlignTop);
    notice->addWidget(
        noteLabel(tr("New access token created. Paste the setup prompt into your AI apps again."), notice_), 1);
    content->addWidget(notice_);
}

void ConnectionSection::buildManualSetup(QVBoxLayout* content) {
    manualRow_ = new MenuRow(std::nullopt, false, tr("Manual Setup"), std::nullopt, content_);
    manualRow_->setObjectName("manualSetupRow");
    manualChevron_ = new Chevron;
    manualRow_->setAccessory(manualChevron_);
    connect(manualRow_, &MenuRow::clicked, this, [this] { toggleManualSetup(); });
    content->addWidget(manualRow_);

    manual_ = new QWidget(content_);
    auto* manual = new QVBoxLayout(manual_);
    manual->setContentsMargins(0, kManualTop, 0, kManualBottom);
    manual->setSpacing(kManualSpacing);
    content->addWidget(manual_);
    buildPicker(manual);

    settingsRow_ = new MenuRow(QStringLiteral("doc.on.doc"), true, tr("Copy Settings"), std::nullopt, manual_);
    settingsRow_->setObjectName("copySettingsRow");
    connect(settingsRow_, &MenuRow::clicked, this, [this] { copySettings(); });
    manual->addWidget(settingsRow_);

    resetRow_ = new MenuRow(std::nullopt, false, tr("Reset Access Token…"), std::nullopt, manual_);
    resetRow_->setObjectName("resetTokenRow");
    resetRow_->setToolTip(tr("Disconnects every AI app until you give it the new settings"));
    // Only opens the confirmation; nothing is reset until Reset is clicked there.
    connect(resetRow_, &MenuRow::clicked, this, [this] { setConfirmingReset(true); });
    manual->addWidget(resetRow_);

    confirmation_ = makeConfirmation();
    manual->addWidget(confirmation_);
}

void ConnectionSection::buildPicker(QVBoxLayout* manual) {
    picker_ = new QComboBox(manual_);
    picker_->setObjectName("clientPicker");
    picker_->setAccessibleName(tr("App"));
    picker_->setFont(panel::font(kPickerSize));
    // refresh selects an item by the Kind's numeric value and pickClient by position in allCases,
    // so the Kind order and the allCases order must agree.
    for (auto client : ClientSetup::allCases()) picker_->addItem(client.name());
    // activated fires only for a choice the user makes, not for refresh's setCurrentIndex.
    connect(picker_, &QComboBox::activated, this, [this](int index) { pickClient(index); });
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
    pickerRow->addWidget(picker_);
    manual->addLayout(pickerRow);

    hint_ = noteLabel(QString(), manual_);
    hint_->setObjectName("clientHint");
    hint_->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
    manual->addWidget(hint_);
}

QWidget* ConnectionSection::makeConfirmation() {
    auto* box = new QWidget(manual_);
    box->setObjectName("resetConfirmation");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(kSidePadding, kConfirmVertical, kSidePadding, kConfirmVertical);
    column->setSpacing(kConfirmSpacing);
    auto* title = new QLabel(tr("Reset the access token?"), box);
    title->setFont(panel::font(kConfirmTitleSize, QFont::DemiBold));
    column->addWidget(title);
    column->addWidget(
        noteLabel(tr("Every connected AI app is disconnected until you give it the new settings."), box));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, kButtonsTop, 0, 0);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), box);
    cancel->setObjectName("cancelResetButton");
    // Escape cancels.
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    // Return keeps the token too: a reflex Return must not disconnect every configured client, so
    // Reset takes a click.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* keep = new QShortcut(QKeySequence(key), box);
        // animateClick shows the press and then emits clicked, so Return and Enter take the same
        // path as clicking Cancel.
        connect(keep, &QShortcut::activated, cancel, [cancel] { cancel->animateClick(); });
    }
    connect(cancel, &QPushButton::clicked, this, [this] { setConfirmingReset(false); });
    auto* reset = new QPushButton(tr("Reset"), box);
    reset->setObjectName("confirmResetButton");
    // Not auto-default, so it never becomes the button that Return presses.
    reset->setAutoDefault(false);
    // A destructive choice: drawn in red so it is not mistaken for the safe one.
    QPalette destructive = reset->palette();
    destructive.setColor(QPalette::ButtonText, QColor(0xd7, 0x26, 0x1e));
    reset->setPalette(destructive);
    connect(reset, &QPushButton::clicked, this, [this] { resetToken(); });
    buttons->addWidget(cancel);
    buttons->addWidget(reset);
    column->addLayout(buttons);
    return box;
}

bool ConnectionSection::isExpanded() const {
    auto& settings = writes_.settings();
    // toggleSection stores the opposite of this result, so after a toggle the stored choice and
    // the connected state decide again.
    return connectExpanded(PanelSettings::connectSection(settings), settings.hasConnectedClient());
}

void ConnectionSection::refresh() {
    const bool expanded = isExpanded();
    header_->setExpanded(expanded);
    sectionFold_->setOpen(expanded);
    notice_->setVisible(tokenWasReset_);
    // Shows "Copied" while copied_ holds kPromptKey; since copied_ holds one key, at most one row
    // is marked.
    showCopyRow(promptRow_, tr("Copy Setup Prompt"), kPromptKey);

    manualChevron_->setOpen(showManualSetup_);
    manualFold_->setOpen(showManualSetup_);
    const auto client = PanelSettings::connectClient(writes_.settings());
    {
        // Keeps setting the index from emitting the picker's signals.
        const QSignalBlocker blocker(picker_);
        picker_->setCurrentIndex(static_cast<int>(client.kind()));
    }
    hint_->setText(client.hint(writes_.settings().folderWatch()));
    showCopyRow(settingsRow_, tr("Copy Settings"), QString::fromUtf8(client.rawValue()));
    // The reset row and its confirmation exist only for the HTTP client; there exactly one of the
    // two shows, and for every other client both are hidden.
    const bool http = client == ClientSetup::otherHTTP;
    resetRow_->setVisible(http && !confirmingReset_);
    confirmation_->setVisible(http && confirmingReset_);
}

void ConnectionSection::showCopyRow(MenuRow* row, const QString& title, const QString& key) {
    const bool marked = copied_ == key;
    row->setIcon(marked ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), true);
    row->setTitle(marked ? tr("Copied") : title);
}

void ConnectionSection::toggleSection() {
    const bool open = !isExpanded();
    // Stored as "open" or "closed", the opposite of what is shown now.
    PanelSettings::setConnectSection(writes_, open ? "open" : "closed");
    refresh();
}

void ConnectionSection::toggleManualSetup() {
    // Not persisted: it lasts only as long as this section.
    showManualSetup_ = !showManualSetup_;
    refresh();
}

void ConnectionSection::pickClient(int index) {
    const auto& cases = ClientSetup::allCases();
    // An index outside allCases, such as -1, is ignored.
    if (index < 0 || static_cast<std::size_t>(index) >= cases.size()) return;
    PanelSettings::setConnectClient(writes_, cases[static_cast<std::size_t>(index)]);
    // Clears "Copied" so it is not shown for another client's settings.
    copied_.reset();
    refresh();
}

namespace {

/// Thrown by the token given to a snippet when none is stored yet.
struct NoTokenStored {};

}  // namespace

// First tries with the stored token only. Clients other than HTTP never call the token function
// and are copied at once; HTTP with a stored token is too. HTTP with none throws NoTokenStored and
// falls through to making a token in the background.
void ConnectionSection::copySettings() {
    auto& settings = writes_.settings();
    const auto client = PanelSettings::connectClient(settings);
    const auto key = QString::fromUtf8(client.rawValue());
    try {
        copy(key, client.snippet(applicationExecutablePath(), settings.endpoint(), [&settings] {
            auto token = settings.storedToken();
            if (!token) throw NoTokenStored{};
            return *token;
        }));
        rememberCopiedPort(client);
        return;
    } catch (const NoTokenStored&) {
        // Made and stored off the main thread (a write waits for the lock), copied once stored.
    } catch (const std::system_error&) {
        return;  // settings that can't be trusted: the status line says why, and nothing is copied
    }
    // Shared by the work and its completion, which reads the token only after the work has written
    // it.
    auto made = std::make_shared<std::string>();
    // settings.token() creates and stores a token when none is stored yet.
    writes_.run([made, &settings] { *made = settings.token(); },
                [self = QPointer<ConnectionSection>(this), client, key, made](std::exception_ptr error) {
                    // No token could be stored: the status line says why, and no settings that would fail are copied.
                    if (!self || error) return;
                    // The endpoint is read again here, after the work, rather than kept from the
                    // first attempt.
                    self->copy(key, client.snippet(applicationExecutablePath(), self->writes_.settings().endpoint(),
                                                   [made] { return *made; }));
                    self->rememberCopiedPort(client);
                });
}

void ConnectionSection::rememberCopiedPort(ClientSetup client) {
    // So that the panel can tell when the application serves elsewhere than these settings say.
    if (client.usesHTTP()) writes_.store(AppSettings::kHTTPSettingsPort, writes_.settings().port());
}

void ConnectionSection::copy(const QString& key, const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
    // The key keeps the row titled "Copied" until another copy, a client pick or a successful
    // reset.
    copied_ = key;
    refresh();
}

void ConnectionSection::setConfirmingReset(bool confirming) {
    confirmingReset_ = confirming;
    refresh();
}

void ConnectionSection::resetToken() {
    std::string token;
    try {
        // If no token can be made, it is logged and nothing changes: the confirmation stays open
        // and the old token stays.
        token = AppSettings::randomToken();
    } catch (const std::exception& error) {
        qWarning("Could not make a new access token: %s", error.what());
        return;
    }
    // The new token is captured by value for the background write; the settings are used by
    // reference.
    writes_.run([token, &settings = writes_.settings()] { settings.setToken(token); },
                [self = QPointer<ConnectionSection>(this)](std::exception_ptr error) {
                    // Not stored: the old token stays in force, so nothing is said of a new one (the
                    // status line says why). Stored: every reader finds it, so the host serves it now.
                    if (error || !self) return;
                    // The host is restarted only after the store succeeds. Clearing copied_ drops
                    // "Copied", since earlier copied settings hold the old token, and the
                    // confirmation closes while the notice shows.
                    self->restartHost_();
                    self->copied_.reset();
                    self->confirmingReset_ = false;
                    self->tokenWasReset_ = true;
                    self->refresh();
                });
}

}  // namespace inkwarden
