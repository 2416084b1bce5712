/*
 * Tests the company profile tools (the company text, the company stamp, handing the stamp out, and
 * reading the profile) by calling them as the AI client would, through Tools::call on a sandboxed
 * fixture. Each call runs to completion in runAsync and yields either the result object or the
 * ToolError message. FakeApproval stands in for the approval window: it records each question and
 * answers at once, so tests can check what the user would have been shown. Tests then compare the
 * stored settings and stamp bytes, and the lines logged into notes. FullDisk and the lock fixture
 * drive the save-failure paths, which also raise a "saveFailure" message box that the tests find
 * and close.
 */
#include "tools/company_profile_tools.hpp"

#include "platform/base64.hpp"
#include "platform/file_access.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"
#include "platform/settings_file.hpp"
#include "platform/settings_trust.hpp"
#include "signature/company_stamp.hpp"
#include "signature/signature_store.hpp"
#include "signature/tool_error.hpp"
#include "state/app_settings.hpp"
#include "state/host_status.hpp"
#include "support/accented_text.hpp"
#include "support/held_settings_lock.hpp"
#include "support/qt_application.hpp"
#include "support/run_async.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_main_thread.hpp"
#include "support/test_settings.hpp"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace inkwarden {
namespace {

using testing_support::runAsync;

/// Answers every question at once with `answer`, or refuses as a busy gate would.
class FakeApproval final : public Approval {
public:
    // The gate runs on the fixture's scheduler, the same one the signature store uses.
    explicit FakeApproval(Scheduler& scheduler) : gate_(scheduler) {}

    // Throwing on busy happens before anything is recorded, so a busy call leaves questions empty,
    // as a refused argument does.
    void ask(ApprovalQuestion question, Done done) override {
        if (busy) throw ToolError(RequestGate::busyText);
        // The gate is taken as a window would take it.
        auto ticket = gate_.admit();
        // Questions are kept in asking order; tests read the latest one with back() or at(n).
        questions.push_back(std::move(question));
        // done runs synchronously while the ticket is still held; the ticket is dropped as ask
        // returns.
        done(answer);
    }
    // This is the gate ask admits through, so a test holding its own ticket on it makes the tools
    // meet a real busy gate instead of the busy flag.
    RequestGate& gate() override { return gate_; }

