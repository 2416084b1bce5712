/*
 * Builds the fixed-width onboarding view in one pass from its constructor: a greeting, three step
 * rows with a live status line after the first, notes, and a Done button. refresh() is the one
 * place that matches what is visible to two inputs: whether the prompt has been copied, and
 * whether the host reports a last client. It runs at construction, after copyPrompt and on each
 * lastClientChanged signal. The status line sits between two spacer items whose heights refresh
 * swaps, so the line is raised when shown and the steps keep their normal gap when it is hidden.
 * Done runs the onDone callback, either from its button or from Return or Enter anywhere in the
 * window.
 */
#include "panel/welcome_view.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

#include "panel/client_setup.hpp"
#include "panel/setup_prompt.hpp"
#include "state/app_settings.hpp"
#include "state/host_status.hpp"
#include "widgets/panel_style.hpp"
#include "widgets/spinner.hpp"
#include "widgets/symbol.hpp"

namespace inkwarden {
namespace {

constexpr int kSidePadding = 44;
constexpr int kTopPadding = 36;
constexpr int kBottomPadding = 28;
constexpr int kIconSide = 96;
constexpr int kTitleSize = 26;
constexpr int kTitleTop = 8;
constexpr int kIntroSize = 13;
constexpr int kIntroTop = 4;
constexpr int kStepsTop = 30;
constexpr int kStepSpacing = 22;
// The fixed gap guarantees a floor between the steps and the notes, and the stretch added after it
// absorbs any extra height.
constexpr int kMinimumGap = 24;
constexpr int kNoteSize = 11;
constexpr int kNoteBottom = 14;
constexpr int kMenuBarSize = 12;
constexpr int kMenuBarSpacing = 6;
constexpr int kMenuBarBottom = 14;
constexpr int kDoneMaxWidth = 260;
constexpr int kDoneHeight = 32;

constexpr int kStepRowSpacing = 16;
// Symbols fill about four fifths of their box: a box of 27 gives a 22-high glyph, 25 a 20-high.
constexpr int kStepSymbolBox = 27;
// The symbol label is fixed to this width and centred, so every step's text starts at the same x
// whatever the glyph's width.
constexpr int kStepSymbolFrame = 36;
constexpr int kStepTextSpacing = 2;
constexpr int kStepTitleSize = 13;
constexpr int kStepDetailSize = 12;
constexpr int kStepAccessoryGap = 12;
constexpr int kCheckBox = 25;

// Equals kStepSymbolFrame plus kStepRowSpacing (36 + 16 = 52), so the spinner and status text
// start at the step titles' left edge.
constexpr int kStatusIndent = 52;
// Moves height from the spacer above the status line to the one below: 22 - 14 = 8 above and 22 +
// 14 = 36 below.
constexpr int kStatusRaise = 14;
constexpr int kStatusSize = 11;
constexpr int kStatusSpacing = 6;
constexpr int kSpinnerSide = 12;

const QColor kBlue(0x00, 0x7a, 0xff);
const QColor kPink(0xff, 0x2d, 0x55);
const QColor kOrange(0xff, 0x95, 0x00);
const QColor kGreen(0x34, 0xc7, 0x59);

QLabel* textLabel(const QString& text, int size, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text, parent);
    label->setFont(panel::font(size, weight));
    return label;
}

// Reads the palette from `parent`, so `parent` must not be null.
QLabel* secondaryLabel(const QString& text, int size, QWidget* parent) {
    auto* label = textLabel(text, size, parent);
    panel::setTextColor(label, panel::secondary(parent->palette()));
    return label;
}

QLabel* wrapping(QLabel* label, Qt::Alignment alignment) {
    label->setWordWrap(true);
    label->setAlignment(alignment);
    return label;
}

QLabel* symbolLabel(const char* name, const QColor& color, int box, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The pixmap is rendered at the parent's device pixel ratio so it stays sharp on high-density
    // screens.
    label->setPixmap(symbolPixmap(QString::fromLatin1(name), color, box, parent->devicePixelRatioF()));
    return label;
}

QPixmap iconPixmap(const QWidget* widget) {
    QIcon icon = applicationIcon();
    // Falls back to the window icon when applicationIcon() gives a null icon.
    if (icon.isNull()) icon = QGuiApplication::windowIcon();
    return icon.pixmap(QSize(kIconSide, kIconSide), widget->devicePixelRatioF());
}

}  // namespace

