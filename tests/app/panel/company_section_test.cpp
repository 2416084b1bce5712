/*
 * Exercises CompanySection, the panel part that holds the company text and the company stamp
 * image, through its real widgets found by object name. The fixture builds settings in a sandboxed
 * folder and a SettingsWrites that saves them. Its sections get a chooser that returns the
 * fixture's `chosen` and a note callback that collects lines in `notes`. Stamp imports run off the
 * main thread, so tests wait until isImporting turns false before checking. Saved text is awaited
 * by rereading the settings file.
 */
#include "panel/company_section.hpp"

#include "platform/file_access.hpp"
#include "platform/qt_main_thread.hpp"
#include "signature/company_stamp.hpp"
#include "state/app_settings.hpp"
#include "state/host_status.hpp"
#include "state/settings_store.hpp"
#include "state/settings_writes.hpp"
#include "support/qt_application.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_settings.hpp"

#include <QBuffer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace inkwarden {
namespace {

// Encodes a solid image of the given size in the given Qt format, so tests get real file bytes
// without fixtures. Only the size and format matter to the checks.
std::string imageBytes(int width, int height, const char* format = "PNG") {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

std::string pngBytes(int width, int height) {
    return imageBytes(width, height);
}

// Reads companyText from the settings file itself rather than through AppSettings, so a test can
// wait for the write to reach disk. "(none)" stands for a missing or non-string member.
std::string rawCompanyText(const AppSettings& settings) {
    auto object = settings.file().read();
    const auto* value = object.if_contains("companyText");
    return value && value->is_string() ? std::string(value->get_string()) : std::string("(none)");
}

struct CompanySectionTest : ::testing::Test {
    CompanySectionTest() { testing_support::qtApplication(); }

    // Every section made here shares the fixture's store and settings, so a second section sees
    // state the first one saved. The chooser ignores its parent and returns `chosen` as it is when
    // called.
    std::unique_ptr<CompanySection> makeSection() {
        auto section = std::make_unique<CompanySection>(
            writes, store, [this](QWidget*) { return chosen; }, [this](std::string_view line) { notes.emplace_back(line); });
        section->show();
        return section;
    }

    /// Chooses `chosen` and waits until the image is stored or its problem shown.
    static void choose(CompanySection* section) {
        section->chooseStamp();
        // qWaitFor processes events while it polls, for up to 30000 milliseconds.
        EXPECT_TRUE(QTest::qWaitFor([section] { return !section->isImporting(); }, 30000));
    }

    static bool shown(QWidget* section, const char* name) {
        auto* widget = section->findChild<QWidget*>(name);
        // Tests isHidden rather than isVisible, so a widget counts as shown by its own flag even
        // inside a folded parent.
        return widget && !widget->isHidden();
    }

    static QString chooseTitle(QWidget* section) {
        return section->findChild<QPushButton*>("chooseStampButton")->text();
    }

    // Members are built in declaration order and each uses the ones above it: folders, then
    // settings, then store and writes.
    testing_support::AppFoldersSandbox folders;
    testing_support::OwnSettings own{folders.path() / "config"};
    AppSettings& settings = own.settings;
    SettingsStore store{settings};
    QtMainThread mainThread;
    HostStatus status;
    SettingsWrites writes{mainThread, status, settings};
    std::optional<QString> chosen;
    std::vector<std::string> notes;
};

TEST_F(CompanySectionTest, StartsFoldedAndRemembersTheUserChoice) {
    auto section = makeSection();
    EXPECT_FALSE(shown(section.get(), "companyContent"));
    QTest::mouseClick(section->findChild<QWidget*>("companyHeader"), Qt::LeftButton);
    EXPECT_TRUE(shown(section.get(), "companyContent"));
    // A second, fresh section opens expanded, so the expanded choice is stored in settings, not
    // only in the first widget.
    EXPECT_TRUE(makeSection()->isExpanded());
}

TEST_F(CompanySectionTest, StoresEveryKeystrokeAsTyped) {
    auto section = makeSection();
    auto* editor = section->findChild<QPlainTextEdit*>("companyTextEditor");
    QTest::keyClicks(editor, "  Jane");
    // The leading spaces reach the file exactly as typed.
    EXPECT_TRUE(QTest::qWaitFor([this] { return rawCompanyText(settings) == "  Jane"; }, 20000)) << rawCompanyText(settings);
    for (int line = 0; line < 7; ++line) {
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, "x");
    }
    // Kept whole here; only the first six lines reach a signature.
    EXPECT_EQ(settings.companyText(), "Jane\nx\nx\nx\nx\nx") << "read as typed before it is written";
    EXPECT_TRUE(QTest::qWaitFor([this] { return rawCompanyText(settings) == "  Jane\nx\nx\nx\nx\nx\nx\nx"; }, 20000))
        << rawCompanyText(settings);
    // Waits for the writes to finish, so no typed save is still pending when the outside change
    // arrives.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !writes.busy(); }, 20000));

    // A change made elsewhere (a tool) shows in the open editor.
    settings.setCompanyText("ACME Ltd");
    // One pass of the event loop is enough for the outside change to reach the editor.
    QCoreApplication::processEvents();
    EXPECT_EQ(editor->toPlainText(), "ACME Ltd");
}

TEST_F(CompanySectionTest, StampRowFollowsEveryStampChange) {
    auto section = makeSection();
    EXPECT_FALSE(shown(section.get(), "companyStampPreview"));
    EXPECT_FALSE(shown(section.get(), "removeStampButton"));
    EXPECT_EQ(chooseTitle(section.get()), "Choose Company Stamp…");

    // Set by a tool while the panel is up.
    CompanyStamp::save(own.watch, CompanyStamp::normalized(pngBytes(60, 30)));
    EXPECT_TRUE(shown(section.get(), "companyStampPreview"));
    EXPECT_TRUE(shown(section.get(), "removeStampButton"));
    EXPECT_EQ(chooseTitle(section.get()), "Replace Stamp…");
    ASSERT_TRUE(section->stamp());
    EXPECT_EQ(section->stamp()->size(), QSize(60, 30));

    QTest::mouseClick(section->findChild<QPushButton*>("removeStampButton"), Qt::LeftButton);
    EXPECT_FALSE(section->stamp());
    EXPECT_FALSE(shown(section.get(), "companyStampPreview"));
    EXPECT_EQ(chooseTitle(section.get()), "Choose Company Stamp…");
    // Removing in the panel records one note, while the direct save above recorded none.
    EXPECT_EQ(notes, std::vector<std::string>{"Company stamp removed in the panel"});
}

TEST_F(CompanySectionTest, TheStampButtonsWorkFromTheKeyboardAndShowTheFocus) {
    auto section = makeSection();
    CompanyStamp::save(own.watch, CompanyStamp::normalized(pngBytes(60, 30)));
    auto* remove = section->findChild<QPushButton*>("removeStampButton");
    ASSERT_TRUE(shown(section.get(), "removeStampButton"));
    section->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(section.get()));
    // Grabs the button before focusing it, so the two images can be compared: the focus must
    // change the pixels.
    const QImage unfocused = remove->grab().toImage();
    remove->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(remove->hasFocus());
    EXPECT_NE(remove->grab().toImage(), unfocused) << "the focus leaves no mark";
    QTest::keyClick(remove, Qt::Key_Return);
    EXPECT_FALSE(section->stamp());

