/*
 * Tests the panel's connection section: whether it starts open or folded, what its copy rows put
 * on the clipboard, which client choices reach the settings file, and the token reset that asks
 * first. The fixture builds real settings in a temporary folder and a SettingsWrites writer that
 * stores through the main thread. It then shows and activates a section whose restart callback
 * only counts calls. Helpers find named children, click only once every SpringFold animation has
 * stopped, and pick a client by setting the combo index and emitting activated. A derived fixture
 * waits a minute for the settings lock, so a held lock keeps the panel's writes pending until it
 * is released.
 */
#include "panel/connection_section.hpp"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

#include "widgets/spring_fold.hpp"

#include "panel/panel_settings.hpp"
#include "platform/qt_main_thread.hpp"
#include "state/settings_writes.hpp"
#include "panel/setup_prompt.hpp"
#include "signature/company_stamp.hpp"
#include "signature/signature_store.hpp"
#include "state/app_settings.hpp"
#include "support/held_settings_lock.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_settings.hpp"
#include "widgets/menu_row.hpp"

namespace {

using inkwarden::AppSettings;
using inkwarden::ClientSetup;
using inkwarden::ConnectionSection;
using inkwarden::MenuRow;
using inkwarden::PanelSettings;
using testing_support::TemporaryFolder;

class ConnectionSectionTest : public testing::Test {
protected:
    /// With writes that wait `lockWait` for the settings' lock.
    explicit ConnectionSectionTest(std::chrono::milliseconds lockWait = std::chrono::seconds(1))
        : own(home.path(), lockWait) {}

    // Declared before `own` because members are built in declaration order and `own` is made from
    // this folder's path.
    TemporaryFolder home;
    testing_support::OwnSettings own;
    AppSettings& settings = own.settings;
    inkwarden::QtMainThread mainThread;
    inkwarden::HostStatus status;
    // Built after mainThread, status and settings, which are declared above it and so already
    // exist when it takes them.
    inkwarden::SettingsWrites writes{mainThread, status, settings};
    // Counts calls of the restart callback given in makeSection; tests compare it with 0 or 1 to
    // tell whether a new token reached the host.
    int restarts = 0;

    /// Waits, as long as a busy disk takes, until every write the panel asked for has ended.
    bool writesEnded() {
        // qWaitFor processes events between checks and gives up after 20 seconds; callers assert
        // on the result, so a write still pending then fails the test.
        return QTest::qWaitFor([&] { return !writes.busy(); }, 20000);
    }

    std::unique_ptr<ConnectionSection> makeSection() {
        // The section writes its choices through the fixture's writer and reports a served new
        // token through the counting lambda.
        auto section = std::make_unique<ConnectionSection>(writes, [this] { ++restarts; });
        // A fixed size gives the rows real geometry, so clicks at (4, 4) land inside them.
        section->resize(308, 400);
        section->show();
        // Shortcuts act in the active window; offscreen, nothing activates a window by itself.
        section->activateWindow();
        // Checked with EXPECT rather than ASSERT because this helper returns a value, and ASSERT
        // can only be used in functions that return void.
        EXPECT_TRUE(QTest::qWaitForWindowActive(section.get()));
        return section;
    }

    template <class T>
    static T* child(QWidget& parent, const char* name) {
        // findChild searches all descendants by object name; a missing child fails the test, names
        // the child, and returns nullptr.
        auto* found = parent.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Lets a part that opens finish its spring and the layout place what was just shown, as
    // they would before a user's click.
    static void click(QWidget* widget) {
        // Collects the folds in the whole window at call time, so a fold opened by an earlier
        // click is waited for too.
        const auto folds = widget->window()->findChildren<inkwarden::SpringFold*>();
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return std::none_of(folds.begin(), folds.end(), [](auto* fold) { return fold->running(); });
        }));
        // Once the animations stop, this lets pending layout run, so a row that has just been
        // shown has its final geometry before the click.
        QCoreApplication::processEvents();
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(4, 4));
    }

    static void pick(ConnectionSection& section, ClientSetup client) {
        auto* picker = child<QComboBox>(section, "clientPicker");
        // Relies on the combo items following ClientSetup's kinds in order, so the kind's integer
        // value is its index.
        picker->setCurrentIndex(static_cast<int>(client.kind()));
        // setCurrentIndex does not send activated, which Qt emits only on user interaction;
        // emitting it runs the section's handler as a user's pick would.
        Q_EMIT picker->activated(picker->currentIndex());
    }

    static QString clipboard() { return QGuiApplication::clipboard()->text(); }
};