// The build calls create copyButton_, connectedMark_, status_, spinner_ and statusText_, all of
// which refresh() dereferences. The signal connection and the first refresh must therefore come
// last.
WelcomeView::WelcomeView(bool previewAsNew, std::function<void()> onDone, const HostStatus& host,
                         AppSettings& settings, bool inTray, QWidget* parent)
    : QWidget(parent), previewAsNew_(previewAsNew), onDone_(std::move(onDone)), host_(host), settings_(settings) {
    setObjectName("welcomeView");
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kSidePadding, kTopPadding, kSidePadding, kBottomPadding);
    layout->setSpacing(0);
    buildGreeting(layout);
    layout->addSpacing(kStepsTop);
    buildSteps(layout);
    layout->addSpacing(kMinimumGap);
    layout->addStretch(1);
    buildNotes(layout, inTray);
    buildDone(layout);

    // Only lastClientChanged triggers a refresh from the host. Changes to copied_ go through
    // copyPrompt instead.
    connect(&host_, &HostStatus::lastClientChanged, this, [this] { refresh(); });
    refresh();
}

void WelcomeView::buildGreeting(QVBoxLayout* layout) {
    auto* icon = new QLabel(this);
    icon->setObjectName("welcomeIcon");
    icon->setFixedSize(kIconSide, kIconSide);
    icon->setPixmap(iconPixmap(this));
    // Scaled contents fit a pixmap of any size into the fixed icon square.
    icon->setScaledContents(true);
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    layout->addSpacing(kTitleTop);
    layout->addWidget(textLabel(tr("Welcome to Inkwarden"), kTitleSize, this, QFont::Bold), 0, Qt::AlignHCenter);

    layout->addSpacing(kIntroTop);
    layout->addWidget(wrapping(secondaryLabel(tr("Let your AI agent ask you for a signature when a document needs one."),
                                              kIntroSize, this),
                               Qt::AlignHCenter));
}

void WelcomeView::buildSteps(QVBoxLayout* layout) {
    // Rows go into steps_ in this order: connect step, spacer, status line, spacer, try-it step,
    // fixed spacing, company step. The two spacers together replace kStepSpacing between the first
    // two steps.
    steps_ = new QVBoxLayout;
    steps_->setSpacing(0);
    layout->addLayout(steps_);
    steps_->addWidget(makeStep("cpu", kBlue, tr("Connect your AI"), tr("Paste the setup prompt into your AI agent."),
                               makeConnectAccessory()));

    // The status line sits 14 higher than its place between the steps, which keep their spacing.
    aboveStatus_ = new QSpacerItem(0, kStepSpacing - kStatusRaise, QSizePolicy::Minimum, QSizePolicy::Fixed);
    steps_->addItem(aboveStatus_);
    status_ = makeStatusLine();
    steps_->addWidget(status_);
    // These sizes assume the status line is shown; the refresh at the end of construction corrects
    // them.
    belowStatus_ = new QSpacerItem(0, kStepSpacing + kStatusRaise, QSizePolicy::Minimum, QSizePolicy::Fixed);
    steps_->addItem(belowStatus_);

    auto* tryIt = new QPushButton(tr("Try It"), this);
    tryIt->setObjectName("tryItButton");
    // Turning off autoDefault keeps Try It from taking Return, which belongs to Done.
    tryIt->setAutoDefault(false);
    connect(tryIt, &QPushButton::clicked, this, &WelcomeView::tryItRequested);
    steps_->addWidget(makeStep(
        "pencil.line", kPink, tr("Sign when it asks"),
        tr("A window opens, you draw your signature and confirm. Nothing is signed without you."), tryIt));
    steps_->addSpacing(kStepSpacing);
    steps_->addWidget(makeStep(
        "building.2", kOrange, tr("Sign for your company"),
        tr("Optional: add your name, role and company stamp under Company Signature in the menu."), nullptr));
}