    // When set, every ask throws the gate's busy text instead of answering.
    bool busy = false;
    // First field approves, second marks a time-out: {true,false} approves, {false,false} is a
    // refusal and {false,true} reads as the gate's time-out.
    GateOutcome<bool> answer{true, false};
    std::vector<ApprovalQuestion> questions;

private:
    RequestGate gate_;
};

// ARGB32 filled with one colour, saved into an in-memory buffer; the returned bytes are a complete
// PNG file.
std::string png(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Parent folders are made first, so a path like inbox/sub/s.png can be written in one call.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct ProfileToolsFixture : ::testing::Test {
    /// With the settings in `config`, else in the sandbox.
    explicit ProfileToolsFixture(std::chrono::milliseconds lockWait = std::chrono::seconds(1),
                                 const std::filesystem::path& config = {})
        : settings(testing_support::settingsIn(config.empty() ? folders.path() / "config" : config, lockWait),
                   watch) {
        // The logger copies each line into notes, which tests compare with the exact log text, in
        // order.
        CompanyProfileTools::install(tools, approval, *writes, [this](std::string_view line) { notes.emplace_back(line); });
    }
    // Both are released inside main.run because the store was created there; the store goes first.
    ~ProfileToolsFixture() override {
        main.run([this] {
            store.reset();
            writes.reset();
        });
    }

    // Runs the coroutine to its end with a fixed client name, which the question titles and log
    // lines then carry; a ToolError thrown by the tool leaves call as is.
    tool::Contents call(const std::string& name, tool::Arguments arguments) {
        return runAsync([&]() -> boost::asio::awaitable<tool::Contents> {
            co_return co_await tools.call(name, arguments, std::string("Claude"));
        });
    }

    /// The result object of a call that succeeded.
    boost::json::object result(const std::string& name, tool::Arguments arguments) {
        // at(0) throws on an empty result and std::get throws if the first content isn't text, so
        // a malformed answer fails the test loudly.
        auto contents = call(name, std::move(arguments));
        const auto& text = std::get<mcp::Tool::Content::Text>(contents.at(0).value).text;
        return platform::json::parse(text).as_object();
    }

    /// The ToolError text of a call that failed.
    std::string error(const std::string& name, tool::Arguments arguments) {
        // Only ToolError is caught; any other exception, such as UntrustedSettings, passes through
        // to the test.
        try {
            call(name, std::move(arguments));
        } catch (const ToolError& error) {
            return error.message();
        }
        // A call that succeeded returns this text, so a test expecting an error fails on a
        // readable mismatch.
        return "(no error)";
    }

    // Any read failure yields an empty string, so a missing stamp and one that can't be read look
    // the same.
    std::string storedStampBytes() {
        try {
            return readRegularFile(CompanyStamp::url(watch));
        } catch (...) {
            return {};
        }
    }

    // Members are built in this order: folders before the settings that live in them, watch before
    // settings, main and scheduler before the store, and the store before Tools, which takes
    // *store.
    QApplication& app = testing_support::qtApplication();
    testing_support::AppFoldersSandbox folders;
    // The stamp and the inbox are found in the settings' watch, as the application's: the profile
    // is made of all three.
    FolderWatch watch;
    AppSettings settings;
    testing_support::TestMainThread main;
    testing_support::ManualScheduler scheduler;  // used on the main thread
    HostStatus status;
    // Held by pointer so the destructor can drop it on the main thread.
    std::unique_ptr<SettingsWrites> writes = std::make_unique<SettingsWrites>(main, status, settings);
    std::unique_ptr<SignatureStore> store = main.run([this] { return std::make_unique<SignatureStore>(scheduler); });
    Tools tools{main, status, *store, settings};
    FakeApproval approval{scheduler};
    std::vector<std::string> notes;
};

struct CompanyTextTest : ProfileToolsFixture {};

/// Writes wait for the settings' lock briefly.
struct CompanyTextLockTest : ProfileToolsFixture {
    // A 50 ms wait makes a held lock fail the save quickly.
    CompanyTextLockTest() : ProfileToolsFixture(std::chrono::milliseconds(50)) {}
};

TEST_F(CompanyTextTest, StoresTheTrimmedTextWithinTheLimits) {
    // Reused as the expected error for every case that breaks either limit.
    const std::string limits = "The company text can have at most 6 lines and 300 characters.";
    struct Case {
        const char* name;
        std::optional<mcp::Value> text;
        std::string stored;  // or the error
        // When set, the case must fail, and stored holds the expected error message.
        bool refused;
    };
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one character
    // ExactlyTheLimits counts 290 letters plus five line breaks and five letters, 300 characters
    // in 6 lines; one more letter or line is refused. Absent, NotAString and OnlyBlanks all store
    // an empty text. CrLfIsNoLineBreak shows that the CR LF pairs don't count as breaks, so its
    // seven parts still pass.
    const Case cases[] = {
        {"Trimmed", mcp::Value("  \n Jane Doe\nCEO \n\n"), "Jane Doe\nCEO", false},
        {"Absent", std::nullopt, "", false},
        {"NotAString", mcp::Value(5), "", false},
        {"OnlyBlanks", mcp::Value(" \n \n\t"), "", false},
        {"ExactlyTheLimits", mcp::Value(std::string(290, 'a') + "\nb\nc\nd\ne\nf"), std::string(290, 'a') + "\nb\nc\nd\ne\nf", false},
        {"OneCharacterTooMany", mcp::Value(std::string(301, 'a')), limits, true},
        {"SevenLines", mcp::Value("a\nb\nc\nd\ne\nf\ng"), limits, true},
        // Empty lines count, as the stored text is read back: a seventh line would be cut there.
        {"EmptyLinesCount", mcp::Value("a\n\nb\n\nc\n\nd"), limits, true},
        {"LineOfSpaceCounts", mcp::Value("a\n \nb"), "a\n \nb", false},
        {"CrLfIsNoLineBreak", mcp::Value("a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng"), "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng", false},
        {"EmojiSequenceIsOneCharacter", mcp::Value(family + std::string(299, 'a')), family + std::string(299, 'a'), false},
        // 300 characters, 1.2 MB: laid out in the window, it held the application for minutes.
        {"LettersUnderThousandsOfAccents", mcp::Value(testing_support::accentedLetters(300, 2000)),
         "The company text is longer than the 4096 bytes (UTF-8) Inkwarden takes. Pass a shorter company text.",
         true},
        {"OneLetterUnderThousandsOfAccents", mcp::Value("Jane " + testing_support::accentedLetters(1, 2000)),
         "A character in the company text is made of more than 32 code points (such as a letter under a pile of "
         "accents), more than Inkwarden shows. Pass the company text without it.", true},
    };
    // Each case starts from the same text and an empty question list, so its checks see only its
    // own call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setCompanyText("before");
        approval.questions.clear();
        tool::Arguments arguments;
        // Absent leaves the key out entirely rather than passing an empty value.
        if (c.text) arguments["text"] = *c.text;
        // Refusal must come from the tool's own checks, before any question is asked or the text
        // touched.
        if (c.refused) {
            EXPECT_EQ(error("set_company_text", arguments), c.stored);
            EXPECT_TRUE(approval.questions.empty()) << "a window opened for a refused text";
            EXPECT_EQ(settings.companyText(), "before");
            continue;
        }
        auto object = result("set_company_text", arguments);
        EXPECT_EQ(object.at("status"), "saved");
        EXPECT_EQ(object.at("company_text").as_string(), c.stored);
        EXPECT_EQ(settings.companyText(), c.stored) << "what was approved must be what signatures print";
    }
}

// The first call sets the text; the second, without arguments, removes it.
TEST_F(CompanyTextTest, AsksToSetOrRemoveAndLogs) {
    settings.setCompanyText("John Doe");
    result("set_company_text", {{"text", mcp::Value("Jane Doe")}});
    ASSERT_EQ(approval.questions.size(), 1u);
    const auto& set = approval.questions[0];
    EXPECT_EQ(set.title, "Claude wants to set your company text");
    EXPECT_EQ(set.detail, "It's printed under your signature when you sign for your company.");
    EXPECT_EQ(set.text, "Jane Doe");
    // Only a change shows the old text; a removal shows the current one as its text.
    EXPECT_EQ(set.previousText, "John Doe");
    EXPECT_FALSE(set.image);
    EXPECT_FALSE(set.document);
    EXPECT_EQ(set.confirm, "Save");

    result("set_company_text", {});
    const auto& remove = approval.questions.at(1);
    EXPECT_EQ(remove.title, "Claude wants to remove your company text");
    EXPECT_EQ(remove.detail, "Company signatures will then have no text under them.");
    EXPECT_EQ(remove.text, "Jane Doe");
    EXPECT_FALSE(remove.previousText);
    EXPECT_EQ(remove.confirm, "Remove");
    EXPECT_FALSE(remove.destructive) << "only the stamp's removal takes a click";

    // One log line per approved change, naming the client.
    EXPECT_EQ(notes, (std::vector<std::string>{"Company text set by Claude", "Company text removed by Claude"}));
}

TEST_F(CompanyTextTest, RefusalTimeOutAndBusyLeaveTheTextAlone) {
    settings.setCompanyText("John Doe");
    // Refusal: the tool's own message.
    approval.answer = {false, false};
    EXPECT_EQ(error("set_company_text", {{"text", mcp::Value("Jane")}}),
              "The user didn't approve the change. The company text is unchanged.");
    // Time-out: the gate's text is passed on.
    approval.answer = {false, true};
    EXPECT_EQ(error("set_company_text", {{"text", mcp::Value("Jane")}}), RequestGate::timeOutText);
    // Busy throws from ask, so no question is recorded.
    approval.busy = true;
    EXPECT_EQ(error("set_company_text", {{"text", mcp::Value("Jane")}}), RequestGate::busyText);
    EXPECT_EQ(settings.companyText(), "John Doe");
    EXPECT_TRUE(notes.empty());
}

// A text within the characters' limit that would take the settings past what their reader reads
// is an error to the AI, not "saved": the settings stay as they were, nothing is set aside.
TEST_F(CompanyTextTest, ATextTheSettingsCannotHoldIsAnErrorNotSaved) {
    settings.setCompanyText("before");
    // The test edits the settings file on disk directly, as a hand edit would.
    const auto path = settings.file().path();
    // A hand edit has brought the file within a few hundred bytes of what the settings reader takes;
    // a text well within the tool's own bounds then takes it past.
    const auto written = readRegularFile(path);
    auto object = platform::json::parse(written).as_object();
    // The note pads the file to about 400 bytes below kMaxSettingsFileBytes, less the few bytes
    // its own key and quotes add; the assert below confirms it is still under.
    object["note"] = std::string(kMaxSettingsFileBytes - written.size() - 400, 'x');
    writeFile(path, platform::json::write(object));
    ASSERT_LT(std::filesystem::file_size(path), kMaxSettingsFileBytes);
    ASSERT_EQ(settings.companyText(), "before");
    // Taken after the hand edit, so the later comparison checks that the padded file survives byte
    // for byte.
    const auto before = readRegularFile(path);
    std::string text;
    for (int i = 0; i < 150; ++i) text += "\xE2\x82\xAC";  // 150 euro signs, 450 bytes
    // 450 bytes is within the 300-character limit and the 4096-byte limit, but more than the room
    // left in the file.
    EXPECT_EQ(error("set_company_text", {{"text", mcp::Value(text)}}),
              "The company text couldn't be saved after the user approved it: it would make the settings larger "
              "than the 1 MiB Inkwarden reads. Nothing was kept. Tell the user, and ask again once that is fixed.");
    // The approval window has closed: a window of its own tells the user.
    QString said;
    // Polls up to 20 s for the visible box named saveFailure, keeps its text and closes it so it
    // doesn't linger for later tests.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (auto* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->isVisible() && box->objectName() == "saveFailure") {
                said = box->text();
                box->close();
            }
        }
        return !said.isEmpty();
    }, 20000));
    EXPECT_EQ(said.toStdString(), "The company text couldn't be saved: it would make the settings larger than the 1 MiB "
                                  "Inkwarden reads. Nothing was changed.");
    EXPECT_EQ(readRegularFile(path), before);
    EXPECT_EQ(settings.prepareForStart(), std::nullopt) << "nothing set aside";
    EXPECT_EQ(settings.companyText(), "before");
    EXPECT_TRUE(notes.empty());
}

