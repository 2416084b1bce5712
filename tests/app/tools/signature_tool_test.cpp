#include "tools/signature_tool.hpp"

#include "windows/signing_document.hpp"

#include "platform/base64.hpp"
#include "platform/file_access.hpp"
#include "platform/json/parse.hpp"
#include "platform/worker_thread.hpp"
#include "signature/company_stamp.hpp"
#include "signature/tool_error.hpp"
#include "state/app_settings.hpp"
#include "state/host_status.hpp"
#include "support/accented_text.hpp"
#include "support/qt_application.hpp"
#include "support/refused_documents.hpp"
#include "support/run_async.hpp"
#include "support/signing_fixtures.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_main_thread.hpp"
#include "support/test_settings.hpp"

#include <gtest/gtest.h>


#include <atomic>
#include <fstream>
#include <future>
#include <regex>

namespace inkwarden {
namespace {

using namespace std::chrono_literals;
using testing_support::runAsync;

std::string stampPng() { return testing_support::imageBytes(80, 50, Qt::blue); }

using testing_support::pdfOfPages;

std::string locked(const std::string& pdf) { return testing_support::encryptedPdf(pdf, "secret"); }

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

/// A signature window that only records what it was asked and runs the test's script once shown.
class FakeWindow final : public RequestWindow {
public:
    FakeWindow(std::function<void()> onShow, std::atomic<int>& closings) : onShow_(std::move(onShow)), closings_(closings) {}
    void setCloseHandler(std::function<void()> handler) override { closeHandler = std::move(handler); }
    void show() override {
        if (onShow_) onShow_();
    }
    void close() override { ++closings_; }

    std::function<void()> closeHandler;

private:
    std::function<void()> onShow_;
    std::atomic<int>& closings_;
};

/// What the window was shown.
struct Shown {
    QString client;
    QString reason;
    std::optional<QString> document;
    std::optional<QString> companyText;
    bool stamp = false;
    /// The pages of the document as the window came up, and once it was open.
    std::optional<int> previewPagesAtFirst;
    std::optional<int> previewPage;
    std::optional<int> previewPages;
};

const Strokes kInk = {{{10, 10}, {110, 60}}};

struct SignatureToolFixture : ::testing::Test {
    using Script = std::function<void(const SignatureQuestion&, RequestGate::Finish<std::optional<Answer>>, FakeWindow&)>;

    SignatureToolFixture() {
        testing_support::qtApplication();
        SignatureTool::install(tools, capture);
    }
    ~SignatureToolFixture() override {
        // A document still opening is handed to the main thread when done, which must be there.
        waitForWorkToEnd(std::chrono::seconds(30));
        main.run([this] {
            scheduler.advance(1h);
            store.reset();
        });
    }

    /// The window answers with `answer` as soon as it is shown.
    static Script answering(std::function<std::optional<Answer>(const SignatureQuestion&)> answer) {
        return [answer](const SignatureQuestion& question, auto finish, FakeWindow&) { finish(answer(question)); };
    }
    static Script signing(Strokes strokes = kInk, bool keepText = true, bool keepStamp = true) {
        return answering([=](const SignatureQuestion& question) {
            return std::optional<Answer>(Answer{strokes, keepText ? question.companyText : std::nullopt,
                                                keepStamp && question.stamp.has_value()});
        });
    }

    std::unique_ptr<RequestWindow> makeWindow(SignatureQuestion question, RequestGate::Finish<std::optional<Answer>> finish) {
        Shown seen{question.client, question.reason, question.document, question.companyText,
                   question.stamp.has_value(), std::nullopt, std::nullopt, std::nullopt};
        if (question.preview) seen.previewPagesAtFirst = question.preview->pageCount();
        shown.push_back(seen);
        lastFinish = finish;
        auto window = std::make_unique<FakeWindow>(
            [this, run = script, question, finish] {
                // Later, as a user would answer once the window is up and the document in it.
                main.post([this, run, question, finish] {
                    afterDocument(question, std::chrono::steady_clock::now() + 30s, [=, this] {
                        if (question.preview) {
                            shown.back().previewPage = question.preview->page();
                            shown.back().previewPages = question.preview->pageCount();
                        }
                        run(question, finish, *openWindow);
                    });
                });
            },
            closings);
        openWindow = window.get();
        windowShown = true;
        return window;
    }

