/*
 * Tests how tool calls read their arguments and documents, and how the tools save signed files and
 * answer with the company profile. The reason, text, string, flag, page, anchor and box readers
 * are checked on JSON values of the right and wrong types, on limits of bytes and of code points
 * per character, and on clamped coordinates. signingRequest is checked to read documents only from
 * the inbox, and to refuse every other path with a message that says what to do. Tools built in a
 * sandbox of their own save signed PDFs under bounded names, report failed saves in plain words,
 * and rebuild the profile whenever its sources change. expectToolError turns a thrown ToolError
 * into its message for comparison.
 */
#include "tools/tool_arguments.hpp"

#include "tools/tools.hpp"

#include "platform/app_folders.hpp"
#include "platform/file_access.hpp"
#include "platform/json/parse.hpp"
#include "signature/company_stamp.hpp"
#include "signature/tool_error.hpp"
#include "state/app_settings.hpp"
#include "support/accented_text.hpp"
#include "support/run_async.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_main_thread.hpp"
#include "support/test_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <pwd.h>
#include <unistd.h>

namespace inkwarden {
namespace {

using mcp::Value;
using Arguments = tool::Arguments;

// Creates any missing parent folders first and writes the bytes unchanged.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

/// Tools as the host makes them, in folders of their own.
struct ToolsInFoldersOfTheirOwn {
    // Built in declaration order, since each member needs those above it and Tools needs all the
    // rest.
    testing_support::AppFoldersSandbox sandbox;
    FolderWatch watch;
    AppSettings settings{testing_support::settingsIn(sandbox.path() / "config"), watch};
    testing_support::TestMainThread main;
    testing_support::ManualScheduler scheduler;
    HostStatus status;
    SignatureStore store{scheduler};
    Tools tools{main, status, store, settings};
};

// Any exception other than ToolError passes through. If nothing is thrown the test fails, and the
// empty string returned makes the comparison after it fail too.
std::string expectToolError(const std::function<void()>& action) {
    try {
        action();
    } catch (const ToolError& error) {
        return error.message();
    }
    ADD_FAILURE() << "no ToolError";
    return {};
}

TEST(ToolsTest, StringsAndReasonsAreRequiredNonEmptyTextsCutAtThreeHundredCharacters) {
    // A number, an empty string and a boolean all count as a missing reason.
    for (const auto& reason : {Value(5), Value(""), Value(true)}) {
        EXPECT_EQ(expectToolError([&] { tool::reason({{"reason", reason}}); }), "Missing reason");
    }
    EXPECT_EQ(expectToolError([] { tool::reason({}); }), "Missing reason");
    const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // one flag: two code points, one character
    std::string long_;
    // 301 characters of two code points and eight bytes each; the cut keeps 300 whole characters,
    // 2400 bytes, so it counts characters rather than code points or bytes.
    for (int i = 0; i < 301; ++i) long_ += flag;
    auto cut = tool::reason({{"reason", Value(long_)}});
    EXPECT_EQ(cut.size(), 300 * flag.size());
    EXPECT_EQ(tool::reason({{"reason", Value("Lease")}}), "Lease");
}

// A text a window would spend seconds or minutes laying out is refused, naming its argument,
// whichever reader reads it; real texts, the longest emoji sequences among them, pass whole.
TEST(ToolsTest, EveryTextIsBoundedInBytesAndInCodePointsPerCharacter) {
    const std::string tooLong = "The text of reason is longer than the 4096 bytes (UTF-8) Inkwarden takes. Pass a shorter reason.";
    const std::string heavy = "A character in reason is made of more than 32 code points (such as a letter under a pile of "
                              "accents), more than Inkwarden shows. Pass reason without it.";
    // Woman, man, girl, boy, each with a skin tone, joined: eleven code points, one character.
    const std::string family = "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x91\xA8\xF0\x9F\x8F\xBD"
                               "\xE2\x80\x8D\xF0\x9F\x91\xA7\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x91\xA6\xF0\x9F\x8F\xBD";
    // Each case holds a text and either the refusal it must cause or, when empty, nothing, meaning
    // the text is read whole.
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // none: read whole
    };
    // 4096 bytes pass and 4097 fail. 300 heavily accented letters exceed the byte limit before the
    // per-character one is checked, while a single such letter stays under the bytes and fails on
    // code points. A letter with 31 accents is 32 code points and passes; with 32 it is 33 and is
    // refused. The family sequence has eleven code points, well under the limit.
    const Case cases[] = {
        {"Plain", "Lease for the flat", ""},
        {"ExactlyTheBytes", std::string(4096, 'a'), ""},
        {"OneByteTooMany", std::string(4097, 'a'), tooLong},
        {"ThreeHundredLettersUnderTwoThousandAccentsEach", testing_support::accentedLetters(300, 2000), tooLong},
        {"OneLetterUnderTwoThousandAccents", testing_support::accentedLetters(1, 2000), heavy},
        {"ThirtyOneAccentsOnALetter", testing_support::accentedLetters(60, 31), ""},
        {"ThirtyTwoAccentsOnALetter", "Lease " + testing_support::accentedLetters(1, 32), heavy},
        {"EmojiSequences", family + family + "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Arguments arguments{{"reason", Value(c.text)}};
        // A text that passes comes back the same from text and from string.
        if (c.error.empty()) {
            EXPECT_EQ(tool::text(arguments, "reason"), c.text);
            EXPECT_EQ(tool::string(arguments, "reason"), c.text);
            continue;
        }
        // text and reason refuse with the same message, so reason applies the same bounds.
        EXPECT_EQ(expectToolError([&] { tool::text(arguments, "reason"); }), c.error);
        EXPECT_EQ(expectToolError([&] { tool::reason(arguments); }), c.error);
    }
    // Each reader names its own argument.
    EXPECT_EQ(expectToolError([] { tool::anchorText({{"anchor_text", Value(testing_support::accentedLetters(1, 40))}}); }).substr(0, 34),
              "A character in anchor_text is made");
    // string keeps the byte limit too; 5000 bytes of slashes are refused before the text is used
    // as a path.
    EXPECT_EQ(expectToolError([] { tool::string({{"document_path", Value(std::string(5000, '/'))}}, "document_path"); }),
              "The text of document_path is longer than the 4096 bytes (UTF-8) Inkwarden takes. Pass a shorter "
              "document_path.");
}

TEST(ToolsTest, FlagsPagesAndAnchorsReadOnlyTheirOwnJSONType) {
    // Only a JSON true is true; the string "true", the number 1 and a missing key all read as
    // false.
    EXPECT_TRUE(tool::flag({{"company", Value(true)}}, "company"));
    EXPECT_FALSE(tool::flag({{"company", Value("true")}}, "company"));
    EXPECT_FALSE(tool::flag({{"company", Value(1)}}, "company"));
    EXPECT_FALSE(tool::flag({}, "stamp"));

    struct Case {
        const char* name;
        Value value;
        std::optional<std::int64_t> page;
    };
    // Numbers are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. 1e19 is beyond the range of
    // std::int64_t and gives no page, as text and null do.
    const Case pages[] = {{"Integer", Value(3), 3},          {"Fraction", Value(2.9), 2},
                          {"NegativeFraction", Value(-2.9), -2}, {"Text", Value("2"), std::nullopt},
                          {"Huge", Value(1e19), std::nullopt},    {"Null", Value(), std::nullopt}};
    for (const auto& c : pages) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tool::page({{"page", c.value}}), c.page);
    }
    // Unlike reason, an empty anchor is kept as an empty string; only a value that is not a string
    // counts as none.
    EXPECT_EQ(tool::anchorText({{"anchor_text", Value("")}}), "");
    EXPECT_EQ(tool::anchorText({{"anchor_text", Value(4)}}), std::nullopt);
}