struct CompanyStampToolsTest : ProfileToolsFixture {};

TEST_F(CompanyStampToolsTest, SetStampReadsPathOrStrictBase64) {
    // 40×20, the size the question's image is checked against.
    const auto red = png(40, 20, Qt::red);
    const auto inboxCopy = CompanyStamp::inbox(watch) / "stamp.png";
    const auto elsewhere = folders.path() / "elsewhere.png";
    writeFile(elsewhere, red);
    writeFile(CompanyStamp::inbox(watch) / "sub" / "s.png", red);
    // This path doesn't exist and lies outside the inbox.
    const auto unreadable = (folders.path() / "missing.png").string();
    // Expected for PathWinsOverBase64: once a path is given, the valid base64 beside it is ignored
    // and the path's own error is reported.
    const auto sandboxed = "Inkwarden can't read " + unreadable + ": it's sandboxed. Copy the image into " +
                           CompanyStamp::inbox(watch).string() + " and pass that path.";
    // Valid base64 of the red PNG, cut up by the line-break case below.
    const auto base64 = platform::base64Encode(red);
    struct Case {
        const char* name;
        tool::Arguments arguments;
        std::string error;  // empty: saved
    };
    // An empty path counts as absent, so the base64 is used. A line break inside the base64 is
    // refused, as is a folder given as the path.
    const Case cases[] = {
        {"Base64", {{"png_base64", mcp::Value(base64)}}, ""},
        {"PathOutsideInbox", {{"path", mcp::Value(elsewhere.string())}},
         "Inkwarden can't read " + elsewhere.string() + ": it's sandboxed. Copy the image into " +
             CompanyStamp::inbox(watch).string() + " and pass that path."},
        {"PathInASubfolderOfTheInbox", {{"path", mcp::Value((CompanyStamp::inbox(watch) / "sub" / "s.png").string())}}, ""},
        {"PathWinsOverBase64", {{"path", mcp::Value(unreadable)}, {"png_base64", mcp::Value(base64)}}, sandboxed},
        {"EmptyPathIsAbsent", {{"path", mcp::Value("")}, {"png_base64", mcp::Value(base64)}}, ""},
        {"Base64WithLineBreak", {{"png_base64", mcp::Value(base64.substr(0, 8) + "\n" + base64.substr(8))}}, "Pass path or png_base64."},
        {"Base64NotAString", {{"png_base64", mcp::Value(5)}}, "Pass path or png_base64."},
        {"Nothing", {}, "Pass path or png_base64."},
        {"NotAnImage", {{"png_base64", mcp::Value(platform::base64Encode("hello"))}},
         "That file isn't an image Inkwarden can read. Use a PNG or JPEG."},
        {"FolderAsPath", {{"path", mcp::Value(folders.path().string())}},
         "Inkwarden can't read " + folders.path().string() + ": it's sandboxed. Copy the image into " +
             CompanyStamp::inbox(watch).string() + " and pass that path."},
    };
    // The stamp is removed before each case, so storedStampBytes shows only what this case saved.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompanyStamp::remove(watch);
        approval.questions.clear();
        // A failed case must ask nothing and store nothing.
        if (!c.error.empty()) {
            EXPECT_EQ(error("set_company_stamp", c.arguments), c.error);
            EXPECT_TRUE(approval.questions.empty());
            EXPECT_TRUE(storedStampBytes().empty());
            continue;
        }
        EXPECT_EQ(result("set_company_stamp", c.arguments).at("status"), "saved");
        ASSERT_EQ(approval.questions.size(), 1u);
        EXPECT_EQ(approval.questions[0].title, "Claude wants to set your company stamp");
        // No stamp was set up: none is replaced.
        EXPECT_EQ(approval.questions[0].detail, "Your AI gets it only when you approve a request.");
        EXPECT_EQ(approval.questions[0].confirm, "Save");
        // The question shows the decoded image at its own size.
        ASSERT_TRUE(approval.questions[0].image);
        EXPECT_EQ(approval.questions[0].image->size(), QSize(40, 20));
        // What is stored is the normalized form of the PNG, not the bytes passed in.
        EXPECT_EQ(storedStampBytes(), CompanyStamp::normalized(red));
    }
    EXPECT_TRUE(std::filesystem::exists(elsewhere)) << "a file outside the inbox was deleted";

    // An inbox copy is kept after a refusal and deleted after an approval. A stamp set up before
    // is said to be replaced.
    CompanyStamp::save(watch, CompanyStamp::normalized(png(10, 10, Qt::blue)));
    // This file is in the inbox, unlike elsewhere, which must survive.
    writeFile(inboxCopy, red);
    approval.answer = {false, false};
    approval.questions.clear();
    EXPECT_EQ(error("set_company_stamp", {{"path", mcp::Value(inboxCopy.string())}}),
              "The user didn't approve the change. The company stamp is unchanged.");
    ASSERT_EQ(approval.questions.size(), 1u);
    // A stamp now exists, so the detail says it is replaced.
    EXPECT_EQ(approval.questions[0].detail,
              "It replaces the stamp you have now. Your AI gets it only when you approve a request.");
    // A refusal keeps the inbox copy.
    EXPECT_TRUE(std::filesystem::exists(inboxCopy));
    approval.answer = {true, false};
    result("set_company_stamp", {{"path", mcp::Value(inboxCopy.string())}});
    // An approval deletes the inbox copy.
    EXPECT_FALSE(std::filesystem::exists(inboxCopy));
}