    /// Runs `then` on the main thread once the question's document is open or failed to open (at
    /// once without one), or after `deadline`.
    void afterDocument(const SignatureQuestion& question, std::chrono::steady_clock::time_point deadline,
                       std::function<void()> then) {
        if (!question.preview || question.preview->isSettled() || std::chrono::steady_clock::now() > deadline) {
            then();
            return;
        }
        main.post([=, this] { afterDocument(question, deadline, then); });
    }

    tool::Contents call(tool::Arguments arguments) {
        return runAsync([&]() -> boost::asio::awaitable<tool::Contents> {
            co_return co_await tools.call("request_signature", arguments, std::string("Claude"));
        });
    }

    boost::json::object result(tool::Arguments arguments) {
        auto contents = call(std::move(arguments));
        EXPECT_EQ(contents.size(), 2u);
        const auto& image = std::get<mcp::Tool::Content::Image>(contents.at(1).value);
        EXPECT_EQ(image.mimeType, "image/png");
        lastImage = platform::base64Decode(image.data).value_or("");
        const auto& text = std::get<mcp::Tool::Content::Text>(contents.at(0).value).text;
        return platform::json::parse(text).as_object();
    }

    std::string error(tool::Arguments arguments) {
        try {
            call(std::move(arguments));
        } catch (const ToolError& error) {
            return error.message();
        }
        return "(no error)";
    }

    bool gateOpen() {
        return main.run([this] { return gate.isOpen(); });
    }

    static tool::Arguments reason(tool::Arguments more = {}) {
        more["reason"] = mcp::Value("Lease for the flat");
        return more;
    }

    testing_support::AppFoldersSandbox folders;
    FolderWatch watch;
    AppSettings settings{testing_support::settingsIn(folders.path() / "config"), watch};
    testing_support::TestMainThread main;
    testing_support::ManualScheduler scheduler;  // used on the main thread
    HostStatus status;
    std::unique_ptr<SignatureStore> store = main.run([this] { return std::make_unique<SignatureStore>(scheduler); });
    Tools tools{main, status, *store, settings};
    RequestGate gate{scheduler};
    SignatureCapture capture{gate, *store, settings, [this](SignatureQuestion question, RequestGate::Finish<std::optional<Answer>> finish) {
                                 return makeWindow(std::move(question), std::move(finish));
                             }};
    Script script = signing();
    std::vector<Shown> shown;
    FakeWindow* openWindow = nullptr;
    std::atomic<bool> windowShown = false;
    std::atomic<int> closings = 0;
    RequestGate::Finish<std::optional<Answer>> lastFinish;
    std::string lastImage;
};

using RequestSignatureTest = SignatureToolFixture;

std::vector<std::string> keys(const boost::json::object& object) {
    std::vector<std::string> out;
    for (const auto& entry : object) out.emplace_back(entry.key());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(RequestSignatureTest, PlainSignatureIsSavedAndReturned) {
    const auto answer = result(reason());
    EXPECT_EQ(keys(answer), (std::vector<std::string>{"deleted_after_seconds", "height", "note", "path", "status", "width"}));
    EXPECT_EQ(answer.at("status"), "signed");
    EXPECT_EQ(answer.at("deleted_after_seconds"), 600);
    EXPECT_EQ(answer.at("note"), "Black ink on a transparent background. Use it for this document only.");
    EXPECT_EQ(answer.at("width"), 360);
    EXPECT_EQ(answer.at("height"), 210);
    const std::filesystem::path path(std::string(answer.at("path").as_string()));
    EXPECT_EQ(path.parent_path(), SignatureStore::folder());
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("signature-[0-9A-F]{8}\\.png")));
    EXPECT_EQ(readRegularFile(path), lastImage);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].client, "Claude");
    EXPECT_EQ(shown[0].reason, "Lease for the flat");
    EXPECT_FALSE(shown[0].document);
    EXPECT_FALSE(shown[0].companyText);
    EXPECT_FALSE(shown[0].stamp);
    EXPECT_FALSE(gateOpen());
    // Deleted ten minutes later.
    main.run([this] { scheduler.advance(600s); });
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RequestSignatureTest, CompanyTextAndStampFollowWhatIsSetUpAndKept) {
    const std::string text = "Jane Doe\nManaging Director";
    const auto stamp = stampPng();
    struct Case {
        const char* name;
        bool companyFlag, stampFlag;
        bool textSetUp, stampSetUp;
        bool keepText, keepStamp;
        std::map<std::string, std::string> expected;  // key -> value ("*" for a path)
        bool offeredText, offeredStamp;
    };
    const std::string noText = SignatureTool::kNoCompanyText;
    const std::string noStamp = SignatureTool::kNoStamp;
    const std::vector<Case> cases = {
        {"not asked", false, false, true, true, true, true, {}, false, false},
        {"text asked, none set up", true, false, false, true, true, true, {{"company_text_note", noText}}, false, false},
        {"text kept", true, false, true, false, true, true, {{"company_text", text}}, true, false},
        {"text left out", true, false, true, false, false, true,
         {{"company_text_note", SignatureTool::kCompanyTextDeclined}}, true, false},
        {"stamp asked, none set up", false, true, true, false, true, true, {{"stamp_note", noStamp}}, false, false},
        {"stamp kept", false, true, false, true, true, true, {{"stamp_path", "*"}}, false, true},
        {"stamp left out", false, true, false, true, true, false, {{"stamp_note", SignatureTool::kStampDeclined}}, false,
         true},
        {"both kept", true, true, true, true, true, true, {{"company_text", text}, {"stamp_path", "*"}}, true, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        settings.setCompanyText(test.textSetUp ? text : "");
        if (test.stampSetUp)
            CompanyStamp::save(watch, stamp);
        else
            CompanyStamp::remove(watch);
        script = signing(kInk, test.keepText, test.keepStamp);
        shown.clear();
        tool::Arguments arguments = reason();
        if (test.companyFlag) arguments["company"] = mcp::Value(true);
        if (test.stampFlag) arguments["stamp"] = mcp::Value(true);
        const auto answer = result(arguments);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].companyText.has_value(), test.offeredText);
        EXPECT_EQ(shown[0].stamp, test.offeredStamp);
        EXPECT_EQ(answer.size(), 6 + test.expected.size());
        for (const auto& [key, value] : test.expected) {
            ASSERT_TRUE(answer.contains(key)) << key;
            if (value != "*") {
                EXPECT_EQ(answer.at(key).as_string(), value) << key;
                continue;
            }
            const std::filesystem::path path(std::string(answer.at(key).as_string()));
            EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("stamp-[0-9A-F]{8}\\.png")));
            EXPECT_EQ(readRegularFile(path), stamp) << "the stored stamp, unchanged";
        }
        // A kept caption makes the image taller than the bare ink.
        EXPECT_EQ(answer.at("height").as_int64() > 210, answer.contains("company_text"));
    }
}