// The copy button and the checkmark share one slot, and refresh shows exactly one of them.
QWidget* WelcomeView::makeConnectAccessory() {
    auto* accessory = new QWidget(this);
    auto* layout = new QHBoxLayout(accessory);
    layout->setContentsMargins(0, 0, 0, 0);
    copyButton_ = new QPushButton(accessory);
    copyButton_->setObjectName("copyPromptButton");
    copyButton_->setAutoDefault(false);
    connect(copyButton_, &QPushButton::clicked, this, [this] { copyPrompt(); });
    layout->addWidget(copyButton_);
    connectedMark_ = symbolLabel("checkmark.circle.fill", kGreen, kCheckBox, accessory);
    connectedMark_->setObjectName("connectedMark");
    layout->addWidget(connectedMark_);
    return accessory;
}

void WelcomeView::buildNotes(QVBoxLayout* layout, bool inTray) {
    layout->addWidget(
        wrapping(secondaryLabel(tr("A signature drawn here is a simple electronic signature. Some documents need a "
                                   "handwritten or qualified electronic signature instead; check what yours requires."),
                                kNoteSize, this),
                 Qt::AlignHCenter));
    layout->addSpacing(kNoteBottom);
    layout->addWidget(makeMenuBarLine(inTray), 0, Qt::AlignHCenter);
    layout->addSpacing(kMenuBarBottom);
}

void WelcomeView::buildDone(QVBoxLayout* layout) {
    auto* done = new QPushButton(tr("Done"), this);
    done->setObjectName("doneButton");
    done->setDefault(true);
    done->setFixedHeight(kDoneHeight);
    // The view's width is fixed, so the width on offer always exceeds the cap.
    done->setFixedWidth(kDoneMaxWidth);
    // The stylesheet takes the button's colour from the palette's accent, with a darker shade
    // while pressed.
    const QColor accent = panel::accent(palette());
    done->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                                       " font-size: 13px; padding: 0 12px; }"
                                       "QPushButton:pressed { background: %2; }")
                            .arg(accent.name(), accent.darker(120).name()));
    connect(done, &QPushButton::clicked, this, [this] {
        // onDone_ may be empty, and the click then does nothing.
        if (onDone_) onDone_();
    });
    layout->addWidget(done, 0, Qt::AlignHCenter);
    done->setFocus();
    // Return means Done wherever the focus is in the window, as with a window's default button.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Window-wide shortcuts for both Return keys click Done even when another widget has
        // focus. They are parented to the view, so they live as long as it does.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, done, &QPushButton::click);
    }
}

QWidget* WelcomeView::makeStep(const char* symbol, const QColor& color, const QString& title, const QString& detail,
                               QWidget* accessory) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kStepRowSpacing);
    auto* mark = symbolLabel(symbol, color, kStepSymbolBox, row);
    mark->setFixedWidth(kStepSymbolFrame);
    mark->setAlignment(Qt::AlignCenter);
    layout->addWidget(mark, 0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout;
    text->setSpacing(kStepTextSpacing);
    text->addWidget(textLabel(title, kStepTitleSize, row, QFont::DemiBold));
    text->addWidget(wrapping(secondaryLabel(detail, kStepDetailSize, row), Qt::AlignLeft));
    layout->addLayout(text, 1);
    if (accessory) {
        layout->addSpacing(kStepAccessoryGap);
        accessory->setParent(row);
        layout->addWidget(accessory, 0, Qt::AlignVCenter);
    }
    return row;
}