TEST_F(CompanyStampToolsTest, SetStampAsksTheGateBeforeReadingAndFreesItWhenItFailsFirst) {
    const auto notAnImage = CompanyStamp::inbox(watch) / "notes.png";
    writeFile(notAnImage, "plain text, no picture");
    // Shared so the lambdas on the main thread can both create and drop the same ticket.
    auto ticket = std::make_shared<std::optional<RequestGate::Ticket>>();
    // Holding this ticket makes the gate busy for the tool.
    main.run([this, ticket] { ticket->emplace(approval.gate().admit()); });
    // While another window is open the file is neither read nor decoded.
    EXPECT_EQ(error("set_company_stamp", {{"path", mcp::Value(notAnImage.string())}}), RequestGate::busyText);
    EXPECT_TRUE(std::filesystem::exists(notAnImage));
    // Arguments are still judged before the gate.
    EXPECT_EQ(error("set_company_stamp", {{"png_base64", mcp::Value("no base64!")}}), "Pass path or png_base64.");
    // Dropping the ticket frees the gate.
    main.run([ticket] { ticket->reset(); });

    // With the gate free, the file is read and decoded, and fails as not an image.
    EXPECT_EQ(error("set_company_stamp", {{"path", mcp::Value(notAnImage.string())}}),
              "That file isn't an image Inkwarden can read. Use a PNG or JPEG.");
    EXPECT_FALSE(main.run([this] { return approval.gate().isOpen(); })) << "a call that failed still holds the gate";
    // A later save succeeds, so the failed call left the gate free.
    EXPECT_EQ(result("set_company_stamp", {{"png_base64", mcp::Value(platform::base64Encode(png(10, 10, Qt::blue)))}})
                  .at("status"),
              "saved");
}

