/*
 * Builds the panel's company section: a collapsible header over a text editor, a stamp row and a
 * red problem line, folded open and shut by a SpringFold. Each edit of the text is written to the
 * settings, and text changed elsewhere comes back through SettingsStore::changed and is loaded
 * with the editor's signals blocked, so it is not written back again. The stamp shown is always
 * reread from the file in the folder watch, whenever CompanyStamp's notifier reports a change.
 * Choosing a stamp reads and normalizes the image in a BackgroundWork, and finishImport then saves
 * it or shows why it could not.
 */
#include "panel/company_section.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "panel/panel_settings.hpp"
#include "platform/file_access.hpp"
#include "signature/company_stamp.hpp"
#include "state/app_settings.hpp"
#include "state/settings_store.hpp"
#include "state/settings_writes.hpp"
#include "widgets/collapsible_section_header.hpp"
#include "widgets/panel_style.hpp"
#include "widgets/spring_fold.hpp"
#include "widgets/stamp_preview.hpp"

namespace inkwarden {
namespace {

constexpr int kSpacing = 4;
constexpr int kSidePadding = 8;
constexpr int kEditorTextSize = 12;
constexpr int kEditorPadding = 4;
constexpr int kEditorHeight = 58;
constexpr qreal kEditorCornerRadius = 6;
constexpr int kHelpTextSize = 11;
constexpr int kStampRowSpacing = 10;
constexpr int kStampRowTopPadding = 4;
constexpr int kPreviewWidth = 84;
constexpr int kPreviewHeight = 52;
constexpr int kLinkSpacing = 2;
constexpr int kLinkTextSize = 12;
constexpr int kProblemTextSize = 11;

/// The company text exactly as stored: the limits apply only where it is read for signing.
QString storedCompanyText(AppSettings& settings) {
    auto object = settings.read();
    // A missing key or a value that is not a string gives an empty QString; the explicit size
    // means the whole stored UTF-8 string is converted.
    const auto* value = object.if_contains(AppSettings::kCompanyText);
    return value && value->is_string() ? QString::fromUtf8(value->get_string().data(), value->get_string().size())
                                       : QString();
}

// Any exception from reading the file, or bytes QImage cannot decode, give none, which reloadStamp
// shows as "no stamp".
std::optional<QImage> storedStamp(FolderWatch& watch) {
    std::string bytes;
    try {
        bytes = readRegularFile(CompanyStamp::url(watch));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    QImage image;
    if (!image.loadFromData(QByteArray::fromStdString(bytes))) return std::nullopt;
    return image;
}

/// The editor's rounded, lightly filled ground.
class EditorFrame final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Fills the whole widget with the quaternary palette colour, with no outline; the editor on
    // top is transparent, so this fill is its visible ground.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(panel::quaternary(palette()));
        painter.drawRoundedRect(QRectF(rect()), kEditorCornerRadius, kEditorCornerRadius);
    }
};

QPushButton* linkButton(const QString& title, const char* name) {
    auto* button = new QPushButton(title);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(panel::font(kLinkTextSize));
    // The accent is read from the button's own palette and written into the style sheet as a
    // colour name, because the sheet's colour replaces the palette's.
    const auto color = panel::accent(button->palette()).name();
    // Return acts on it as Space does; with the focus it is underlined, as under the pointer.
    button->setAutoDefault(true);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: %1; }"
                                         "QPushButton:hover, QPushButton:focus { text-decoration: underline; }")
                              .arg(color));
    return button;
}

}  // namespace