TEST_F(ConnectionSectionTest, OpensUntilAClientConnectsUnlessTheUserChose) {
    struct Case {
        const char* stored;
        bool hasConnectedClient;
        bool expanded;
    };
    // An empty stored value follows the connection flag. Only exactly "open" or "closed" overrides
    // it. "Open" and unknown text give folded even for a client that never connected, which an
    // empty value would have opened.
    const Case cases[] = {
        {"", false, true}, {"", true, false},     {"open", true, true},
        {"closed", false, false}, {"Open", false, false}, {"garbage", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + (c.hasConnectedClient ? " connected" : " never connected"));
        EXPECT_EQ(inkwarden::connectExpanded(c.stored, c.hasConnectedClient), c.expanded);
    }

    // Fresh settings hold no stored choice and no connected client, so the section must start
    // open.
    auto section = makeSection();
    auto* content = child<MenuRow>(*section, "copyPromptRow");
    EXPECT_TRUE(content->isVisible()) << "a fresh installation shows the section open";
    // Stored as the host stores it: from the main thread, through the panel's writer.
    writes.store(AppSettings::kHasConnectedClient, true);
    section->refresh();
    // It folds inside the panel's spring animation.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !content->isVisible(); })) << "it closes once a client has connected";
    // Each header click flips the section and stores the user's choice: first "open", then
    // "closed".
    click(child<QWidget>(*section, "connectHeader"));
    EXPECT_EQ(PanelSettings::connectSection(settings), "open");
    EXPECT_TRUE(content->isVisible());
    click(child<QWidget>(*section, "connectHeader"));
    EXPECT_EQ(PanelSettings::connectSection(settings), "closed");
    // With "closed" stored, clearing the connected flag would reopen a section that has no stored
    // choice, but this one stays folded.
    writes.store(AppSettings::kHasConnectedClient, false);
    section->refresh();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !content->isVisible(); })) << "a section the user closed stays closed";
}

TEST_F(ConnectionSectionTest, CopyRowsFillTheClipboardAndOneRowAtATimeSaysCopied) {
    auto section = makeSection();
    auto* prompt = child<MenuRow>(*section, "copyPromptRow");
    auto* settings = child<MenuRow>(*section, "copySettingsRow");
    // The copy-settings row is only shown once Manual Setup has been opened, which is why the test
    // opens it before checking visibility.
    click(child<MenuRow>(*section, "manualSetupRow"));
    ASSERT_TRUE(settings->isVisible());

    click(prompt);
    // The prompt is built from the executable path, the settings' endpoint, the watch folder's
    // inbox and the signature folder, in that order.
    EXPECT_EQ(clipboard().toStdString(),
              inkwarden::setupPrompt(inkwarden::applicationExecutablePath(), this->settings.endpoint(),
                                       inkwarden::CompanyStamp::inbox(own.watch).string(),
                                       inkwarden::SignatureStore::folder().string()));
    // Only the row just clicked shows "Copied" and the checkmark icon.
    EXPECT_EQ(prompt->title(), "Copied");
    EXPECT_EQ(prompt->iconName(), "checkmark");
    EXPECT_EQ(settings->title(), "Copy Settings");

    // The first pick is the default client, so its snippet is what this row copies.
    click(settings);
    EXPECT_EQ(clipboard().toStdString(),
              ClientSetup(ClientSetup::claudeCode)
                  .snippet(inkwarden::applicationExecutablePath(), this->settings.endpoint(), [] { return ""; }));
    // Copying another row moves the mark, and the prompt row gets back its plain title and icon.
    EXPECT_EQ(settings->title(), "Copied");
    EXPECT_EQ(prompt->title(), "Copy Setup Prompt");
    EXPECT_EQ(prompt->iconName(), "doc.on.doc");

    // Marks the prompt row again, so the pick below can be seen to clear it.
    click(prompt);
    pick(*section, ClientSetup::cursor);
    EXPECT_EQ(prompt->title(), "Copy Setup Prompt") << "picking a client clears the mark";
    EXPECT_EQ(settings->title(), "Copy Settings");
    EXPECT_EQ(PanelSettings::connectClient(this->settings), ClientSetup::cursor);
    EXPECT_EQ(child<QLabel>(*section, "clientHint")->text(), ClientSetup(ClientSetup::cursor).hint(own.watch));
}