TEST_F(CompanyStampToolsTest, SetStampAnnouncesTheChangeAndLogs) {
    int changes = 0;
    // Counts each change the stamp notifier announces.
    QObject::connect(&CompanyStamp::notifier(), &CompanyStampNotifier::changed, [&] { ++changes; });
    result("set_company_stamp", {{"png_base64", mcp::Value(platform::base64Encode(png(10, 10, Qt::blue)))}});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(notes, std::vector<std::string>{"Company stamp set by Claude"});
    // The lambda captures a local by reference; disconnecting the notifier keeps it from running
    // after this test returns.
    QObject::disconnect(&CompanyStamp::notifier(), nullptr, nullptr, nullptr);
}

TEST_F(CompanyStampToolsTest, RemoveStampAsksOnlyWhenThereIsOne) {
    // The first two calls return despite busy, which shows no question was needed.
    approval.busy = true;  // no window may be needed to tell that nothing is set up
    EXPECT_EQ(result("remove_company_stamp", {}).at("status"), "no stamp was set up");
    // A stamp file that isn't an image counts as no stamp.
    writeFile(CompanyStamp::url(watch), "not an image");
    EXPECT_EQ(result("remove_company_stamp", {}).at("status"), "no stamp was set up");
    // With a real image, removal needs the gate, so busy now shows.
    writeFile(CompanyStamp::url(watch), png(30, 10, Qt::black));
    EXPECT_EQ(error("remove_company_stamp", {}), RequestGate::busyText);
    approval.busy = false;

    approval.answer = {false, false};
    EXPECT_EQ(error("remove_company_stamp", {}), "The user didn't approve the change. The company stamp is unchanged.");
    // Refused: the stamp is still there.
    EXPECT_FALSE(storedStampBytes().empty());

    approval.answer = {true, false};
    EXPECT_EQ(result("remove_company_stamp", {}).at("status"), "removed");
    EXPECT_TRUE(storedStampBytes().empty());
    const auto& asked = approval.questions.back();
    EXPECT_EQ(asked.title, "Claude wants to remove your company stamp");
    EXPECT_EQ(asked.detail, "Inkwarden deletes its copy of the stamp.");
    EXPECT_EQ(asked.confirm, "Remove");
    EXPECT_TRUE(asked.destructive) << "Return must not delete the stamp";
    // The question previews the stamp at its own size.
    EXPECT_EQ(asked.image->size(), QSize(30, 10));
    EXPECT_EQ(notes, std::vector<std::string>{"Company stamp removed by Claude"});
}