TEST(ToolsTest, BoxesAreClampedOrIgnored) {
    struct Case {
        const char* name;
        Value value;
        std::optional<Placement> placement;
    };
    // Fields are x, y, width. Width is kept between 0.05 and 0.9, and 0.3 is used when it is
    // missing or not a number. x is kept between 0 and one minus the width, so 0.95 with width 0.5
    // becomes 0.5. y is kept between 0.05 and 1, so 0 becomes 0.05 and 2 becomes 1. A missing y,
    // text coordinates or a value that is not an object give no box.
    const Case cases[] = {
        {"ClampedWidthAndLeft", Value::object({{"x", Value(0.95)}, {"y", Value(0)}, {"width", Value(0.5)}}),
         Placement{0.5, 0.05, 0.5}},
        {"DefaultWidthAndFarOut", Value::object({{"x", Value(-1)}, {"y", Value(2)}}), Placement{0, 1.0, 0.3}},
        {"IntegersCount", Value::object({{"x", Value(0)}, {"y", Value(1)}, {"width", Value(1)}}), Placement{0, 1, 0.9}},
        {"TinyWidth", Value::object({{"x", Value(0.2)}, {"y", Value(0.5)}, {"width", Value(0.001)}}),
         Placement{0.2, 0.5, 0.05}},
        {"WidthOfWrongType", Value::object({{"x", Value(0.2)}, {"y", Value(0.5)}, {"width", Value("1")}}),
         Placement{0.2, 0.5, 0.3}},
        {"NoY", Value::object({{"x", Value(0.2)}}), std::nullopt},
        {"TextCoordinates", Value::object({{"x", Value("0.2")}, {"y", Value(0.5)}}), std::nullopt},
        {"NotAnObject", Value::array({Value(0.1), Value(0.2)}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tool::box(&c.value, 0.3), c.placement);
    }
    EXPECT_EQ(tool::box(nullptr, 0.3), std::nullopt);
}

TEST(ToolsTest, SigningRequestReadsTheDocumentAndDeletesOnlyAnInboxCopy) {
    testing_support::AppFoldersSandbox sandbox;
    FolderWatch watch;
    // HOME points into the sandbox so that ~ paths resolve there, outside the inbox.
    testing_support::ScopedEnvironment home("HOME", (sandbox.path() / "home").string());
    const auto inbox = CompanyStamp::inbox(watch);
    writeFile(inbox / "lease.pdf", "%PDF-inbox");
    writeFile(inbox / "sub" / "nested.pdf", "%PDF-nested");
    writeFile(sandbox.path() / "home" / "Desktop" / "a.pdf", "%PDF-home");

    // The page 2.5 is cut to 2. Boxes without a width take 0.3 for the signature and 0.22 for the
    // stamp.
    auto request = tool::signingRequest(watch, {{"document_path", Value((inbox / "lease.pdf").string())},
                                          {"page", Value(2.5)},
                                          {"anchor_text", Value("Tenant")},
                                          {"signature_box", Value::object({{"x", Value(0.1)}, {"y", Value(0.8)}})},
                                          {"stamp_box", Value::object({{"x", Value(0.5)}, {"y", Value(0.8)}})}});
    EXPECT_EQ(request.name, "lease.pdf");
    EXPECT_EQ(request.file, "%PDF-inbox");
    EXPECT_EQ(request.page, 2);
    EXPECT_EQ(request.anchor, "Tenant");
    EXPECT_EQ(request.signatureBox, (Placement{0.1, 0.8, 0.3}));
    EXPECT_EQ(request.stampBox, (Placement{0.5, 0.8, 0.22}));
    // A file read from the top of the inbox is removed afterwards; the nested one below stays.
    EXPECT_FALSE(std::filesystem::exists(inbox / "lease.pdf"));

    EXPECT_EQ(tool::signingRequest(watch, {{"document_path", Value((inbox / "sub" / "nested.pdf").string())}}).file,
              "%PDF-nested");
    EXPECT_TRUE(std::filesystem::exists(inbox / "sub" / "nested.pdf"));
    // The path in each refusal is echoed as the client wrote it, ~ included.
    const std::string refusal = ": it's sandboxed. Copy the document into " + inbox.string() + " and pass that path.";
    // Only the inbox is read: a file in the home folder is refused and left where it is.
    EXPECT_EQ(expectToolError([&] { tool::signingRequest(watch, {{"document_path", Value("~/Desktop/a.pdf")}}); }),
              "Inkwarden can't read ~/Desktop/a.pdf" + refusal);
    EXPECT_TRUE(std::filesystem::exists(sandbox.path() / "home" / "Desktop" / "a.pdf"));

    // A missing file outside the inbox gets the same refusal as an existing one.
    EXPECT_EQ(expectToolError([&] { tool::signingRequest(watch, {{"document_path", Value("~/Desktop/missing.pdf")}}); }),
              "Inkwarden can't read ~/Desktop/missing.pdf" + refusal);
    // Only regular files are read: a folder or a FIFO would never give a document.
    EXPECT_EQ(expectToolError([&] { tool::signingRequest(watch, {{"document_path", Value(inbox.string())}}); }),
              "Inkwarden can't read " + inbox.string() + refusal);
    auto fifo = sandbox.path() / "fifo";
    // The FIFO sits in the sandbox but outside the inbox.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(expectToolError([&] { tool::signingRequest(watch, {{"document_path", Value(fifo.string())}}); }),
              "Inkwarden can't read " + fifo.string() + refusal);
    // An empty path counts as missing, before any file is looked at.
    EXPECT_EQ(expectToolError([&] { tool::signingRequest(watch, {{"document_path", Value("")}}); }), "Missing document_path");
}