// So that the panel can say when the application serves on another port than these settings say.
TEST_F(ConnectionSectionTest, CopyingAnHTTPClientsSettingsRemembersTheirPort) {
    // Writes port 40123 straight into the file before the section exists, so the section reads it
    // from the start.
    settings.file().update([](boost::json::object& settings) { settings["port"] = 40123; });
    auto section = makeSection();
    click(child<MenuRow>(*section, "manualSetupRow"));
    // Two clients that start the command and one over HTTP; only the last should leave a stored
    // port.
    for (auto client : {ClientSetup::claudeCode, ClientSetup::otherCommand, ClientSetup::otherHTTP}) {
        SCOPED_TRACE(ClientSetup(client).rawValue());
        pick(*section, client);
        click(child<MenuRow>(*section, "copySettingsRow"));
        // The port is stored through the writer and may not have reached the file yet, so the test
        // waits before reading it back.
        ASSERT_TRUE(writesEnded());
        const auto stored = settings.file().read();
        // if_contains returns nullptr when the key is absent, which is the expected result for the
        // command-based clients.
        const auto* copied = stored.if_contains(AppSettings::kHTTPSettingsPort);
        if (client == ClientSetup::otherHTTP) {
            ASSERT_TRUE(copied);
            EXPECT_EQ(*copied, 40123);
        } else {
            EXPECT_FALSE(copied) << "a client over --stdio follows the port by itself";
        }
    }
}

TEST_F(ConnectionSectionTest, TokenResetIsOfferedForHTTPAndAsksFirst) {
    auto section = makeSection();
    click(child<MenuRow>(*section, "manualSetupRow"));
    auto* resetRow = child<MenuRow>(*section, "resetTokenRow");
    auto* confirmation = child<QWidget>(*section, "resetConfirmation");
    // The reset row is shown for otherHTTP only; every other kind hides it.
    for (auto client : ClientSetup::allCases()) {
        pick(*section, client);
        EXPECT_EQ(resetRow->isVisible(), client == ClientSetup::otherHTTP) << client.rawValue();
    }
    pick(*section, ClientSetup::otherHTTP);
    // Once the choices are stored: making the first token takes the settings' lock here, which
    // the panel's writes hold while a busy disk syncs them.
    ASSERT_TRUE(writesEnded());
    // Baseline token; each key press below must leave it unchanged.
    const auto token = settings.token();

    click(resetRow);
    EXPECT_TRUE(confirmation->isVisible());
    EXPECT_FALSE(resetRow->isVisible());
    auto* cancel = child<QPushButton>(*section, "cancelResetButton");
    auto* reset = child<QPushButton>(*section, "confirmResetButton");
    // Escape is bound to Cancel. Confirm has no shortcut, so no key press can reset the token.
    EXPECT_EQ(cancel->shortcut(), QKeySequence(Qt::Key_Escape));
    EXPECT_TRUE(reset->shortcut().isEmpty());
    // A shortcut presses its button briefly, as a click would look. Return, like Escape, keeps
    // the token: resetting takes a click.
    for (auto key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        // Reopens the confirmation when the previous key has closed it, so each key starts from
        // the same state.
        if (!confirmation->isVisible()) click(resetRow);
        ASSERT_TRUE(confirmation->isVisible());
        QTest::keyClick(section.get(), key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !confirmation->isVisible(); })) << "the key cancels: " << key;
        EXPECT_EQ(settings.token(), token);
        EXPECT_EQ(restarts, 0);
    }

    // Copies first so the row carries the "Copied" mark that a reset must clear.
    click(child<MenuRow>(*section, "copySettingsRow"));
    click(resetRow);
    click(reset);
    // Storing the new token may wait for the lock and a disk sync, hence the 20-second limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !confirmation->isVisible(); }, 20000)) << "once the new token is stored";
    const auto newToken = settings.token();
    EXPECT_NE(newToken, token) << "a click resets";
    // The new token is 48 characters long.
    EXPECT_EQ(newToken.size(), 48u);
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(confirmation->isVisible());
    EXPECT_TRUE(child<QWidget>(*section, "tokenNotice")->isVisible());
    EXPECT_EQ(child<MenuRow>(*section, "copySettingsRow")->title(), "Copy Settings") << "the mark is cleared";

    click(child<MenuRow>(*section, "copySettingsRow"));
    // The copied HTTP settings end with a Bearer header carrying the new token, not the old one.
    EXPECT_TRUE(clipboard().endsWith(QString::fromStdString("Bearer " + newToken)));
}