TEST_F(CompanyStampToolsTest, RequestStampHandsOutACopyAfterApproval) {
    // Busy is set, yet the missing stamp is reported, so absence is judged before the gate.
    approval.busy = true;
    EXPECT_EQ(error("request_stamp", {{"reason", mcp::Value("Lease")}}),
              "No company stamp is set up. The user can add one under Company Signature in the Inkwarden panel, or "
              "ask you to set it with set_company_stamp.");
    writeFile(CompanyStamp::url(watch), "not an image");
    // Only the first 30 characters are compared.
    EXPECT_EQ(error("request_stamp", {{"reason", mcp::Value("Lease")}}).substr(0, 30), "No company stamp is set up. Th");
    approval.busy = false;
    // The stamp file still isn't an image, yet the empty reason is what's reported: the reason is
    // judged first.
    EXPECT_EQ(error("request_stamp", {{"reason", mcp::Value("")}}), "Missing reason");

    const auto stamp = png(30, 10, Qt::black);
    writeFile(CompanyStamp::url(watch), stamp);
    approval.answer = {false, false};
    EXPECT_EQ(error("request_stamp", {{"reason", mcp::Value("Lease")}}),
              "The user didn't approve the stamp. Don't ask again unless they tell you to.");
    // A refusal leaves nothing in the signature store.
    EXPECT_EQ(main.run([this] { return store->count(); }), 0);

    approval.answer = {true, false};
    const std::string longDocument(2000, 'd');
    // A 301-character reason is shown cut to 300 characters; the 2000-character document is shown
    // whole.
    tool::Arguments arguments{{"reason", mcp::Value(std::string(301, 'r'))}, {"document", mcp::Value(longDocument)}};
    auto contents = call("request_stamp", arguments);
    // One text content with the JSON result, one image content with the stamp.
    ASSERT_EQ(contents.size(), 2u);
    const auto& text = std::get<mcp::Tool::Content::Text>(contents[0].value).text;
    auto object = platform::json::parse(text).as_object();
    // The serialized keys are checked for their order, and the path comes last.
    EXPECT_EQ(text.find("{\"deleted_after_seconds\":600,\"note\":\"Transparent background. Use it for this document "
                        "only.\",\"path\":\""),
              0u);
    EXPECT_EQ(object.at("status"), "approved");
    const auto& image = std::get<mcp::Tool::Content::Image>(contents[1].value);
    EXPECT_EQ(image.mimeType, "image/png");
    // The image content is the stored stamp, byte for byte.
    EXPECT_EQ(platform::base64Decode(image.data), stamp);
    // The file at the returned path holds the same bytes.
    EXPECT_EQ(readRegularFile(std::string(object.at("path").as_string())), stamp);

    const auto& asked = approval.questions.back();
    EXPECT_EQ(asked.title, "Claude asks for your company stamp");
    EXPECT_EQ(asked.detail, QString(300, 'r'));
    EXPECT_EQ(asked.document, QString::fromStdString(longDocument));
    EXPECT_EQ(asked.confirm, "Stamp");
    EXPECT_EQ(asked.image->size(), QSize(30, 10));

    // A document that is no string shows no document line; each approval makes its own copy.
    auto second = result("request_stamp", {{"reason", mcp::Value("Lease")}, {"document", mcp::Value(true)}});
    EXPECT_FALSE(approval.questions.back().document);
    // Each approval writes a copy at a new path.
    EXPECT_NE(second.at("path"), object.at("path"));
    // Handing out the stamp logs nothing.
    EXPECT_TRUE(notes.empty());
}