TEST_F(RequestSignatureTest, StoredStampThatIsNoImageCountsAsNone) {
    // The window cannot show it, so the user never had the choice to leave it out.
    writeFile(CompanyStamp::url(watch), "not an image");
    tool::Arguments arguments = reason();
    arguments["stamp"] = mcp::Value(true);
    const auto answer = result(arguments);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].stamp);
    EXPECT_EQ(answer.at("stamp_note"), SignatureTool::kNoStamp);
    EXPECT_FALSE(answer.contains("stamp_path"));
}

TEST_F(RequestSignatureTest, UnansweredWindowsAndEmptyInkFailAndFreeTheGate) {
    struct Case {
        const char* name;
        Script script;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"cancel", answering([](const SignatureQuestion&) { return std::optional<Answer>(); }), RequestGate::cancelText},
        {"close button", [](const SignatureQuestion&, auto, FakeWindow& window) { window.closeHandler(); },
         RequestGate::cancelText},
        {"nobody answers", [this](const SignatureQuestion&, auto, FakeWindow&) { scheduler.advance(300s); },
         RequestGate::timeOutText},
        {"no strokes", signing({}), SignatureCapture::kEmptyText},
        {"only empty strokes", signing({{}, {}}), SignatureCapture::kEmptyText},
    };
    for (const auto& test : cases) {
        script = test.script;
        EXPECT_EQ(error(reason()), test.error) << test.name;
        EXPECT_FALSE(gateOpen()) << test.name;
        EXPECT_EQ(main.run([this] { return store->count(); }), 0) << test.name;
    }
    // The gate is free: the next request is shown and signed.
    script = signing();
    EXPECT_EQ(result(reason()).at("status"), "signed");
}