    // Space as well, on the button that chooses a stamp: cancelled here, so nothing changes.
    auto* choose = section->findChild<QPushButton*>("chooseStampButton");
    choose->setFocus(Qt::TabFocusReason);
    int asked = 0;
    // Counts clicks rather than chooser results. Space and Return each count as one click, and
    // with `chosen` empty both choices cancel.
    QObject::connect(choose, &QPushButton::clicked, [&] { ++asked; });
    QTest::keyClick(choose, Qt::Key_Space);
    QTest::keyClick(choose, Qt::Key_Return);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !section->isImporting(); }, 30000));
}

TEST_F(CompanySectionTest, ChoosingShowsProblemsUntilAnImportSucceeds) {
    auto section = makeSection();
    const auto notImage = folders.path() / "notes.txt";
    std::ofstream(notImage) << "hello";
    const auto image = folders.path() / "stamp.png";
    std::ofstream(image, std::ios::binary) << pngBytes(40, 20);

    // Three failing choices in a row: a cancel leaves no problem, while an unreadable file and a
    // missing file each set one.
    chosen = std::nullopt;  // cancelled
    choose(section.get());
    EXPECT_FALSE(section->stampProblem());

    chosen = QString::fromStdString(notImage.string());
    choose(section.get());
    EXPECT_EQ(section->stampProblem(), "That file isn't an image Inkwarden can read. Use a PNG or JPEG.");
    EXPECT_TRUE(shown(section.get(), "stampProblem"));
    EXPECT_FALSE(section->stamp());

    chosen = QString::fromStdString((folders.path() / "missing.png").string());
    choose(section.get());
    ASSERT_TRUE(section->stampProblem());
    EXPECT_FALSE(section->stampProblem()->isEmpty());

    section->removeStamp();  // leaves the problem as it is
    EXPECT_TRUE(section->stampProblem());

    chosen = QString::fromStdString(image.string());
    // Calls chooseStamp directly instead of through choose, so the importing state can be seen
    // before it ends.
    section->chooseStamp();
    // Made a stamp off the main thread: the panel answers meanwhile, and a second choice waits.
    EXPECT_TRUE(section->isImporting());
    EXPECT_FALSE(section->findChild<QPushButton*>("chooseStampButton")->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !section->isImporting(); }, 30000));
    EXPECT_TRUE(section->findChild<QPushButton*>("chooseStampButton")->isEnabled());
    EXPECT_FALSE(section->stampProblem());
    EXPECT_FALSE(shown(section.get(), "stampProblem"));
    ASSERT_TRUE(section->stamp());
    // The stored file equals normalized applied to the source bytes, so the panel's import
    // normalizes the same way a direct save does.
    EXPECT_EQ(readRegularFile(CompanyStamp::url(own.watch)), CompanyStamp::normalized(pngBytes(40, 20)));
    // The first note comes from the removeStamp call above, which records a note even though no
    // stamp was stored.
    EXPECT_EQ(notes, (std::vector<std::string>{"Company stamp removed in the panel", "Company stamp set in the panel"}));
}