// Another program holding the settings' lock past the wait is named as such, not as a timed-out
// connection.
TEST_F(CompanyTextLockTest, ALockHeldByAnotherProgramIsSaidAsSuch) {
    // The lock stays held for the whole test; with the 50 ms wait the save gives up.
    testing_support::HeldSettingsLock held(settings);
    auto lockFile = settings.file().path();
    // The message names the lock file, the settings path with ".lock" appended.
    lockFile += ".lock";
    EXPECT_EQ(error("set_company_text", {{"text", mcp::Value("ACME Ltd")}}),
              "The company text couldn't be saved after the user approved it: another program keeps the settings "
              "locked (" + lockFile.string() + "). Nothing was kept. Tell the user, and ask again once that is fixed.");
    // Closes the failure box this save raised, so it isn't left for later tests.
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->objectName() == "saveFailure") box->close();
    }
}

/// A small file system of its own, filled up, as the config and data folders (root only).
struct FullDisk {
    // Mounting tmpfs needs root; on failure the constructor returns with mounted false and the
    // test skips.
    FullDisk() {
        std::filesystem::create_directories(mount);
        if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=256k") != 0) return;
        mounted = true;
        // Folders are made before the disk is filled, since they couldn't be made after.
        std::filesystem::create_directories(mount / "config");
        std::filesystem::create_directories(mount / "data");
        std::ofstream filler(mount / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        // Writes 4096-byte blocks until a write or a flush fails, leaving the 256 KiB file system
        // full.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    ~FullDisk() {
        // Unmounts only what was mounted.
        if (mounted) ::umount(mount.c_str());
    }

    testing_support::TemporaryFolder folder;
    // Declared after folder, so the temporary folder exists when this path is formed.
    std::filesystem::path mount = folder / "disk";
    bool mounted = false;
};

/// The disk is mounted before the settings are made on it.
struct OnAFullDisk {
    FullDisk disk;
};

// Base classes are built in the order listed, so OnAFullDisk's disk exists before
// ProfileToolsFixture makes the settings in disk.mount/config.
struct CompanyTextOnAFullDiskTest : OnAFullDisk, ProfileToolsFixture {
    CompanyTextOnAFullDiskTest() : ProfileToolsFixture(std::chrono::seconds(1), disk.mount / "config") {}
};

// The approval window has closed when the save fails: a window of its own says why, and the AI
// is told the cause, not a temporary file's name.
TEST_F(CompanyTextOnAFullDiskTest, AFullDiskIsSaidToTheUserAndTheAI) {
    if (!disk.mounted) GTEST_SKIP() << "mounting a small file system needs root";
    // Points the XDG data folder at the full disk, so saved stamps land there as well.
    testing_support::ScopedEnvironment data("XDG_DATA_HOME", (disk.mount / "data").string());
    struct Case {
        const char* tool;
        tool::Arguments arguments;
        const char* what;
    };
    const Case cases[] = {
        {"set_company_text", {{"text", mcp::Value("ACME Ltd")}}, "The company text"},
        {"set_company_stamp", {{"png_base64", mcp::Value(platform::base64Encode(png(40, 20, Qt::red)))}},
         "The company stamp"},
    };
    // Each tool must report the full disk to the AI and raise its own box for the user.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.tool);
        EXPECT_EQ(error(test.tool, test.arguments),
                  std::string(test.what) + " couldn't be saved after the user approved it: the disk is full. Nothing "
                                           "was kept. Tell the user, and ask again once that is fixed.");
        QString said;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            for (auto* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() &&
                                                                   box->objectName() == "saveFailure") {
                    said = box->text();
                    box->close();
                }
            }
            return !said.isEmpty();
        }, 20000));
        EXPECT_EQ(said.toStdString(), std::string(test.what) + " couldn't be saved: the disk is full. Nothing was changed.");
    }
    // Nothing was kept, so the text is still the empty one the settings started with.
    EXPECT_EQ(settings.companyText(), "");
}