TEST_F(RequestSignatureTest, ArgumentErrorsComeBeforeAnyWindow) {
    const auto inbox = tool::pathText(CompanyStamp::inbox(watch));
    writeFile(CompanyStamp::inbox(watch) / "locked.pdf", locked(pdfOfPages(2)));
    writeFile(CompanyStamp::inbox(watch) / "notes.txt", "plain words");
    struct Case {
        const char* name;
        tool::Arguments arguments;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no reason", {}, "Missing reason"},
        {"empty reason", {{"reason", mcp::Value("")}}, "Missing reason"},
        {"reason of letters under thousands of accents", {{"reason", mcp::Value(testing_support::accentedLetters(300, 2000))}},
         "The text of reason is longer than the 4096 bytes (UTF-8) Inkwarden takes. Pass a shorter reason."},
        {"document named with a letter under thousands of accents",
         reason({{"document", mcp::Value("Lease " + testing_support::accentedLetters(1, 2000))}}),
         "A character in document is made of more than 32 code points (such as a letter under a pile of accents), "
         "more than Inkwarden shows. Pass document without it."},
        {"unreadable file", reason({{"document_path", mcp::Value("~/no/such/file.pdf")}}),
         "Inkwarden can't read ~/no/such/file.pdf: it's sandboxed. Copy the document into " + inbox +
             " and pass that path, or leave out document_path."},
        {"locked PDF", reason({{"document_path", mcp::Value(tool::pathText(CompanyStamp::inbox(watch) / "locked.pdf"))}}),
         DocumentBytes::kLockedText},
        {"not a document", reason({{"document_path", mcp::Value(tool::pathText(CompanyStamp::inbox(watch) / "notes.txt"))}}),
         DocumentBytes::kUnreadableText},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(error(test.arguments), test.error) << test.name;
        EXPECT_FALSE(gateOpen()) << test.name << ": a call that failed first still holds the gate";
    }
    EXPECT_TRUE(shown.empty());
    // The inbox copies went, even though they could not be shown.
    EXPECT_FALSE(std::filesystem::exists(CompanyStamp::inbox(watch) / "locked.pdf"));
    EXPECT_FALSE(std::filesystem::exists(CompanyStamp::inbox(watch) / "notes.txt"));
}

TEST_F(RequestSignatureTest, AFileThatCannotBeShownIsRefusedBeforeAnyWindow) {
    for (const auto& refused : testing_support::refusedDocuments()) {
        SCOPED_TRACE(refused.name);
        const auto path = CompanyStamp::inbox(watch) / refused.name;
        writeFile(path, refused.bytes);
        EXPECT_EQ(error(reason({{"document_path", mcp::Value(tool::pathText(path))}})), refused.text);
        EXPECT_FALSE(gateOpen());
        EXPECT_FALSE(std::filesystem::exists(path)) << "the inbox copy went, though it could not be shown";
    }
    EXPECT_FALSE(windowShown);
    EXPECT_TRUE(shown.empty()) << "no window is made for it";
}

TEST_F(RequestSignatureTest, DocumentIsShownByNameAndOnItsPage) {
    const auto pdf = pdfOfPages(4);
    struct Case {
        const char* name;
        tool::Arguments more;
        std::optional<QString> document;
        std::optional<int> page;
    };
    const auto file = CompanyStamp::inbox(watch) / "lease 2026.pdf";
    const auto path = tool::pathText(file);
    const std::vector<Case> cases = {
        {"name only", {{"document", mcp::Value("Lease")}}, QString("Lease"), std::nullopt},
        {"empty name is kept", {{"document", mcp::Value("")}}, QString(""), std::nullopt},
        {"name not a string", {{"document", mcp::Value(3)}}, std::nullopt, std::nullopt},
        {"file gives its name", {{"document_path", mcp::Value(path)}}, QString("lease 2026.pdf"), 1},
        {"file on a page", {{"document_path", mcp::Value(path)}, {"page", mcp::Value(3.7)}}, QString("lease 2026.pdf"), 3},
        {"page past the end", {{"document_path", mcp::Value(path)}, {"page", mcp::Value(9)}}, QString("lease 2026.pdf"), 4},
        {"given name wins", {{"document_path", mcp::Value(path)}, {"document", mcp::Value("Lease")}}, QString("Lease"), 1},
        {"empty path is no document", {{"document_path", mcp::Value("")}}, std::nullopt, std::nullopt},
    };
    for (const auto& test : cases) {
        writeFile(file, pdf);
        shown.clear();
        EXPECT_EQ(result(reason(test.more)).at("status"), "signed") << test.name;
        ASSERT_EQ(shown.size(), 1u) << test.name;
        EXPECT_EQ(shown[0].document, test.document) << test.name;
        EXPECT_EQ(shown[0].previewPage, test.page) << test.name;
        if (test.page) {
            EXPECT_EQ(shown[0].previewPages, 4) << test.name;
            EXPECT_FALSE(std::filesystem::exists(file)) << test.name << ": the inbox copy is deleted";
        }
    }
}