// Order matters: the controls must exist before follow connects them, the fold needs the header's
// chevron and open state, and refresh loads the stored text and stamp last, with the editor's
// signals blocked so the first load is not stored back.
CompanySection::CompanySection(SettingsWrites& writes, SettingsStore& store, ChooseFile chooseFile, Note note,
                               QWidget* parent)
    : QWidget(parent), writes_(writes), chooseFile_(std::move(chooseFile)), note_(std::move(note)) {
    setObjectName(QStringLiteral("companySection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);

    // Whether the header starts open comes from the persisted panel setting.
    header_ = new CollapsibleSectionHeader(tr("Company Signature"), PanelSettings::companySection(writes_.settings()));
    header_->setObjectName(QStringLiteral("companyHeader"));
    column->addWidget(header_);
    connect(header_, &CollapsibleSectionHeader::clicked, this, &CompanySection::toggle);

    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("companyContent"));
    auto* inner = new QVBoxLayout(content_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(kSpacing);
    column->addWidget(content_);
    buildEditor(inner);
    buildStampRow(inner);
    buildProblem(inner);
    follow(store);

    // The fold takes the header's current state, so the content and the chevron start out
    // matching.
    fold_ = new SpringFold(content_, header_->chevron(), header_->isExpanded(), this);
    setStampProblem(std::nullopt);
    refresh();
}

void CompanySection::buildEditor(QVBoxLayout* inner) {
    auto* frame = new EditorFrame;
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(kEditorPadding, kEditorPadding, kEditorPadding, kEditorPadding);
    // A fixed height: longer text scrolls inside the frame instead of growing the panel.
    frame->setFixedHeight(kEditorHeight);
    editor_ = new QPlainTextEdit;
    editor_->setObjectName(QStringLiteral("companyTextEditor"));
    editor_->setFont(panel::font(kEditorTextSize));
    editor_->setFrameShape(QFrame::NoFrame);
    // With no viewport fill and a transparent sheet background, EditorFrame's rounded fill shows
    // through the editor.
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    // With no document margin, kEditorPadding alone sets the inset from the frame's edge.
    editor_->document()->setDocumentMargin(0);
    frameLayout->addWidget(editor_);
    auto* editorRow = new QHBoxLayout;
    editorRow->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
    editorRow->addWidget(frame);
    inner->addLayout(editorRow);

    auto* help = new QLabel(tr("Printed under your signature when your AI asks you to sign for your company, for "
                               "example your name, role and company on three lines. You can untick it each time."));
    help->setObjectName(QStringLiteral("companyHelp"));
    help->setWordWrap(true);
    help->setFont(panel::font(kHelpTextSize));
    panel::setTextColor(help, panel::secondary(palette()));
    help->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
    inner->addWidget(help);
}

void CompanySection::buildStampRow(QVBoxLayout* inner) {
    auto* stampRow = new QHBoxLayout;
    stampRow->setContentsMargins(kSidePadding, kStampRowTopPadding, kSidePadding, 0);
    stampRow->setSpacing(kStampRowSpacing);
    // Starts empty and is filled and shown by reloadStamp.
    preview_ = new StampPreview(QImage());
    preview_->setObjectName(QStringLiteral("companyStampPreview"));
    preview_->setFixedSize(kPreviewWidth, kPreviewHeight);
    stampRow->addWidget(preview_, 0, Qt::AlignVCenter);
    auto* links = new QVBoxLayout;
    links->setSpacing(kLinkSpacing);
    // The title stays empty here; reloadStamp sets "Choose…" or "Replace…" according to whether a
    // stamp is stored.
    chooseButton_ = linkButton(QString(), "chooseStampButton");
    removeButton_ = linkButton(tr("Remove Stamp"), "removeStampButton");
    links->addWidget(chooseButton_, 0, Qt::AlignLeft);
    links->addWidget(removeButton_, 0, Qt::AlignLeft);
    stampRow->addLayout(links);
    // The stretch keeps the preview and the links pressed to the left.
    stampRow->addStretch(1);
    inner->addLayout(stampRow);
}

void CompanySection::buildProblem(QVBoxLayout* inner) {
    problem_ = new QLabel;
    problem_->setObjectName(QStringLiteral("stampProblem"));
    problem_->setWordWrap(true);
    problem_->setFont(panel::font(kProblemTextSize));
    panel::setTextColor(problem_, QColor(Qt::red));
    problem_->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
    inner->addWidget(problem_);
}

void CompanySection::follow(SettingsStore& store) {
    connect(chooseButton_, &QPushButton::clicked, this, &CompanySection::chooseStamp);
    connect(removeButton_, &QPushButton::clicked, this, &CompanySection::removeStamp);
    // textChanged fires on every keystroke, so every keystroke stores the whole text.
    connect(editor_, &QPlainTextEdit::textChanged, this, &CompanySection::storeText);
    // Any stamp change reloads the preview, including this section's own save and remove, which
    // therefore do not call reloadStamp themselves.
    connect(&CompanyStamp::notifier(), &CompanyStampNotifier::changed, this, &CompanySection::reloadStamp);
    // A tool may change the text while the panel is up; the writer's thread tells the main thread.
    connect(&store, &SettingsStore::changed, this, [this](const QString& key) {
        // Changes to every other key are ignored.
        if (key == QLatin1String(AppSettings::kCompanyText)) reloadText();
    });
}

std::optional<QString> CompanySection::chooseStampFile(QWidget* parent) {
    auto file = QFileDialog::getOpenFileName(
        parent, tr("Choose an image of your company stamp. A white background is made transparent."), QString(),
        stampFileFilter());
    // An empty name means the dialog was cancelled.
    if (file.isEmpty()) return std::nullopt;
    return file;
}

QString CompanySection::stampFileFilter() {
    return tr("Images (*.png *.jpg *.jpeg *.tif *.tiff *.heic *.heif)");
}

bool CompanySection::isExpanded() const {
    return header_->isExpanded();
}

void CompanySection::refresh() {
    reloadText();
    reloadStamp();
}

void CompanySection::toggle() {
    // Flips the header, animates the fold to match and persists the new state, so the panel
    // reopens the same way.
    const bool expanded = !header_->isExpanded();
    header_->setExpanded(expanded);
    fold_->setOpen(expanded);
    PanelSettings::setCompanySection(writes_, expanded);
}

void CompanySection::reloadText() {
    auto stored = storedCompanyText(writes_.settings());
    // Returns early when the editor already shows the stored text, so setPlainText does not
    // replace the document and lose the cursor and undo history for nothing.
    if (stored == editor_->toPlainText()) return;
    // Without the blocker, setPlainText would emit textChanged and storeText would write the
    // loaded text straight back.
    const QSignalBlocker quiet(editor_);
    editor_->setPlainText(stored);
}

void CompanySection::storeText() {
    // A failure shows in the status; the editor keeps what was typed and the next keystroke tries again.
    writes_.store(AppSettings::kCompanyText, boost::json::string(editor_->toPlainText().toStdString()));
}

void CompanySection::reloadStamp() {
    // Reread from disk every time; with no stamp the preview and Remove are hidden and the choose
    // link reads "Choose Company Stamp…".
    stamp_ = storedStamp(writes_.settings().folderWatch());
    preview_->setImage(stamp_.value_or(QImage()));
    preview_->setVisible(stamp_.has_value());
    chooseButton_->setText(stamp_ ? tr("Replace Stamp…") : tr("Choose Company Stamp…"));
    removeButton_->setVisible(stamp_.has_value());
}

void CompanySection::chooseStamp() {
    // The tray popup closes as the file dialog takes the focus; the user comes back to it.
    const QPointer<QWidget> panel = window();
    const bool panelShown = panel->isVisible();
    // With no chooser set, nothing is chosen and nothing happens.
    auto file = chooseFile_ ? chooseFile_(panel) : std::nullopt;
    // Emitted only when the panel was showing before the dialog, still exists and is hidden now.
    if (panelShown && panel && !panel->isVisible()) Q_EMIT returnToPanel();
    // Checked after the dialog, so returnToPanel is still sent; a choice made while an import is
    // running is dropped, and the disabled button normally prevents one.
    if (!file || file->isEmpty() || importing_) return;
    importing_ = true;
    chooseButton_->setEnabled(false);
    // Read and decoded off the main thread, with the tools' pixel limit: the panel keeps answering.
    importWork_ = BackgroundWork::start(
        [path = file->toStdString()] { return CompanyStamp::normalized(readRegularFile(path)); },
        [this](BackgroundWork::Outcome<std::string> outcome) {
            // An exception from the background read or normalizing surfaces here, and its message
            // becomes the problem line; in both branches finishImport clears importing_.
            try {
                finishImport(outcome.take(), QString());
            } catch (const std::exception& error) {
                finishImport(std::nullopt, QString::fromStdString(error.what()));
            }
        });
}

void CompanySection::finishImport(std::optional<std::string> png, QString problem) {
    importing_ = false;
    // Releases the finished work and enables the choose link again before the result is handled.
    importWork_.reset();
    chooseButton_->setEnabled(true);
    if (png) {
        try {
            CompanyStamp::save(writes_.settings().folderWatch(), *png);
        } catch (const std::exception& error) {
            problem = QString::fromStdString(error.what());
        }
    }
    if (!problem.isEmpty()) {
        setStampProblem(problem);
        return;
    }
    // The log line is written only on success; the preview itself is updated by the notifier's
    // change signal, through reloadStamp.
    if (note_) note_("Company stamp set in the panel");
    setStampProblem(std::nullopt);
}

void CompanySection::removeStamp() {
    // The preview and buttons are updated by reloadStamp, connected to the stamp notifier, not
    // here.
    CompanyStamp::remove(writes_.settings().folderWatch());
    if (note_) note_("Company stamp removed in the panel");
}

// None hides the red line and clears its text; a message shows it.
void CompanySection::setStampProblem(std::optional<QString> problem) {
    stampProblem_ = std::move(problem);
    problem_->setText(stampProblem_.value_or(QString()));
    problem_->setVisible(stampProblem_.has_value());
}

}  // namespace inkwarden
