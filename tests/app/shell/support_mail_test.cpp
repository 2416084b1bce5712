/*
 * Checks how the support e-mail is built from a set of diagnostic facts: the subject, the body
 * lines for each state of server, client, company setup and language, the percent-encoded mailto
 * link and its fallback. It also covers the two readers that fill the facts, the firmware model
 * reader and gather. Most tests start from sample() and change one or two fields, so each expected
 * text differs from the baseline only where the change lands.
 */
#include "shell/support_mail.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include "signature/company_stamp.hpp"
#include "state/app_settings.hpp"
#include "state/host_status.hpp"
#include "support/qt_application.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_settings.hpp"

namespace {

using inkwarden::SupportDiagnostics;
using inkwarden::SupportMail;

// The baseline facts: running with a port, a known last client, company text and stamp both set,
// and a language.
SupportDiagnostics sample() {
    SupportDiagnostics facts;
    facts.version = "1.4";
    facts.build = "27";
    facts.system = "Debian GNU/Linux 12 (bookworm)";
    facts.model = "ThinkPad X1";
    facts.running = true;
    facts.port = 47292;
    facts.lastClient = "Claude Code";
    facts.companyTextSet = true;
    facts.stampSet = true;
    facts.language = "de-CH";
    return facts;
}

// Every body opens with three blank lines and a dash line, followed by a version line "version
// (build)" and a line with the system and the model.
const std::string kHead = "\n\n\n\u2014\nInkwarden 1.4 (27)\nLinux Debian GNU/Linux 12 (bookworm), ThinkPad X1\n";

TEST(SupportMailTest, TheBodyNamesTheHostTheClientAndTheCompanySetUp) {
    struct Case {
        const char* name;
        void (*change)(SupportDiagnostics&);
        std::string rest;
    };
    // Each case changes the baseline and gives the lines that follow kHead. A problem shows only
    // while the server is not running, and then in parentheses after "not running". With no last
    // client the body says "none since launch", and with no language it shows "?".
    const Case cases[] = {
        {"Running", [](SupportDiagnostics&) {},
         "Server: running on port 47292\nLast AI app: Claude Code\n"
         "Company text: set \u00b7 Company stamp: set\nLanguage: de-CH"},
        {"RunningIgnoresAStaleProblem",
         [](SupportDiagnostics& f) {
             f.port = 8000;
             f.problem = "old";
         },
         "Server: running on port 8000\nLast AI app: Claude Code\n"
         "Company text: set \u00b7 Company stamp: set\nLanguage: de-CH"},
        {"StoppedWithProblem",
         [](SupportDiagnostics& f) {
             f.running = false;
             f.problem = "Port 47292: Address already in use";
         },
         "Server: not running (Port 47292: Address already in use)\nLast AI app: Claude Code\n"
         "Company text: set \u00b7 Company stamp: set\nLanguage: de-CH"},
        {"StoppedWithoutProblem",
         [](SupportDiagnostics& f) {
             f.running = false;
             f.lastClient.reset();
             f.stampSet = false;
             f.language.reset();
         },
         "Server: not running\nLast AI app: none since launch\n"
         "Company text: set \u00b7 Company stamp: not set\nLanguage: ?"},
        {"NothingSetUp",
         [](SupportDiagnostics& f) {
             f.companyTextSet = false;
             f.stampSet = false;
         },
         "Server: running on port 47292\nLast AI app: Claude Code\n"
         "Company text: not set \u00b7 Company stamp: not set\nLanguage: de-CH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto facts = sample();
        c.change(facts);
        EXPECT_EQ(SupportMail::body(facts), kHead + c.rest);
    }
}

TEST(SupportMailTest, AMissingVersionOrBuildReadsAsAQuestionMark) {
    auto facts = sample();
    EXPECT_EQ(SupportMail::subject(facts), "Inkwarden 1.4 (27)");
    facts.version.reset();
    EXPECT_EQ(SupportMail::subject(facts), "Inkwarden ? (27)");
    facts.build.reset();
    EXPECT_EQ(SupportMail::subject(facts), "Inkwarden ? (?)");
    // rfind at position 0 checks the start of the string: the body's head uses the same question
    // marks as the subject.
    EXPECT_EQ(SupportMail::body(facts).rfind("\n\n\n\u2014\nInkwarden ? (?)\n", 0), 0u);
}

TEST(SupportMailTest, TheLinkEncodesEverythingButTheUnreservedAndDecodesBackExactly) {
    // Only letters, digits and "-._~" stay as they are. A space becomes %20, never "+", and a
    // character outside ASCII is encoded byte by byte in UTF-8, so the middle dot becomes %C2%B7.
    EXPECT_EQ(inkwarden::percentEncoded("aZ09-._~ +&=?/#%\n\u00b7"), "aZ09-._~%20%2B%26%3D%3F%2F%23%25%0A%C2%B7");

    auto facts = sample();
    // A client name full of the characters that split or end a query, which must survive the round
    // trip unchanged.
    facts.lastClient = "A&B=C+D?#%20";
    const auto link = SupportMail::url(facts);
    EXPECT_EQ(link.rfind("mailto:support@inkwarden.app?subject=Inkwarden%201.4%20%2827%29&body=%0A%0A%0A%E2%80%94%0A", 0), 0u)
        << link;
    // No raw space, plus sign or newline may remain, so no reader can take "+" for a space or
    // break the link.
    EXPECT_EQ(link.find_first_of(" +\n"), std::string::npos);

    // Parsed strictly. Decoding both query items fully must give back exactly the subject and body
    // the mail was built from.
    const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), "support@inkwarden.app");
    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].first, "subject");
    EXPECT_EQ(items[0].second.toStdString(), SupportMail::subject(facts));
    EXPECT_EQ(items[1].first, "body");
    EXPECT_EQ(items[1].second.toStdString(), SupportMail::body(facts));
}