TEST(ToolsTest, DocumentsAreReadOnlyFromInsideTheInbox) {
    testing_support::AppFoldersSandbox sandbox;
    FolderWatch watch;
    testing_support::ScopedEnvironment home("HOME", (sandbox.path() / "home").string());
    const auto inbox = CompanyStamp::inbox(watch);
    const auto outside = sandbox.path() / "outside";
    writeFile(outside / "secret.pdf", "%PDF-secret");
    writeFile(inbox / "inside.pdf", "%PDF-inside");
    writeFile(inbox / "sub" / "nested.pdf", "%PDF-nested");
    std::filesystem::create_symlink(outside / "secret.pdf", inbox / "link.pdf");
    std::filesystem::create_directory_symlink(outside, inbox / "linked-folder");
    std::filesystem::create_symlink(inbox / "inside.pdf", inbox / "sub" / "inward.pdf");
    // The user's own name, for the ~user form of a path.
    const auto* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    const std::string user = me->pw_name;

    // Refused outside the inbox as sandboxed; inside it, with what is wrong there, so that the AI
    // does not copy into the inbox again what is already there for nothing.
    const std::string sandboxed = "it's sandboxed. Copy the document into " + inbox.string() + " and pass that path.";
    // Refusals for paths inside the inbox ask for a fresh copy there, instead of the sandboxed
    // wording.
    const std::string again = ". Copy the document into " + inbox.string() + " again and pass that path.";
    const std::string link = "it's a link, and Inkwarden reads only files copied into its inbox" + again;
    struct Case {
        std::string path;
        std::string outcome;  // what is read, or the refusal after "Inkwarden can't read PATH: "
        bool read = false;
    };
    // Paths that climb out with .., including into a sibling folder whose name begins with the
    // inbox's own, are refused as sandboxed. A link is refused whether it is the file or a folder
    // on the way, even when it points back inside. A file used as a folder, a missing file or
    // folder, and a folder given as the file each get their own wording. Paths that stay inside
    // through . or .. are read.
    const Case cases[] = {
        {(outside / "secret.pdf").string(), sandboxed},
        {(inbox / ".." / ".." / "outside" / "secret.pdf").string(), sandboxed},
        {(inbox / "sub" / ".." / ".." / "inbox-not" / "x.pdf").string(), sandboxed},
        {"~" + user + "/../outside/secret.pdf", sandboxed},
        {(inbox / "link.pdf").string(), link},
        {(inbox / "linked-folder" / "secret.pdf").string(),
         "a folder on its way is no folder in its inbox (a link is never followed)" + again},
        {(inbox / "sub" / "inward.pdf").string(), link},  // no link is followed, even inward
        {inbox.string(), sandboxed},
        {"/etc/passwd", sandboxed},
        {(inbox / "gone.pdf").string(), "there's no such file in its inbox" + again},
        {(inbox / "no-folder" / "gone.pdf").string(), "there's no such file in its inbox" + again},
        {(inbox / "inside.pdf" / "x.pdf").string(),
         "a folder on its way is no folder in its inbox (a link is never followed)" + again},
        {(inbox / "sub").string(), "it isn't a regular file" + again},
        {(inbox / "sub" / ".." / "sub" / "nested.pdf").string(), "%PDF-nested", true},
        {(inbox / "." / "inside.pdf").string(), "%PDF-inside", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.read) {
            // Reads pass a size limit of 1024 bytes, well above these small files.
            EXPECT_EQ(tool::signingRequest(watch, {{"document_path", Value(c.path)}}, 1024).file, c.outcome);
        } else {
            EXPECT_EQ(expectToolError([&] { tool::signingRequest(watch, {{"document_path", Value(c.path)}}); }),
                      "Inkwarden can't read " + c.path + ": " + c.outcome);
        }
    }
    EXPECT_TRUE(std::filesystem::exists(outside / "secret.pdf"));
    // The read through ./inside.pdf removed the file, as a read from the top of the inbox does.
    EXPECT_FALSE(std::filesystem::exists(inbox / "inside.pdf")) << "read from the inbox, so removed";
    // The inbox reached through a link to it is still the inbox.
    std::filesystem::create_directory_symlink(inbox, sandbox.path() / "inbox-link");
    writeFile(inbox / "again.pdf", "%PDF-again");
    EXPECT_EQ(CompanyStamp::readFromInbox(watch, sandbox.path() / "inbox-link" / "again.pdf"), "%PDF-again");
}

