/*
 * Turns the host's status into the panel's header. Free functions map a HostState value to the
 * status line, the tooltip and the moved-port text, and StatusHeader applies them to its labels
 * and to a StatusDot. hostStateOf copies a HostStatus into a HostState snapshot. follow() connects
 * every change signal of HostStatus to one handler, which rebuilds the whole snapshot, so the
 * header is redrawn from fresh data on any change. The notice and moved-port lines start hidden
 * and show only while they have text.
 */
#include "panel/status_header.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "state/host_status.hpp"
#include "widgets/elided_label.hpp"
#include "widgets/panel_style.hpp"

namespace inkwarden {
namespace {

constexpr int kTitleSize = 13;
constexpr int kStatusSize = 11;
constexpr int kDotSide = 7;
constexpr int kSidePadding = 8;
constexpr int kVerticalPadding = 2;
constexpr int kDotGap = 6;
// kRunning paints the dot while servesCalls holds and kStopped paints it otherwise; a darker
// kStopped also colours the notice and moved-port lines.
const QColor kRunning(0x34, 0xc7, 0x59);
const QColor kStopped(0xff, 0x95, 0x00);

// The "StatusHeader" translation context lets the free functions below translate text without
// being QObject members.
QString tr(const char* text) { return QCoreApplication::translate("StatusHeader", text); }

}  // namespace

// Both conditions must hold, so a host that runs with untrusted settings still gets the kStopped
// dot.
bool servesCalls(const HostState& state) { return state.running && state.settingsTrusted; }

// The checks run in priority order. A stopped host reads "Not running" even with untrusted
// settings or a last client, and untrusted settings hide the client's name.
QString statusLine(const HostState& state) {
    if (!state.running) return tr("Not running");
    if (!state.settingsTrusted) return tr("Settings not trusted");
    if (state.lastClient) return tr("Connected: %1").arg(*state.lastClient);
    return tr("Ready for your AI");
}

QString statusTooltip(const HostState& state, long long port) {
    auto text = state.problem ? *state.problem : tr("Listening on 127.0.0.1:%1").arg(port);
    if (state.notice) return *state.notice + QLatin1Char('\n') + text;
    return text;
}

std::optional<QString> movedPortText(const HostState& state) {
    // Text comes only when the host runs and both ports are known and differ. Serving 5001 with
    // settings 5000 gives text; 5000 with 5000, or a missing settings port, gives none.
    if (!state.running || !state.servingPort || !state.httpSettingsPort || *state.servingPort == *state.httpSettingsPort)
        return std::nullopt;
    // %1 takes the serving port and %2 the settings port, in the order of the two arg calls.
    return tr("Inkwarden now listens on http://127.0.0.1:%1/mcp, not on port %2 as your AI apps' HTTP settings say. "
              "Copy the settings into each app set up over HTTP again (Manual Setup). Apps that start "
              "inkwarden --stdio need nothing.")
        .arg(*state.servingPort)
        .arg(*state.httpSettingsPort);
}

// The fixed square keeps layouts from stretching the dot, and paintEvent fills exactly this
// square.
StatusDot::StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(kDotSide, kDotSide); }

void StatusDot::setRunning(bool running) {
    // Skips the repaint when the state is unchanged, since setHostState calls this on every status
    // change.
    if (running_ == running) return;
    running_ = running;
    update();
}

QColor StatusDot::color() const { return running_ ? kRunning : kStopped; }

QSize StatusDot::sizeHint() const { return {kDotSide, kDotSide}; }

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color());
    // An antialiased ellipse with no pen, inscribed in the widget's rectangle, gives a filled
    // circle without an outline.
    painter.drawEllipse(QRectF(rect()));
}

// The first row holds the title, a stretch, the dot and the status, in that order. The stretch
// pushes the dot and the status to the right edge, and the extra lines go below that row.
StatusHeader::StatusHeader(QWidget* parent)
    : QWidget(parent),
      status_(new ElidedLabel(this)),
      dot_(new StatusDot(this)),
      notice_(new QLabel(this)),
      moved_(new QLabel(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSidePadding, kVerticalPadding, kSidePadding, kVerticalPadding);
    column->setSpacing(kVerticalPadding);
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kDotGap);
    column->addLayout(layout);
    auto* title = new QLabel(QStringLiteral("Inkwarden"), this);
    title->setObjectName("title");
    title->setFont(panel::font(kTitleSize, QFont::Bold));
    layout->addWidget(title, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(dot_, 0, Qt::AlignVCenter);
    status_->setObjectName("status");
    status_->setFont(panel::font(kStatusSize));
    status_->setWordWrap(false);
    // One line: a long client name ends in "…" at the panel's edge instead of widening it.
    panel::setTextColor(status_, panel::secondary(palette()));
    layout->addWidget(status_, 0, Qt::AlignVCenter);
    dot_->setObjectName("dot");

    // Lines under the status: news the user must not have to hover for.
    auto addLine = [column](QLabel* line, const char* name) {
        line->setObjectName(name);
        line->setFont(panel::font(kStatusSize));
        line->setWordWrap(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Both extra lines start hidden until setHostState gives them text.
        panel::setTextColor(line, kStopped.darker(130));
        line->hide();
        column->addWidget(line);
    };
    addLine(notice_, "notice");  // settings kept aside
    // Clients set up over HTTP would send the token to whatever holds the old port.
    addLine(moved_, "movedPort");
}

// Every call rewrites all parts from `state`, so the order in which signals arrive doesn't matter.
// A line that goes away is also cleared, so a hidden label keeps no old text.
void StatusHeader::setHostState(const HostState& state, long long port) {
    dot_->setRunning(servesCalls(state));
    status_->setText(statusLine(state));
    setToolTip(statusTooltip(state, port));
    notice_->setText(state.notice.value_or(QString()));
    notice_->setVisible(state.notice.has_value());
    const auto moved = movedPortText(state);
    moved_->setText(moved.value_or(QString()));
    moved_->setVisible(moved.has_value());
}

}  // namespace inkwarden

namespace inkwarden {

QString StatusHeader::statusText() const { return status_->text(); }

HostState hostStateOf(const HostStatus& status) {
    auto text = [](const std::optional<std::string>& value) -> std::optional<QString> {
        if (!value) return std::nullopt;
        return QString::fromStdString(*value);
    };
    // The braced list must follow HostState's field order: running, problem, lastClient, notice,
    // settingsTrusted, servingPort, httpSettingsPort.
    return {status.running(),         text(status.problem()),     text(status.lastClient()), text(status.notice()),
            status.settingsTrusted(), status.servingPort(),       status.httpSettingsPort()};
}

void StatusHeader::follow(const HostStatus& status, std::function<long long()> port) {
    // `status` is captured by reference and `port` by value. `port()` is read again on each
    // update, so a changed port shows at the next signal.
    auto update = [this, &status, port = std::move(port)] { setHostState(hostStateOf(status), port()); };
    for (auto signal : {&HostStatus::runningChanged, &HostStatus::problemChanged, &HostStatus::lastClientChanged,
                        &HostStatus::noticeChanged, &HostStatus::settingsTrustedChanged, &HostStatus::portsChanged}) {
        // With `this` as the context, the connections end when the header is destroyed.
        connect(&status, signal, this, update);
    }
    // The immediate call shows the current state before any signal fires.
    update();
}

}  // namespace inkwarden