TEST(SupportMailTest, FallsBackToThePlainAddressWhenNoURLResults) {
    EXPECT_EQ(SupportMail::link("help@example.org", "S", "B"), "mailto:help@example.org?subject=S&body=B");
    // When no valid URL results from the parts, as with a space in the address, the link is just
    // the plain mailto address, without subject or body.
    EXPECT_EQ(SupportMail::link("help desk@example.org", "S", "B"), "mailto:help desk@example.org");
}

TEST(SupportMailTest, TheModelIsTheFirmwaresProductNameUpToItsEnd) {
    testing_support::TemporaryFolder folder;
    struct Case {
        const char* name;
        std::string contents;
        std::string model;
    };
    // The model is the file's text up to its first newline or NUL byte. A text that ends up empty
    // reads as "?", and so does a file that cannot be read.
    const Case cases[] = {
        {"LineBreak", "ThinkPad X1 Carbon\n", "ThinkPad X1 Carbon"},
        {"Nul", std::string("Board\0junk", 10), "Board"},
        {"Empty", "\n", "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder / c.name;
        std::ofstream(file, std::ios::binary) << c.contents;
        EXPECT_EQ(inkwarden::hardwareModel(file), c.model);
    }
    EXPECT_EQ(inkwarden::hardwareModel(folder / "missing"), "?");
}

// Gather takes the running state, the problem and the last client from the host status, and the
// port and company text from the settings. The stamp counts as set when its file exists in the
// stamp folder.
TEST(SupportMailTest, GathersTheHostStatusSettingsAndStoredStamp) {
    testing_support::qtApplication();
    testing_support::AppFoldersSandbox folders;
    testing_support::OwnSettings own(folders.path() / "config");
    auto& settings = own.settings;
    inkwarden::HostStatus status;
    status.setRunning(false);
    status.setProblem("Port 9: refused");

    auto facts = SupportDiagnostics::gather(status, settings);
    EXPECT_FALSE(facts.running);
    EXPECT_EQ(facts.problem, "Port 9: refused");
    // With no port in the settings file, the port that gather reports is 47292.
    EXPECT_EQ(facts.port, 47292) << "no port stored";
    EXPECT_FALSE(facts.lastClient);
    EXPECT_FALSE(facts.companyTextSet);
    EXPECT_FALSE(facts.stampSet);
    EXPECT_FALSE(facts.model.empty());
    EXPECT_TRUE(facts.version && !facts.version->empty());

    settings.file().update([](boost::json::object& settings) { settings["port"] = 8123; });
    // Only white space, which gather does not count as company text.
    settings.setCompanyText("  \n ");
    status.setRunning(true);
    status.setLastClient("Cursor");
    std::filesystem::create_directories(inkwarden::CompanyStamp::url(settings.folderWatch()).parent_path());
    // The file's bytes are never checked here: any file at the stamp's path makes stampSet true.
    std::ofstream(inkwarden::CompanyStamp::url(settings.folderWatch())) << "png";
    facts = SupportDiagnostics::gather(status, settings);
    EXPECT_EQ(facts.port, 8123);
    EXPECT_EQ(facts.lastClient, "Cursor");
    EXPECT_FALSE(facts.companyTextSet) << "white space alone is no company text";
    EXPECT_TRUE(facts.stampSet);

    settings.setCompanyText("Jane Roe, CEO");
    EXPECT_TRUE(SupportDiagnostics::gather(status, settings).companyTextSet);
}

}  // namespace