TEST(ToolsTest, SignedNamesStayWithinTheFileNameLimit) {
    // Only the last extension is dropped, and a name without one keeps everything.
    EXPECT_EQ(tool::signedBaseName("lease.pdf"), "lease-signed");
    EXPECT_EQ(tool::signedBaseName("scan.final.pdf"), "scan.final-signed");
    EXPECT_EQ(tool::signedBaseName("notes"), "notes-signed");
    const std::string ae = "\xC3\xA4";  // two bytes
    for (std::size_t prefix : {0u, 1u}) {
        SCOPED_TRACE(prefix);
        // 250 bytes of name: too long for "-signed-XXXXXXXX.pdf"; the cut never splits a character.
        std::string name = std::string(prefix, 'x');
        while (name.size() < 246) name += ae;
        // The stem is 246 bytes with no prefix and 247 with one. The base may then be at most 242
        // bytes, since 242 plus 13 makes 255, so the stem is cut to 234 or 235 bytes: an even
        // number of bytes after the prefix.
        name += ".pdf";
        const auto base = tool::signedBaseName(name);
        EXPECT_TRUE(base.ends_with("-signed"));
        EXPECT_LE(base.size() + std::string("-XXXXXXXX.pdf").size(), 255u);
        EXPECT_GE(base.size() + std::string("-XXXXXXXX.pdf").size(), 254u);
        // Drops the prefix and the suffix, leaving only the two-byte characters that were kept.
        const auto stem = base.substr(prefix, base.size() - prefix - std::string("-signed").size());
        EXPECT_EQ(stem.size() % 2, 0u) << "whole characters only";
    }
}