// Another program holding the settings' lock (for a second each time, or a hostile one for ever)
// never holds up the panel: a choice shows at once and is stored once the lock is free, and a
// new token is served only once it is stored.
/// Only the release ends a write's wait for the lock.
struct LockedConnectionSectionTest : ConnectionSectionTest {
    // One minute is longer than any wait in these tests, so a held lock cannot time out during
    // them and only its release lets the writes go ahead.
    LockedConnectionSectionTest() : ConnectionSectionTest(std::chrono::seconds(60)) {}
};

TEST_F(LockedConnectionSectionTest, ChoicesMadeWhileTheSettingsAreLockedShowAtOnceAndAreStoredAfter) {
    // Read before the lock is taken, because reading the token may itself need the lock.
    const auto token = settings.token();
    auto section = makeSection();
    click(child<MenuRow>(*section, "manualSetupRow"));
    auto* content = child<MenuRow>(*section, "copyPromptRow");
    // Holds the lock until release() below, so every write requested meanwhile stays queued.
    testing_support::HeldSettingsLock lock(settings);

    // The fold and the pick change the widgets at once, even though neither can be stored yet.
    click(child<QWidget>(*section, "connectHeader"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !content->isVisible(); })) << "the section folds meanwhile";
    pick(*section, ClientSetup::otherHTTP);
    EXPECT_EQ(child<QLabel>(*section, "clientHint")->text(), ClientSetup(ClientSetup::otherHTTP).hint(own.watch));
    click(child<QWidget>(*section, "connectHeader"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return content->isVisible(); }));
    click(child<MenuRow>(*section, "resetTokenRow"));
    click(child<QPushButton>(*section, "confirmResetButton"));
    // One pass of events is not enough for the reset to finish: its new token cannot be stored
    // while the lock is held.
    QCoreApplication::processEvents();
    EXPECT_EQ(restarts, 0) << "the host keeps the stored token";
    EXPECT_FALSE(child<QWidget>(*section, "tokenNotice")->isVisible());
    // The file still lacks both keys, so neither choice has been written yet.
    const auto stored = settings.file().read();
    EXPECT_FALSE(stored.contains("connectSection"));
    EXPECT_FALSE(stored.contains("connectClient"));

    // Releasing lets the queued writes and the token reset go ahead.
    lock.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return restarts == 1; }, 20000));
    EXPECT_NE(settings.token(), token);
    EXPECT_TRUE(child<QWidget>(*section, "tokenNotice")->isVisible());
    EXPECT_TRUE(writesEnded());
    // The header was clicked twice while locked, so "open" (the later choice) must win over the
    // earlier "closed".
    EXPECT_EQ(PanelSettings::connectSection(settings), "open") << "the later choice is the one kept";
    EXPECT_EQ(settings.file().read().at("connectSection"), "open");
    EXPECT_EQ(PanelSettings::connectClient(settings), ClientSetup::otherHTTP);
    // A write that merely waited for the lock leaves no notice in the host status.
    EXPECT_FALSE(status.notice());
}

}  // namespace