TEST_F(RequestSignatureTest, TheWindowComesUpBeforeItsDocumentIsOpen) {
    // Opening a heavy document takes seconds: the window and the pad are there meanwhile, and the
    // pages come once it is open.
    const auto file = CompanyStamp::inbox(watch) / "lease.pdf";
    writeFile(file, pdfOfPages(4));
    EXPECT_EQ(result(reason({{"document_path", mcp::Value(tool::pathText(file))}, {"page", mcp::Value(3)}})).at("status"),
              "signed");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].previewPagesAtFirst, 0);
    EXPECT_EQ(shown[0].previewPages, 4);
    EXPECT_EQ(shown[0].previewPage, 3);
}

TEST_F(RequestSignatureTest, ADocumentThatCannotBeOpenedOnceTheWindowIsUpEndsItWithWhy) {
    script = [](const SignatureQuestion&, auto, FakeWindow&) {};  // the user takes their time
    std::promise<SignatureCapture::Outcome> ended;
    main.run([&] {
        SignatureCapture::Ask ask;
        ask.client = "Claude";
        ask.reason = "Lease for the flat";
        ask.preview = DocumentPreview::open(main, "%PDF-1.7\nbroken beyond repair", std::nullopt, "lease.pdf");
        capture.sign(std::move(ask), [&ended](SignatureCapture::Outcome outcome) { ended.set_value(std::move(outcome)); });
    });
    auto outcome = ended.get_future();
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    const auto error = outcome.get().error;
    ASSERT_TRUE(error);
    std::string message = "(no ToolError)";
    try {
        std::rethrow_exception(error);
    } catch (const ToolError& toolError) {
        message = toolError.message();
    } catch (...) {
    }
    EXPECT_EQ(message, DocumentBytes::damagedText("lease.pdf"));
    EXPECT_TRUE(windowShown);
    EXPECT_EQ(closings, 1);
    EXPECT_FALSE(gateOpen());
    EXPECT_EQ(main.run([this] { return store->count(); }), 0);

    // A loop in the page tree is found only once the pages are read, which the opening does
    // behind the window.
    const auto loop = CompanyStamp::inbox(watch) / "loop.pdf";
    writeFile(loop, testing_support::loopingPdf());
    EXPECT_EQ(this->error(reason({{"document_path", mcp::Value(tool::pathText(loop))}})),
              "Inkwarden can't open loop.pdf: its list of pages loops back on itself, so the PDF is damaged. Ask the "
              "user for a repaired copy.");
    EXPECT_EQ(shown.size(), 2u) << "its window came up";
    EXPECT_EQ(closings, 2) << "and closed once it could not open";
    EXPECT_FALSE(gateOpen());
}

TEST_F(RequestSignatureTest, SecondRequestWhileTheWindowIsOpenIsBusy) {
    script = [](const SignatureQuestion&, auto, FakeWindow&) {};  // the user takes their time
    auto first = std::async(std::launch::async, [this] { return result(reason()); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!windowShown && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(windowShown);

    EXPECT_EQ(error(reason()), RequestGate::busyText);
    // A document passed meanwhile is not even read: its inbox copy stays for the next try.
    const auto waiting = CompanyStamp::inbox(watch) / "notes.txt";
    writeFile(waiting, "plain words");
    EXPECT_EQ(error(reason({{"document_path", mcp::Value(tool::pathText(waiting))}})), RequestGate::busyText);
    EXPECT_TRUE(std::filesystem::exists(waiting));
    EXPECT_TRUE(gateOpen());
    EXPECT_EQ(shown.size(), 1u);

    // The first window is undisturbed and still answers.
    main.run([this] { lastFinish(Answer{kInk, std::nullopt, false}); });
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(first.get().at("status"), "signed");
    EXPECT_FALSE(gateOpen());
}

}  // namespace
}  // namespace inkwarden