TEST(ToolsTest, ALongDocumentNameIsSavedAndAFailedSaveSaysWhyAndKeepsNothing) {
    ToolsInFoldersOfTheirOwn parts;
    const Tools& tools = parts.tools;
    auto save = [&](const std::string& name) {
        // runAsync drives the coroutine to its end and gives back what it returns.
        return testing_support::runAsync([&]() -> boost::asio::awaitable<boost::json::object> {
            auto saving = tools.saved(SignedDocument{"%PDF-signed", 1, std::nullopt, false, false}, name);
            co_return co_await std::move(saving);
        });
    };
    // 200 and 251 bytes: the name itself fits the folder, the name with a suffix would not.
    for (std::size_t length : {200u, 251u}) {
        // A 200-byte name keeps its length; a 251-byte one is shortened, since its suffix would
        // pass 255 bytes.
        auto entry = save(std::string(length - 4, 'n') + ".pdf");
        std::filesystem::path path(std::string(entry.at("signed_pdf_path").as_string()));
        EXPECT_LE(path.filename().string().size(), 255u);
        EXPECT_TRUE(path.filename().string().ends_with(".pdf"));
        EXPECT_EQ(readRegularFile(path), "%PDF-signed");
    }

    // The folder replaced by a file: the client is told in plain words, and nothing is left.
    std::filesystem::remove_all(SignatureStore::folder());
    writeFile(SignatureStore::folder(), "not a folder");
    std::string message;
    try {
        save("lease.pdf");
    } catch (const ToolError& error) {
        message = error.message();
    }
    EXPECT_EQ(message,
              "The signed PDF couldn't be saved after the user signed: its folder was removed or replaced while "
              "Inkwarden was using it. Nothing was kept. Tell the user, and ask again once that is fixed.");
    // The file put in the folder's place is left untouched.
    EXPECT_EQ(readRegularFile(SignatureStore::folder()), "not a folder");
}

TEST(ToolsTest, TheInboxIsThereFromTheStartAndBackWheneverAClientIsSentThere) {
    testing_support::AppFoldersSandbox sandbox;
    FolderWatch watch;
    AppSettings settings(testing_support::settingsIn(sandbox.path() / "config"), watch);
    testing_support::TestMainThread main;
    testing_support::ManualScheduler scheduler;
    HostStatus status;
    SignatureStore store(scheduler);
    // The inbox does not exist yet; creating it is left to the Tools constructor.
    const auto inbox = AppFolders::runtimeCandidate() / "inbox";
    ASSERT_FALSE(std::filesystem::exists(inbox));
    Tools tools(main, status, store, settings);
    // A client that read the path in the tool list copies its file before any call.
    EXPECT_TRUE(std::filesystem::is_directory(inbox));

    // Removes the folder again, so the next call must bring it back.
    std::filesystem::remove(inbox);
    auto profile = testing_support::runAsync([&]() -> boost::asio::awaitable<tool::Contents> {
        co_return co_await tools.call("get_company_profile", {}, std::nullopt);
    });
    // The profile text gives the inbox path to the client.
    EXPECT_NE(std::get<mcp::Tool::Content::Text>(profile.at(0).value).text.find(inbox.string()), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(inbox)) << "the profile sent the client to a missing folder";
}

