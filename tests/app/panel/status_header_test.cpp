/*
 * Tests StatusHeader, which turns a HostState and a configured port into a status line, a colored
 * dot, a tooltip, a notice label and a warning about a moved port. Each table case is set on the
 * same header, so every call must rewrite each field instead of leaving the previous case's value
 * behind. hostState fills only the running flag, problem, last client, notice and trust; the
 * serving and copied ports stay unset unless a test assigns them.
 */
#include "panel/status_header.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <gtest/gtest.h>

#include <optional>

#include "widgets/elided_label.hpp"

namespace {

using inkwarden::HostState;
using inkwarden::StatusDot;
using inkwarden::StatusHeader;

/// A state with the ports left unknown, as most rows want it.
HostState hostState(bool running, std::optional<QString> problem, std::optional<QString> lastClient,
                    std::optional<QString> notice, bool settingsTrusted = true) {
    HostState state;
    state.running = running;
    state.problem = std::move(problem);
    state.lastClient = std::move(lastClient);
    state.notice = std::move(notice);
    state.settingsTrusted = settingsTrusted;
    return state;
}

TEST(StatusHeaderTest, ShowsTheHostStateAsTextDotAndTooltip) {
    struct Case {
        const char* name;
        HostState state;
        int port;
        const char* line;
        bool green;
        const char* tooltip;
    };
    // A problem replaces the listening line in the tooltip, and a notice goes before it on its own
    // line. A port such as 65535 is printed without digit grouping. Untrusted settings override a
    // connected client in both the line and the dot.
    const Case cases[] = {
        {"Ready", hostState(true, std::nullopt, std::nullopt, std::nullopt), 47292, "Ready for your AI", true, "Listening on 127.0.0.1:47292"},
        {"Connected", hostState(true, std::nullopt, QStringLiteral("Claude Code"), std::nullopt), 8080, "Connected: Claude Code", true,
         "Listening on 127.0.0.1:8080"},
        {"Failed", hostState(false, QStringLiteral("Port 47292: Address already in use"), std::nullopt, std::nullopt), 47292, "Not running",
         false, "Port 47292: Address already in use"},
        {"StoppedAfterAClient", hostState(false, std::nullopt, QStringLiteral("Cursor"), std::nullopt), 47292, "Not running", false,
         "Listening on 127.0.0.1:47292"},
        {"SettingsKeptAside",
         hostState(true, std::nullopt, std::nullopt, QStringLiteral("Your settings were damaged.")),
         47292, "Ready for your AI", true, "Your settings were damaged.\nListening on 127.0.0.1:47292"},
        {"LargePortHasNoGrouping", hostState(true, std::nullopt, std::nullopt, std::nullopt), 65535, "Ready for your AI", true,
         "Listening on 127.0.0.1:65535"},
        // Every call is refused while the settings can't be trusted: no green "Connected" then.
        {"SettingsUntrusted",
         hostState(true, std::nullopt, QStringLiteral("Codex"), QStringLiteral("The settings can't be trusted: ..."), false),
         47292, "Settings not trusted", false, "The settings can't be trusted: ...\nListening on 127.0.0.1:47292"},
    };
    StatusHeader header;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        header.setHostState(c.state, c.port);
        EXPECT_EQ(header.findChild<QLabel*>("status")->text().toStdString(), c.line);
        EXPECT_EQ(header.toolTip().toStdString(), c.tooltip);
        const auto* dot = header.findChild<StatusDot*>("dot");
        EXPECT_EQ(dot->isRunning(), c.green);
        // The dot counts as green when its green channel exceeds its red one.
        EXPECT_EQ(dot->color().green() > dot->color().red(), c.green);
        // A notice is shown in full under the row, not only on hovering.
        const auto* notice = header.findChild<QLabel*>("notice");
        EXPECT_EQ(notice->isVisibleTo(&header), c.state.notice.has_value());
        EXPECT_EQ(notice->text(), c.state.notice.value_or(QString()));
    }
}

TEST(StatusHeaderTest, SaysWhenTheHostServesOnAnotherPortThanTheHTTPSettingsWereCopiedWith) {
    struct Case {
        const char* name;
        bool running;
        std::optional<long long> serving;
        std::optional<long long> copied;
        bool said;
    };
    // The warning shows only when the host is running and both ports are known and different.
    const Case cases[] = {
        {"moved", true, 40123, 47292, true},
        {"the same port", true, 47292, 47292, false},
        {"never copied", true, 40123, std::nullopt, false},
        {"not running", false, 40123, 47292, false},
    };
    StatusHeader header;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = hostState(c.running, std::nullopt, std::nullopt, std::nullopt);
        state.servingPort = c.serving;
        state.httpSettingsPort = c.copied;
        // The configured port is 47292 in every case; the warning names the serving port, 40123.
        header.setHostState(state, 47292);
        const auto* moved = header.findChild<QLabel*>("movedPort");
        EXPECT_EQ(moved->isVisibleTo(&header), c.said);
        if (!c.said) continue;
        EXPECT_EQ(moved->text().toStdString(),
                  "Inkwarden now listens on http://127.0.0.1:40123/mcp, not on port 47292 as your AI apps' HTTP settings "
                  "say. Copy the settings into each app set up over HTTP again (Manual Setup). Apps that start "
                  "inkwarden --stdio need nothing.");
        // A moved port only adds the warning, and the status line still reads as ready.
        EXPECT_EQ(header.statusText(), "Ready for your AI") << "the host itself serves";
    }
}

TEST(StatusHeaderTest, ALongClientNameStaysOnOneLineInsideThePanel) {
    StatusHeader header;
    // An 80-character client name is far wider than the 308-pixel header.
    header.setHostState(hostState(true, std::nullopt, QString(80, QChar('x')), std::nullopt), 47292);
    header.resize(308, header.sizeHint().height());
    header.show();
    QCoreApplication::processEvents();
    const auto* status = header.findChild<QLabel*>("status");
    // The status label's right edge stays at least 8 pixels inside the header.
    EXPECT_LE(status->geometry().right(), 308 - 8);
    // The header stays under two text lines high, so the name does not wrap.
    EXPECT_LT(header.height(), 2 * status->fontMetrics().height() + 4);
    // The title keeps at least its preferred width, so only the status line gets cut.
    EXPECT_GE(header.findChild<QLabel*>("title")->width(), header.findChild<QLabel*>("title")->sizeHint().width());

    // Cut with an ellipsis at a whole glyph, never in the middle of one; the text itself stays whole.
    auto* elided = dynamic_cast<const inkwarden::ElidedLabel*>(status);
    ASSERT_NE(elided, nullptr);
    const QString shown = elided->shownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // The text that is shown, ellipsis included, fits within the label's content width.
    EXPECT_LE(status->fontMetrics().horizontalAdvance(shown), status->contentsRect().width());
    // statusText still returns the full name, and only the drawn text is cut.
    EXPECT_EQ(header.statusText(), "Connected: " + QString(80, QChar('x')));
}

}  // namespace