QWidget* WelcomeView::makeStatusLine() {
    // Starts with empty text; refresh sets the text and the spinner's visibility.
    auto* line = new QWidget(this);
    line->setObjectName("welcomeStatus");
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(kStatusIndent, 0, 0, 0);
    layout->setSpacing(kStatusSpacing);
    spinner_ = new Spinner(kSpinnerSide, line);
    spinner_->setObjectName("statusSpinner");
    layout->addWidget(spinner_, 0, Qt::AlignVCenter);
    statusText_ = secondaryLabel(QString(), kStatusSize, line);
    statusText_->setObjectName("statusText");
    layout->addWidget(statusText_, 1, Qt::AlignVCenter);
    return line;
}

QWidget* WelcomeView::makeMenuBarLine(bool inTray) {
    auto* line = new QWidget(this);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kMenuBarSpacing);
    const QColor ink = panel::secondary(palette());
    // Without a tray there is no icon to look for: the panel is a window, and a second start
    // brings it back once closed.
    const QString where = inTray ? tr("Inkwarden lives in your system tray.")
                                 : tr("Inkwarden lives in its panel window. Start Inkwarden again to bring it back.");
    // The symbol box is kMenuBarSize + 4, the same width that `room` subtracts below.
    layout->addWidget(symbolLabel(inTray ? "menubar" : "glyph", ink, kMenuBarSize + 4, line), 0, Qt::AlignVCenter);
    auto* text = secondaryLabel(where, kMenuBarSize, line);
    text->setObjectName("whereText");
    // The longer wording wraps within the column rather than widening the window, using all of it.
    const int room = kWidth - 2 * kSidePadding - kMenuBarSize - 4 - kMenuBarSpacing;
    text->setWordWrap(true);
    // The width is the text's own advance plus one pixel, capped at room = 520 - 88 - 12 - 4 - 6 =
    // 410. A short sentence stays on one line at its natural width, and a longer one wraps at 410.
    text->setFixedWidth(std::min(room, QFontMetrics(text->font()).horizontalAdvance(where) + 1));
    layout->addWidget(text, 0, Qt::AlignVCenter);
    return line;
}

// In preview mode this is false whatever the host reports.
bool WelcomeView::isConnected() const { return !previewAsNew_ && host_.lastClient().has_value(); }

void WelcomeView::copyPrompt() {
    // The clipboard is cleared before the new prompt text is set. copied_ never returns to false,
    // so the button keeps saying "Copied" for the life of the view.
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(setupPrompt(settings_)));
    copied_ = true;
    refresh();
}

void WelcomeView::refresh() {
    // There are three outcomes. Connected shows the checkmark and the client's name. Copied but
    // not connected shows the copy button, the spinner and the waiting text. Neither shows the
    // copy button and hides the status line.
    const bool connected = isConnected();
    connectedMark_->setVisible(connected);
    copyButton_->setVisible(!connected);
    copyButton_->setText(copied_ ? tr("Copied") : tr("Copy Prompt"));

    const bool waiting = !connected && copied_;
    status_->setVisible(connected || waiting);
    spinner_->setVisible(waiting);
    // lastClient() is dereferenced only when connected, and isConnected has already checked that
    // it has a value.
    if (connected) statusText_->setText(tr("Connected: %1").arg(QString::fromStdString(*host_.lastClient())));
    else statusText_->setText(tr("Waiting for your AI to connect…"));
    // Without a status line the steps keep their usual spacing.
    if (status_->isVisibleTo(this)) {
        // isVisibleTo(this) reads the flag set just above even while the view itself is not yet
        // shown. Shown gives 8 above and 36 below; hidden gives 22 and 0, and the hidden line
        // takes no space, so the gap is the usual 22.
        aboveStatus_->changeSize(0, kStepSpacing - kStatusRaise, QSizePolicy::Minimum, QSizePolicy::Fixed);
        belowStatus_->changeSize(0, kStepSpacing + kStatusRaise, QSizePolicy::Minimum, QSizePolicy::Fixed);
    } else {
        aboveStatus_->changeSize(0, kStepSpacing, QSizePolicy::Minimum, QSizePolicy::Fixed);
        belowStatus_->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    }
    // changeSize alone does not relayout, so invalidate makes the layout pick up the new spacer
    // sizes.
    steps_->invalidate();
}

}  // namespace inkwarden