// Settings or a stamp that turned untrusted after start are not handed out: the AI is told why.
TEST_F(CompanyTextTest, WhatAnotherUserCouldHaveWrittenIsNotHandedOut) {
    settings.setCompanyText("ACME Ltd");
    const auto stamp = png(40, 20, Qt::red);
    writeFile(CompanyStamp::url(watch), stamp);
    // While the folders are private, the stamp is reported.
    EXPECT_TRUE(result("get_company_profile", {}).at("has_stamp").as_bool());

    const auto data = CompanyStamp::url(watch).parent_path();
    // A data folder that any user can write makes the stamp untrusted: it isn't reported, and
    // reading it fails.
    std::filesystem::permissions(data, std::filesystem::perms::all);
    EXPECT_FALSE(result("get_company_profile", {}).at("has_stamp").as_bool());
    EXPECT_EQ(storedStampBytes(), "");
    // Private again, so the config check below is the only one in play.
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);

    const auto config = settings.file().path().parent_path();
    // A config folder that any user can write makes the settings untrusted.
    std::filesystem::permissions(config, std::filesystem::perms::all);
    // call is used directly because error() catches only ToolError, and this throws
    // UntrustedSettings.
    try {
        call("get_company_profile", {});
        // Reached only if the call returned an answer.
        ADD_FAILURE() << "answered";
    } catch (const UntrustedSettings& error) {
        EXPECT_EQ(std::string(error.what()), "The settings can't be trusted: " + config.string() +
                                                 " is writable by other users (chmod go-w " + config.string() +
                                                 " fixes it).");
    }
}

}  // namespace
}  // namespace inkwarden