// The profile is made again only when something it is made of changes: every such change shows
// in the next answer, whoever made it and however.
TEST(ToolsTest, TheCompanyProfileShowsEveryChangeOfWhatItIsMadeOf) {
    ToolsInFoldersOfTheirOwn parts;
    const Tools& tools = parts.tools;
    const auto profile = [&] {
        auto contents = testing_support::runAsync([&]() -> boost::asio::awaitable<tool::Contents> {
            co_return co_await tools.call("get_company_profile", {}, std::nullopt);
        });
        return platform::json::parse(std::get<mcp::Tool::Content::Text>(contents.at(0).value).text);
    };
    // The settings file that the steps write directly, as another program would.
    const auto settings = parts.settings.file().path();
    // Set by the pending-text step and used by the one after it, so the steps must run in this
    // order.
    std::uint64_t ticket = 0;
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* companyText;
        bool hasStamp;
    };
    const Step steps[] = {
        {"written by another program, renamed into place",
         [&] {
             // Written beside the file and renamed into place, so the settings file is replaced
             // all at once.
             writeFile(settings.string() + ".new", R"({"companyText":"First"})");
             std::filesystem::rename(settings.string() + ".new", settings);
         },
         "First", false},
        // The same file, the same size: only its contents tell.
        {"written again in place", [&] { std::ofstream(settings, std::ios::in | std::ios::out) << R"({"companyText":"Other"})"; },
         "Other", false},
        {"a text waiting to be written", [&] { ticket = parts.settings.expect(AppSettings::kCompanyText, "Pending"); },
         "Pending", false},
        {"the wait over", [&] { parts.settings.forget(AppSettings::kCompanyText, ticket); }, "Other", false},
        {"a stamp put there by another program", [&] { writeFile(CompanyStamp::url(parts.watch), "stamp"); }, "Other", true},
        {"the stamp removed", [&] { std::filesystem::remove(CompanyStamp::url(parts.watch)); }, "Other", false},
    };
    // The first answer is remembered; each change must show in the next.
    (void)profile();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        (void)profile();
        step.change();
        const auto now = profile();
        EXPECT_EQ(now.at("company_text"), step.companyText);
        EXPECT_EQ(now.at("has_stamp"), step.hasStamp);
    }
}

TEST(ToolsTest, ReadingStopsAtTheSizeLimit) {
    testing_support::TemporaryFolder folder;
    writeFile(folder / "big", std::string(1025, 'x'));
    // One byte over the limit throws; a file exactly at the limit is read whole.
    EXPECT_THROW(readRegularFile(folder / "big", 1024), std::system_error);
    EXPECT_EQ(readRegularFile(folder / "big", 1025).size(), 1025u);
}

TEST(ToolsTest, SavedDocumentsAreNamedAfterTheirSourceAndWriteIntegers) {
    ToolsInFoldersOfTheirOwn parts;
    const Tools& tools = parts.tools;
    auto entry = testing_support::runAsync([&]() -> boost::asio::awaitable<boost::json::object> {
        auto save = tools.saved(SignedDocument{"%PDF-signed", 3, std::nullopt, true, false}, "contract.final.pdf");
        co_return co_await std::move(save);
    });
    std::filesystem::path path(std::string(entry.at("signed_pdf_path").as_string()));
    EXPECT_EQ(path.parent_path(), SignatureStore::folder());
    EXPECT_TRUE(path.filename().string().starts_with("contract.final-signed-"));
    // The suffix after "-signed-" has eight characters, as the length of the template shows.
    EXPECT_EQ(path.filename().string().size(), std::string("contract.final-signed-12345678.pdf").size());
    EXPECT_EQ(readRegularFile(path), "%PDF-signed");
    auto text = std::get<mcp::Tool::Content::Text>(tool::resultText(entry).value).text;
    // The page comes out as the integer 3, and the keys are in alphabetical order.
    EXPECT_EQ(text, R"({"company_text_added":true,"page":3,"signed_pdf_path":")" + path.string() +
                        R"(","stamp_added":false})");
    EXPECT_EQ(tool::version(), "1.0.0 (1)");
}

}  // namespace
}  // namespace inkwarden