TEST_F(CompanySectionTest, ReadsPngJpegTiffAndHeic) {
    auto section = makeSection();
    for (const char* format : {"PNG", "JPEG", "TIFF"}) {
        SCOPED_TRACE(format);
        // Removing first means every import starts from no stamp, so the size check sees the new
        // image.
        section->removeStamp();
        const auto file = folders.path() / (std::string("stamp.") + format);
        std::ofstream(file, std::ios::binary) << imageBytes(50, 25, format);
        chosen = QString::fromStdString(file.string());
        choose(section.get());
        EXPECT_FALSE(section->stampProblem());
        ASSERT_TRUE(section->stamp());
        EXPECT_EQ(section->stamp()->size(), QSize(50, 25));
    }

    section->removeStamp();
    // HEIC is copied from a fixture file instead of being encoded here, and its stamp is expected
    // to measure 64 by 32.
    const auto heic = std::filesystem::path(INKWARDEN_TESTS_DIR) / "app" / "signature" / "fixtures" / "stamp.heic";
    const auto file = folders.path() / "stamp.heic";
    std::filesystem::copy_file(heic, file);
    chosen = QString::fromStdString(file.string());
    choose(section.get());
    EXPECT_FALSE(section->stampProblem());
    ASSERT_TRUE(section->stamp());
    EXPECT_EQ(section->stamp()->size(), QSize(64, 32));

    // The chooser offers the four kinds in this order.
    const QString filter = CompanySection::stampFileFilter();
    std::vector<qsizetype> places;
    // indexOf gives -1 for a missing pattern. The first position is at least 0 and the positions
    // never decrease, so all four patterns are present, in this order.
    for (const char* pattern : {"*.png", "*.jpg", "*.tif", "*.heic"}) places.push_back(filter.indexOf(pattern));
    EXPECT_GE(places.front(), 0);
    EXPECT_TRUE(std::is_sorted(places.begin(), places.end())) << filter.toStdString();
}

TEST_F(CompanySectionTest, ThePanelThatClosedForTheChooserComesBack) {
    const auto image = folders.path() / "stamp.png";
    std::ofstream(image, std::ios::binary) << pngBytes(40, 20);
    QWidget panel;
    // This chooser hides its parent the way the tray popup closes. The section must emit
    // returnToPanel afterwards, whether the choice was cancelled or made.
    auto* section = new CompanySection(
        writes, store, [&](QWidget* parent) -> std::optional<QString> {
            EXPECT_EQ(parent, &panel);
            parent->hide();  // the tray popup closes as the dialog takes the focus
            return chosen;
        },
        {}, &panel);
    panel.show();
    QSignalSpy back(section, &CompanySection::returnToPanel);

    for (const auto& choice : {std::optional<QString>(), std::optional(QString::fromStdString(image.string()))}) {
        chosen = choice;
        panel.show();
        choose(section);
        // The spy counts across both rounds: 1 after the cancel, then 2 after the import.
        EXPECT_EQ(back.count(), choice ? 2 : 1) << "cancelled or chosen, the user is back at the panel";
    }

    // A panel that stayed up (an ordinary window) is left alone.
    CompanySection still(writes, store, [](QWidget*) { return std::optional<QString>(); }, {});
    still.show();
    QSignalSpy none(&still, &CompanySection::returnToPanel);
    still.chooseStamp();
    EXPECT_EQ(none.count(), 0);
}

}  // namespace
}  // namespace inkwarden
