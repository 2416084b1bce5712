/*
 * Drives the sign_document and sign_documents tools from argument checks to the saved, signed
 * PDFs, with a scripted window standing in for the user. The fixture installs the tools against a
 * DocumentSigning whose window factory builds ScriptedWindow objects. When shown, each window
 * records its content on the main thread and then acts as the fixture's `act` field says, either
 * at once or after whenAllOpen reports its documents opened. A test sets `act` and `leaveOut`,
 * calls a tool through runAsync, and then reads the fixture's main-thread fields through main.run
 * so it sees what the window callbacks wrote. The builders at the top make PDFs that must be
 * refused: too many pages, one page listed over and over, and a stream that inflates past the
 * unpacked limit.
 */
#include "tools/document_signing_tools.hpp"

#include "windows/signing_document.hpp"

#include "platform/file_access.hpp"
#include "platform/json/parse.hpp"
#include "platform/worker_thread.hpp"
#include "signature/company_stamp.hpp"
#include "signature/signature_store.hpp"
#include "signature/tool_error.hpp"
#include "state/app_settings.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/pdf_objects.hpp"
#include "support/qt_application.hpp"
#include "support/refused_documents.hpp"
#include "support/run_async.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_settings.hpp"
#include "support/test_main_thread.hpp"

#include <gtest/gtest.h>


#include <sys/resource.h>

#include <fstream>

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>

namespace inkwarden {
namespace {

using testing::FixturePage;
using testing::pngBytes;
using testing::makePdf;
using testing::pdfOfObjects;
using testing_support::loopingPdf;
using testing_support::runAsync;

// Creates the parent folders first so paths in inbox subfolders such as "elsewhere" can be
// written; an existing file is replaced, and the temporary stream closes at the end of the
// statement.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

/// `count` empty pages.
std::string manyPages(int count) {
    // Objects are numbered by position from 1, so the catalog is 1 and points at the page tree in
    // slot 2, which stays empty until the kids are known. For count = 2 the loop gives kids "3 0 R
    // 4 0 R " and two page objects numbered 3 and 4.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < count; ++i) {
        kids += std::to_string(i + 3) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
    }
    // /Count matches the real number of kids here, unlike repeatedKids and the counted.pdf case
    // further down.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    return pdfOfObjects(objects);
}

/// One page that the page tree's /Kids name 200,000 times, while /Count says 1: 1.2 MB that a
/// reader listing the pages turns into 200,000 copies of the page.
std::string repeatedKids() {
    std::string kids;
    // Each "3 0 R " is 6 bytes, so 200,000 of them come to the 1.2 MB above, and every one names
    // the same object 3.
    for (int i = 0; i < 200000; ++i) kids += "3 0 R ";
    return pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [" + kids + "] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"});
}

/// The most memory this process has held so far, in KiB.
long peakKiB() {
    rusage usage{};
    // ru_maxrss is a high-water mark that never goes down, so a difference of two readings shows
    // only how far the peak rose in between.
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// One page whose content stream unpacks to `unpacked` zero bytes.
std::string inflatingPdf(std::size_t unpacked) {
    std::string packed;
    {
        // The braces end both pipeline stages before `packed` is read below; Pl_String appends
        // what the deflate stage passes on into `packed`.
        Pl_String sink("packed", nullptr, packed);
        Pl_Flate deflate("deflate", &sink, Pl_Flate::a_deflate);
        const std::string zeros(1 << 20, '\0');
        // Writes the zeros in 1 MiB chunks and clips the last one: for unpacked = 2.5 MiB the
        // writes are 1 MiB, 1 MiB and 0.5 MiB, so the input never has to exist whole in memory.
        for (std::size_t done = 0; done < unpacked; done += zeros.size()) deflate.write(
            reinterpret_cast<const unsigned char*>(zeros.data()), std::min(zeros.size(), unpacked - done));
        deflate.finish();
    }
    // /Length is the packed size so a reader finds the end of object 4, the page's content stream;
    // only inflating it reveals its real size.
    return pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
                         "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" +
                             packed + "\nendstream"});
}

/// What the scripted user does once the window is shown.
enum class Act { sign, cancel, close, wait, answerNothing, answerEmpty, signWithoutPicture, quit, cancelWhileOpening, closeWhileOpening };

/// The document signing window with a scripted user in place of a person.
class ScriptedWindow final : public RequestWindow {
public:
    // Stored rather than called, so a test can act as the close button by calling it later on the
    // main thread.
    void setCloseHandler(std::function<void()> handler) override { closeHandler = std::move(handler); }
    void show() override { act(); }
    // Closing only counts, so tests can check that a window came up and went away once per failed
    // opening.
    void close() override { ++*closings; }

    int* closings = nullptr;
    std::function<void()> act;
    std::function<void()> closeHandler;
};

// Member order matters: `main` and `scheduler` come before `store`, which is built on the main
// thread, and `tools` and `signing` need the store, gate and settings declared above them.
struct DocumentSigningFixture : ::testing::Test {
    DocumentSigningFixture() { DocumentSigningTools::install(tools, signing); }
    // The body runs before any member is destroyed, so the content held in `shown` and the store
    // are released on the main thread while `main` still exists.
    ~DocumentSigningFixture() override {
        main.run([this] {
            shown.clear();
            store.reset();
        });
    }

    // Ownership of the window goes to DocumentSigning; `raw` stays valid as long as it lives. The
    // content is held strongly by `act`, so by the window, while the whenAllOpen callback below
    // holds only a weak reference.
    std::unique_ptr<RequestWindow> makeWindow(DocumentSigningContent content, DocumentSigning::OnAnswer onAnswer) {
        ++windowsMade;
        auto window = std::make_unique<ScriptedWindow>();
        auto* raw = window.get();
        raw->closings = &closings;
        auto shared = std::make_shared<DocumentSigningContent>(std::move(content));
        raw->act = [this, raw, shared, onAnswer] {
            // Counts the documents already settled at show time; tests expect 0, which shows the
            // window appears before any opening finishes.
            settledAtShow = 0;
            for (const auto& document : shared->documents) settledAtShow += document.isSettled();
            // For the two acts that end during opening, only a weak reference is kept, so a test
            // can see whether anything besides the window held the content; the other acts keep it
            // in `shown` for later checks.
            if (act == Act::cancelWhileOpening || act == Act::closeWhileOpening) {
                // What the window holds is not kept here: it goes with the window.
                opening = shared;
                openingCount = shared->documents.size();
            } else {
                shown.push_back(shared);
            }
            if (act == Act::cancelWhileOpening) {
                // Answers with no signing at all before the documents have opened.
                onAnswer(std::nullopt);
                return;
            }
            if (act == Act::closeWhileOpening) {
                // Posted rather than called, so the close handler runs after show() has returned,
                // as a real close button would.
                main.post([raw] { raw->closeHandler(); });
                return;
            }
            // The user acts once the documents are open. The window holds what it shows; the
            // documents' openings hold this until they settle.
            whenAllOpen(shared->documents, [this, raw, content = std::weak_ptr(shared), onAnswer](std::vector<SigningJob> jobs) {
                // The content is gone once the window is, and then the scripted user no longer
                // answers.
                auto shared = content.lock();
                if (!shared) return;
                // Records how many jobs this window got once all its documents opened, in the
                // order of the windows.
                opened.push_back(jobs.size());
                respond(raw, shared, jobs, onAnswer);
            });
        };
        return window;
    }

    // Plays the user's answer for `act` once the documents are open; every branch answers through
    // onAnswer, the window's close handler, the scheduler or the gate.
    void respond(ScriptedWindow* raw, const std::shared_ptr<DocumentSigningContent>& shared,
                 const std::vector<SigningJob>& jobs, const DocumentSigning::OnAnswer& onAnswer) {
            switch (act) {
            case Act::sign:
            case Act::signWithoutPicture: {
                std::vector<DocumentState> states;
                // Every document starts in its initial state; the indices in leaveOut are then
                // unticked, and at() throws if one is past the number of jobs.
                for (const auto& job : jobs) states.push_back(DocumentState::initial(job));
                for (auto k : leaveOut) states.at(k).include = false;
                // Company text is chosen whenever the window was offered some, and the stamp is
                // passed on as the window received it, which may be null.
                SigningChoices choices{RenderedSignature{pngBytes(testing::solidImage(690, 240, Qt::red)), 690, 240, 0.75},
                                       shared->companyText.has_value(), shared->stamp};
                auto outcome = SigningAction::sign(jobs, states, choices);
                // Drops the page picture from every signed answer, so a test can see a signed
                // result with no image content.
                if (act == Act::signWithoutPicture)
                    for (auto& answer : *outcome.answers)
                        if (answer) answer->pagePNG.reset();
                onAnswer(std::move(outcome.answers));
                break;
            }
            case Act::cancel: onAnswer(std::nullopt); break;
            case Act::close: main.post([raw] { raw->closeHandler(); }); break;
            // Moves the manual clock past the gate's time-out so the gate gives up without any
            // real waiting.
            case Act::wait: main.post([this] { scheduler.advance(gate.timeout); }); break;
            // A list with one empty entry, and the empty list on the next line: both mean nothing
            // was signed.
            case Act::answerNothing: onAnswer(SigningAnswers{std::nullopt}); break;
            case Act::answerEmpty: onAnswer(SigningAnswers{}); break;
            case Act::quit: main.post([this] { gate.quit(); }); break;
            // These acts already answered or closed when the window was shown.
            case Act::cancelWhileOpening:
            case Act::closeWhileOpening: break;
            }
    }

    // Captures by reference, which holds because runAsync hands back the finished contents before
    // this returns; the string is the client name a window shows.
    tool::Contents call(const std::string& name, tool::Arguments arguments) {
        return runAsync([&]() -> boost::asio::awaitable<tool::Contents> {
            co_return co_await tools.call(name, arguments, std::string("Claude"));
        });
    }

    // Only ToolError is turned into its message; any other exception propagates and fails the
    // test. The sentinel makes an unexpected success show plainly in EXPECT_EQ.
    std::string error(const std::string& name, tool::Arguments arguments) {
        try {
            call(name, std::move(arguments));
        } catch (const ToolError& error) {
            return error.message();
        }
        return "(no error)";
    }

    // Expects a text first: at() throws on empty contents and std::get throws if the first item is
    // not text.
    static std::string text(const tool::Contents& contents) {
        return std::get<mcp::Tool::Content::Text>(contents.at(0).value).text;
    }

    /// A one-page PDF in the inbox (or `folder`) named `name`; its path.
    std::string document(const std::string& name, std::optional<std::filesystem::path> folder = std::nullopt) {
        // The page text "Agreement" is what the signed PDF is checked for after signing.
        FixturePage page;
        page.text = "Agreement";
        // Defaults to the inbox, the folder the tools read from; another folder lets two documents
        // share a name.
        auto path = folder.value_or(CompanyStamp::inbox(watch)) / name;
        writeFile(path, makePdf({page}));
        return path.string();
    }

    static mcp::Value entry(const std::string& path) { return mcp::Value(mcp::Value::Object{{"document_path", mcp::Value(path)}}); }

    // Every request made with it carries the same fixed reason.
    static tool::Arguments many(mcp::Value::Array documents) {
        return {{"reason", mcp::Value("Lease renewal")}, {"documents", mcp::Value(std::move(documents))}};
    }

    QApplication& app = testing_support::qtApplication();
    testing_support::AppFoldersSandbox folders;
    FolderWatch watch;
    AppSettings settings{testing_support::settingsIn(folders.path() / "config"), watch};
    testing_support::TestMainThread main;
    // The gate and the timed steps run on this clock, so time passes only when a test advances it.
    testing_support::ManualScheduler scheduler;  // used on the main thread
    RequestGate gate{scheduler};
    HostStatus status;
    // Built on the main thread, where the destructor also resets it.
    std::unique_ptr<SignatureStore> store = main.run([this] { return std::make_unique<SignatureStore>(scheduler); });
    Tools tools{main, status, *store, settings};
    // Counts calls of the second callback given to DocumentSigning; refused and busy calls must
    // not cause any.
    int cacheClears = 0;
    DocumentSigning signing{gate, status, settings,
                            [this](DocumentSigningContent content, DocumentSigning::OnAnswer onAnswer) {
                                return makeWindow(std::move(content), std::move(onAnswer));
                            },
                            [this] { ++cacheClears; }};
    // The scripted user signs unless a test says otherwise; the value is read when each window is
    // shown.
    Act act = Act::sign;
    // Indices of documents the scripted user leaves out when signing.
    std::vector<std::size_t> leaveOut;
    std::vector<std::shared_ptr<DocumentSigningContent>> shown;  // main thread
    std::vector<std::size_t> opened;  // main thread: the documents of each window once open, in turn
    int closings = 0;                                            // main thread
    int windowsMade = 0;                                         // main thread
    int settledAtShow = -1;                                      // main thread
    std::weak_ptr<DocumentSigningContent> opening;               // main thread
    std::size_t openingCount = 0;                                // main thread
};

struct SignDocumentsTest : DocumentSigningFixture {};

TEST_F(SignDocumentsTest, RefusesBadDocumentListsBeforeReadingAnyFile) {
    // Reading a document removes its inbox copy, so the copy still existing after each case shows
    // nothing was read.
    const auto inboxCopy = document("lease.pdf");
    // One over the limit of 20, all naming the same file.
    mcp::Value::Array twentyOne(21, entry(inboxCopy));
    struct Case {
        const char* name;
        tool::Arguments arguments;
        std::string error;
    };
    const Case cases[] = {
        {"Absent", {{"reason", mcp::Value("r")}}, "Pass at least one document in documents."},
        {"Empty", many({}), "Pass at least one document in documents."},
        {"AString", {{"reason", mcp::Value("r")}, {"documents", mcp::Value(inboxCopy)}},
         "Pass at least one document in documents."},
        {"AnObject", {{"reason", mcp::Value("r")}, {"documents", entry(inboxCopy)}},
         "Pass at least one document in documents."},
        {"TwentyOne", many(twentyOne), "At most 20 documents in one request."},
        {"ReasonFirst", {{"documents", mcp::Value(twentyOne)}}, "Missing reason"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error("sign_documents", c.arguments), c.error);
        EXPECT_TRUE(std::filesystem::exists(inboxCopy)) << "no file may be read before the list is accepted";
    }
    EXPECT_TRUE(main.run([this] { return shown.empty(); }));
}

TEST_F(SignDocumentsTest, TwentyDocumentsAreAccepted) {
    mcp::Value::Array twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(entry(document("doc" + std::to_string(i) + ".pdf")));
    // Twenty is the most one request may pass and all twenty open; answering one empty entry then
    // gives a result of one entry.
    act = Act::answerNothing;  // one absent entry; the rest of the list is short
    auto result = platform::json::parse(text(call("sign_documents", many(twenty))));
    EXPECT_EQ(main.run([this] { return opened.at(0); }), 20u);
    EXPECT_EQ(result.at("documents").as_array().size(), 1u) << "entries go as far as the shorter list";
}

TEST_F(SignDocumentsTest, AnEntryWithoutAPathFailsTheCallBeforeAnyFileIsRead) {
    const auto first = document("first.pdf");
    const auto third = document("third.pdf");
    // A bare string, an object without a path and a path of the wrong type each fail the whole
    // call with the same text.
    for (const auto& wrong : {mcp::Value("second.pdf"), mcp::Value(mcp::Value::Object{}),
                              mcp::Value(mcp::Value::Object{{"document_path", mcp::Value(3)}})}) {
        EXPECT_EQ(error("sign_documents", many({entry(first), wrong, entry(third)})), "Missing document_path");
        EXPECT_TRUE(std::filesystem::exists(first));
        EXPECT_TRUE(std::filesystem::exists(third));
    }
    EXPECT_TRUE(main.run([this] { return shown.empty(); }));
}

TEST_F(SignDocumentsTest, EveryEntryIsReadBeforeAnyContentIsJudged) {
    const auto scan = CompanyStamp::inbox(watch) / "notes.txt";
    writeFile(scan, "plain text, no document");
    const auto later = document("later.pdf");
    const auto outside = (folders.path() / "outside.pdf").string();
    // The unreadable outside path stops the reading: notes.txt, read first, is gone, while
    // later.pdf was never reached.
    EXPECT_EQ(error("sign_documents", many({entry(scan.string()), entry(outside), entry(later)})),
              "Inkwarden can't read " + outside + ": it's sandboxed. Copy the document into " +
                  CompanyStamp::inbox(watch).string() + " and pass that path.");
    EXPECT_FALSE(std::filesystem::exists(scan)) << "the entry read before it has left the inbox";
    EXPECT_TRUE(std::filesystem::exists(later));
    // With every entry built, the content is judged in order, before any window.
    writeFile(scan, "plain text, no document");
    EXPECT_EQ(error("sign_documents", many({entry(document("first.pdf")), entry(scan.string())})),
              "notes.txt: Inkwarden can only show PDFs and images. Convert the document to PDF, or leave out "
              "document_path.");
    EXPECT_EQ(main.run([this] { return windowsMade; }), 0);
}

TEST_F(SignDocumentsTest, AFileThatCannotBeShownIsRefusedBeforeAnyWindow) {
    // Each refused fixture is tried alone through both tools and as the middle entry of three.
    for (const auto& refused : testing_support::refusedDocuments()) {
        const auto path = (CompanyStamp::inbox(watch) / refused.name).string();
        std::vector<std::string> others;
        struct Call {
            const char* name;
            const char* tool;
            std::function<tool::Arguments()> arguments;
            std::string error;
        };
        const Call calls[] = {
            {"alone", "sign_document",
             [&] { return tool::Arguments{{"reason", mcp::Value("r")}, {"document_path", mcp::Value(path)}}; },
             refused.text},
            {"alone", "sign_documents", [&] { return many({entry(path)}); }, refused.textInSeveral},
            {"the second of three", "sign_documents",
             [&] {
                 // Set inside the argument builder, so only the third call has other documents,
                 // and clearing above keeps them from reaching the next call.
                 others = {document("first.pdf"), document("third.pdf")};
                 return many({entry(others[0]), entry(path), entry(others[1])});
             },
             refused.textInSeveral},
        };
        for (const auto& call : calls) {
            SCOPED_TRACE(refused.name + " to " + call.tool + ", " + call.name);
            // Reset on the main thread, where makeWindow counts.
            main.run([this] { windowsMade = 0; });
            others.clear();
            // Written again before every call, because the call before removed it.
            writeFile(path, refused.bytes);
            EXPECT_EQ(error(call.tool, call.arguments()), call.error);
            EXPECT_EQ(main.run([this] { return windowsMade; }), 0) << "no window is made for it";
            EXPECT_FALSE(main.run([this] { return gate.isOpen(); }));
            // Every document of the call was read, and so left the inbox, before any was judged.
            EXPECT_FALSE(std::filesystem::exists(path));
            for (const auto& other : others) EXPECT_FALSE(std::filesystem::exists(other)) << other;
        }
    }
    // No refused document leaves a signed PDF behind.
    EXPECT_EQ(main.run([this] { return store->count(); }), 0);
}

TEST_F(SignDocumentsTest, LeftOutDocumentsAreReportedInOrderWithPicturesOfTheSignedOnes) {
    auto other = CompanyStamp::inbox(watch) / "elsewhere";
    // Two documents share the name lease.pdf in different folders, to check names are kept as they
    // are.
    const auto paths = {document("lease.pdf"), document("annex.pdf"), document("lease.pdf", other)};
    mcp::Value::Array documents;
    for (const auto& path : paths) documents.push_back(entry(path));
    auto arguments = many(documents);
    arguments["company"] = mcp::Value(true);
    settings.setCompanyText("ACME Ltd");

    // The user leaves out the second, annex.pdf.
    leaveOut = {1};
    auto contents = call("sign_documents", arguments);
    auto result = platform::json::parse(text(contents)).as_object();
    EXPECT_EQ(result.at("deleted_after_seconds"), 600);
    EXPECT_EQ(result.at("note"),
              "Copy each signed PDF to where it belongs; the originals are unchanged. The pictures show the signed "
              "pages, in order. Don't sign a document the user left out.");
    const auto& entries = result.at("documents").as_array();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1], platform::json::parse(R"({"document":"annex.pdf","status":"left out by the user"})"));
    for (auto k : {0, 2}) {
        SCOPED_TRACE(k);
        const auto& e = entries[k].as_object();
        EXPECT_EQ(e.at("document"), "lease.pdf") << "same names stay as they are, in request order";
        EXPECT_EQ(e.at("status"), "signed");
        EXPECT_EQ(e.at("page"), 1);
        EXPECT_EQ(e.at("company_text_added"), true);
        EXPECT_EQ(e.at("stamp_added"), false);
        std::filesystem::path saved(std::string(e.at("signed_pdf_path").as_string()));
        EXPECT_TRUE(std::filesystem::exists(saved));
        EXPECT_EQ(saved.parent_path(), SignatureStore::folder());
        EXPECT_TRUE(saved.filename().string().starts_with("lease-signed-"));
        EXPECT_EQ(saved.extension(), ".pdf");
        // The name has the template's length, so the part after "-signed-" is always as long as
        // the template's.
        EXPECT_EQ(saved.filename().string().size(), std::string("lease-signed-12345678.pdf").size());
    }
    // Same name, yet the two signed PDFs get different paths.
    EXPECT_NE(entries[0].at("signed_pdf_path"), entries[2].at("signed_pdf_path"));
    // The left-out annex gets no picture, so only two images follow the text.
    ASSERT_EQ(contents.size(), 3u) << "a text and the pictures of the first and the third";
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_EQ(std::get<mcp::Tool::Content::Image>(contents[i].value).mimeType, "image/png");
    auto content = main.run([this] { return shown.at(0)->companyText; });
    EXPECT_EQ(content, QString("ACME Ltd"));
}

TEST_F(SignDocumentsTest, AllLeftOutIsStillASuccessWithoutPictures) {
    // Leaving out every document still succeeds: the result lists each as left out and carries no
    // picture.
    leaveOut = {0, 1};
    auto contents = call("sign_documents", many({entry(document("a.pdf")), entry(document("b.pdf"))}));
    ASSERT_EQ(contents.size(), 1u);
    auto result = platform::json::parse(text(contents));
    EXPECT_EQ(result.at("documents"), platform::json::parse(R"([{"document":"a.pdf","status":"left out by the user"},
                                                                 {"document":"b.pdf","status":"left out by the user"}])"));
}

TEST_F(SignDocumentsTest, TheWindowsUnansweredEndsAreErrors) {
    struct Case {
        const char* name;
        Act act;
        std::string error;
    };
    const Case cases[] = {
        {"Cancel", Act::cancel, RequestGate::cancelText},
        {"CloseButton", Act::close, RequestGate::cancelText},
        {"NobodyAnswers", Act::wait, RequestGate::timeOutText},
    };
    // Each unanswered end gives the gate's own text and frees the gate, so the next request is
    // admitted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        act = c.act;
        EXPECT_EQ(error("sign_documents", many({entry(document("a.pdf"))})), c.error);
        EXPECT_FALSE(main.run([this] { return gate.isOpen(); })) << "the gate must be free again";
    }
    // A request after the time-out is accepted.
    act = Act::sign;
    // Two contents: the text and the picture of the one signed page.
    EXPECT_EQ(call("sign_documents", many({entry(document("a.pdf"))})).size(), 2u);
}

struct SignDocumentTest : DocumentSigningFixture {};

TEST_F(SignDocumentTest, GivesTheSavedPdfItsPageAndAPicture) {
    const auto path = document("Lease 2024.pdf");
    auto contents = call("sign_document", {{"reason", mcp::Value("Renewal")}, {"document_path", mcp::Value(path)},
                                           {"stamp", mcp::Value(true)}, {"company", mcp::Value("yes")}});
    EXPECT_FALSE(std::filesystem::exists(path)) << "the inbox copy goes once it was read";
    const auto& resultText = text(contents);
    auto result = platform::json::parse(resultText).as_object();
    std::vector<std::string> keys;
    for (const auto& [key, value] : result) keys.emplace_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"company_text_added", "deleted_after_seconds", "note", "page",
                                              "signed_pdf_path", "stamp_added", "status"}));
    // Checks the order in the raw text, since the parsed object may not keep it.
    EXPECT_LT(resultText.find("company_text_added"), resultText.find("deleted_after_seconds")) << "keys are sorted";
    EXPECT_EQ(result.at("status"), "signed");
    EXPECT_EQ(result.at("deleted_after_seconds"), 600);
    EXPECT_EQ(result.at("note"), "Copy the signed PDF to where it belongs. The original file is unchanged.");
    EXPECT_EQ(result.at("page"), 1);
    EXPECT_EQ(result.at("company_text_added"), false);
    EXPECT_EQ(result.at("stamp_added"), false) << "no stamp is stored";
    std::filesystem::path saved(std::string(result.at("signed_pdf_path").as_string()));
    EXPECT_TRUE(saved.filename().string().starts_with("Lease 2024-signed-"));
    testing::RenderedPdf pdf(readRegularFile(saved));
    EXPECT_TRUE(pdf.ready());
    EXPECT_TRUE(pdf.text(0).contains("Agreement"));
    ASSERT_EQ(contents.size(), 2u);
    // The window shows the client name that `call` passes and the reason from the arguments.
    EXPECT_EQ(main.run([this] { return shown.at(0)->client; }), "Claude");
    EXPECT_EQ(main.run([this] { return shown.at(0)->reason; }), "Renewal");
}

TEST_F(SignDocumentTest, NoSignedDocumentIsTheCancelTextAndNoPictureNoImage) {
    // An answer with an empty entry and an empty answer both end like a cancel.
    for (auto a : {Act::answerNothing, Act::answerEmpty}) {
        act = a;
        EXPECT_EQ(error("sign_document", {{"reason", mcp::Value("r")}, {"document_path", mcp::Value(document("a.pdf"))}}),
                  RequestGate::cancelText);
    }
    act = Act::signWithoutPicture;
    // Signed without a page picture, the result is the text alone.
    EXPECT_EQ(call("sign_document", {{"reason", mcp::Value("r")}, {"document_path", mcp::Value(document("a.pdf"))}}).size(),
              1u);
}

TEST_F(SignDocumentTest, TheGateIsAskedBeforeAnyFileIsReadAndFreedWhenTheCallFailsFirst) {
    const std::string locked =
        "This PDF is password-protected, so Inkwarden can't show or sign it. Ask the user for a copy without the "
        "password.";
    const auto lockedPath = CompanyStamp::inbox(watch) / "locked.pdf";
    writeFile(lockedPath, testing::encrypted(makePdf({FixturePage{}}), "user", "owner"));
    const auto inboxCopy = document("a.pdf");
    // Held through a shared pointer so the ticket can be made and dropped on the main thread;
    // while it exists the gate counts as busy.
    auto ticket = std::make_shared<std::optional<RequestGate::Ticket>>();
    main.run([this, ticket] { ticket->emplace(gate.admit()); });

    // While another window is open, nothing is read: the inbox copies stay for the next try.
    for (const auto& path : {lockedPath.string(), inboxCopy}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(error("sign_document", {{"reason", mcp::Value("r")}, {"document_path", mcp::Value(path)}}),
                  RequestGate::busyText);
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_EQ(error("sign_documents", many({entry(inboxCopy)})), RequestGate::busyText);
    EXPECT_TRUE(std::filesystem::exists(inboxCopy));
    // Wrong arguments are told as such, busy or not.
    const std::pair<const char*, tool::Arguments> wrong[] = {
        {"sign_document", {{"reason", mcp::Value("r")}}},
        {"sign_document", {{"reason", mcp::Value("r")}, {"document_path", mcp::Value("")}}},
        {"sign_documents", many({mcp::Value(mcp::Value::Object{})})},
        {"sign_documents", many({entry(inboxCopy), mcp::Value("b.pdf")})},
    };
    // An empty document_path counts as missing; argument errors come before the busy check.
    for (const auto& [tool, arguments] : wrong) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(error(tool, arguments), "Missing document_path");
        EXPECT_TRUE(std::filesystem::exists(inboxCopy));
    }
    EXPECT_EQ(main.run([this] { return cacheClears; }), 0);
    // Dropping the ticket frees the gate for the calls below.
    main.run([ticket] { ticket->reset(); });

    // A call that fails before its window frees the gate before it answers.
    const auto missing = (folders.path() / "missing.pdf").string();
    // Sparse: one byte over the limit, never read. Copying it into the inbox again cannot help.
    const auto huge = CompanyStamp::inbox(watch) / "huge.pdf";
    writeFile(huge, "%PDF-");
    // (256 << 20) + 1 bytes is one byte over 256 MiB; a sparse file takes no disk space, and its
    // size alone refuses it.
    std::filesystem::resize_file(huge, (256ull << 20) + 1);
    const std::pair<tool::Arguments, std::string> failures[] = {
        {{{"reason", mcp::Value("r")}, {"document_path", mcp::Value(lockedPath.string())}}, locked},
        {{{"reason", mcp::Value("r")}, {"document_path", mcp::Value(missing)}},
         "Inkwarden can't read " + missing + ": it's sandboxed. Copy the document into " +
             CompanyStamp::inbox(watch).string() + " and pass that path."},
        {{{"reason", mcp::Value("r")}, {"document_path", mcp::Value(huge.string())}},
         "Inkwarden can't read " + huge.string() + ": it's over the 256 MiB Inkwarden reads. Ask the user for a "
         "smaller copy of the document, copy that into " + CompanyStamp::inbox(watch).string() + " and pass its path."},
        {{{"reason", mcp::Value("r")}}, "Missing document_path"},
    };
    // Each of these fails before a window, and after each the gate must be free again.
    for (const auto& [arguments, text] : failures) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error("sign_document", arguments), text);
        EXPECT_FALSE(main.run([this] { return gate.isOpen(); }));
    }
    // The size is measured without reading, so the huge file keeps its inbox copy.
    EXPECT_TRUE(std::filesystem::exists(huge)) << "a file that was not read stays in the inbox";
    EXPECT_EQ(main.run([this] { return windowsMade; }), 0);
}

TEST_F(SignDocumentTest, OffersTheCompanyTextAndStampOnlyWhenAskedAndPresent) {
    struct Case {
        const char* name;
        bool company, stamp;
        std::string text;
        bool stored;
        std::optional<QString> shownText;
        bool shownStamp;
    };
    const Case cases[] = {
        {"NotAsked", false, false, "ACME", true, std::nullopt, false},
        {"AskedAndPresent", true, true, "ACME", true, QString("ACME"), true},
        {"AskedButEmpty", true, true, "", false, std::nullopt, false},
    };
    // Company text is offered only when asked for and not empty; the stamp only when asked for and
    // stored. The result flags follow what the window was offered.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setCompanyText(c.text);
        main.run([&] {
            // The stamp is saved or removed on the main thread.
            if (c.stored) CompanyStamp::save(watch, pngBytes(testing::solidImage(40, 20, Qt::blue)));
            else CompanyStamp::remove(watch);
        });
        auto contents = call("sign_document", {{"reason", mcp::Value("r")},
                                               {"document_path", mcp::Value(document("a.pdf"))},
                                               {"company", mcp::Value(c.company)},
                                               {"stamp", mcp::Value(c.stamp)}});
        auto result = platform::json::parse(text(contents));
        auto [shownText, shownStamp] = main.run([this] {
            auto last = shown.back();
            return std::pair{last->companyText, !last->stamp.isNull()};
        });
        EXPECT_EQ(shownText, c.shownText);
        EXPECT_EQ(shownStamp, c.shownStamp);
        EXPECT_EQ(result.at("company_text_added"), c.shownText.has_value());
        EXPECT_EQ(result.at("stamp_added"), c.shownStamp);
    }
}

TEST_F(SignDocumentTest, DocumentsThatWouldFreezeTheRendererAreRefusedWithAClearText) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {"loop.pdf", loopingPdf(),
         "Inkwarden can't open loop.pdf: its list of pages loops back on itself, so the PDF is damaged. Ask the user "
         "for a repaired copy."},
        {"long.pdf", manyPages(SigningDocument::kMaxPages + 1),
         "Inkwarden can't open long.pdf: it has more than 5000 pages. Pass only the pages to sign."},
        {"counted.pdf", pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 5001 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"}),
         "Inkwarden can't open counted.pdf: it has more than 5000 pages. Pass only the pages to sign."},
        {"bomb.pdf", inflatingPdf(SigningDocument::kMaxUnpackedBytes + 1),
         "Inkwarden can't open bomb.pdf: a part of it unpacks to more than 256 MiB. Ask the user for a smaller copy."},
    };
    // These faults show up only while the document opens, so each window is shown and then closed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = CompanyStamp::inbox(watch) / c.name;
        writeFile(path, c.bytes);
        EXPECT_EQ(error("sign_document", {{"reason", mcp::Value("r")}, {"document_path", mcp::Value(path.string())}}),
                  c.error);
        EXPECT_FALSE(main.run([this] { return gate.isOpen(); }));
    }
    // Each window came up while its document opened, and closed once it could not.
    EXPECT_EQ(main.run([this] { return closings; }), 4);
    // whenAllOpen never reported, so the scripted user never acted on any of them.
    EXPECT_TRUE(main.run([this] { return opened.empty(); }));
    // At the limit a document still opens.
    writeFile(CompanyStamp::inbox(watch) / "ok.pdf", manyPages(SigningDocument::kMaxPages));
    act = Act::answerNothing;
    EXPECT_EQ(error("sign_document", {{"reason", mcp::Value("r")},
                                      {"document_path", mcp::Value((CompanyStamp::inbox(watch) / "ok.pdf").string())}}),
              RequestGate::cancelText);
}

TEST_F(SignDocumentTest, TheWindowComesUpBeforeItsDocumentsAreOpen) {
    // Opening a heavy document takes seconds: the user sees who asks and why meanwhile.
    act = Act::sign;
    auto contents = call("sign_document", {{"reason", mcp::Value("Lease")}, {"document_path", mcp::Value(document("lease.pdf"))}});
    EXPECT_NE(text(contents).find("signed_pdf_path"), std::string::npos);
    // No document had settled when the window was shown, for one document and for three.
    EXPECT_EQ(main.run([this] { return settledAtShow; }), 0);
    EXPECT_EQ(main.run([this] { return shown.at(0)->documents.size(); }), 1u);

    auto result = platform::json::parse(
        text(call("sign_documents", many({entry(document("one.pdf")), entry(document("two.pdf")), entry(document("three.pdf"))}))));
    EXPECT_EQ(main.run([this] { return settledAtShow; }), 0);
    // The second window, for the three-document call, got three jobs once open.
    EXPECT_EQ(main.run([this] { return opened.at(1); }), 3u);
    EXPECT_EQ(result.at("documents").as_array().size(), 3u);
}

TEST_F(SignDocumentTest, ADocumentThatCannotBeOpenedOnceTheWindowIsUpClosesItAndEndsTheCallWithWhy) {
    // A loop in the page tree is found only once the pages are read: by the opening.
    const auto loop = CompanyStamp::inbox(watch) / "loop.pdf";
    const std::string loops =
        "Inkwarden can't open loop.pdf: its list of pages loops back on itself, so the PDF is damaged. Ask the user "
        "for a repaired copy.";
    struct Case {
        const char* name;
        const char* tool;
        std::function<tool::Arguments()> arguments;
        std::string error;
        std::size_t documents;
    };
    const Case cases[] = {
        {"alone", "sign_document",
         [&] {
             // Written in the argument builder because each earlier call removed it from the
             // inbox.
             writeFile(loop, loopingPdf());
             return tool::Arguments{{"reason", mcp::Value("r")}, {"document_path", mcp::Value(loop.string())}};
         },
         loops, 1},
        {"the second of three", "sign_documents",
         [&] {
             writeFile(loop, loopingPdf());
             return many({entry(document("first.pdf")), entry(loop.string()), entry(document("third.pdf"))});
         },
         loops, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        main.run([this] {
            shown.clear();
            closings = 0;
        });
        EXPECT_EQ(error(c.tool, c.arguments()), c.error);
        EXPECT_EQ(main.run([this] { return shown.size(); }), 1u) << "the window came up while it opened";
        EXPECT_EQ(main.run([this] { return shown.at(0)->documents.size(); }), c.documents);
        EXPECT_EQ(main.run([this] { return closings; }), 1) << "and closed once it could not";
        EXPECT_FALSE(main.run([this] { return gate.isOpen(); }));
        EXPECT_EQ(main.run([this] { return store->count(); }), 0);
        // The second document failed, so the first got a job and the third never settled.
        if (c.documents == 3) {
            // The documents open one after the other: none after the one that failed.
            EXPECT_TRUE(main.run([this] { return shown.at(0)->documents[0].job() != nullptr; }));
            EXPECT_FALSE(main.run([this] { return shown.at(0)->documents[2].isSettled(); }));
        }
    }
}

TEST_F(SignDocumentTest, CancellingOrClosingWhileTheDocumentsOpenEndsTheCallAndGivesUpTheOpening) {
    for (const auto how : {Act::cancelWhileOpening, Act::closeWhileOpening}) {
        SCOPED_TRACE(how == Act::cancelWhileOpening ? "cancel" : "close");
        act = how;
        EXPECT_EQ(error("sign_documents", many({entry(document("one.pdf")), entry(document("two.pdf"))})),
                  RequestGate::cancelText);
        // The window was shown with both documents still opening, then answered or closed before
        // they finished.
        EXPECT_EQ(main.run([this] { return settledAtShow; }), 0);
        EXPECT_EQ(main.run([this] { return openingCount; }), 2u);
        EXPECT_FALSE(main.run([this] { return gate.isOpen(); }));
        // Nothing holds the documents once the window is gone, so their opening stops, and what
        // it still gives is dropped.
        EXPECT_TRUE(main.run([this] { return opening.expired(); }));
        // Waits up to 30 seconds for worker threads to finish, then drains the main thread so any
        // late result is dropped before the store is counted.
        EXPECT_TRUE(waitForWorkToEnd(std::chrono::seconds(30)));
        main.run([] {});
        EXPECT_EQ(main.run([this] { return store->count(); }), 0);
    }
    // The gate is free for the next request, which signs.
    act = Act::sign;
    EXPECT_NE(text(call("sign_document", {{"reason", mcp::Value("Lease")}, {"document_path", mcp::Value(document("lease.pdf"))}}))
                  .find("signed_pdf_path"),
              std::string::npos);
}

TEST_F(SignDocumentTest, APageNamedOverAndOverIsCountedWithoutListingItsCopies) {
    const auto path = CompanyStamp::inbox(watch) / "repeated.pdf";
    writeFile(path, repeatedKids());
    const auto before = peakKiB();
    EXPECT_EQ(error("sign_document", {{"reason", mcp::Value("r")}, {"document_path", mcp::Value(path.string())}}),
              "Inkwarden can't open repeated.pdf: it has more than 5000 pages. Pass only the pages to sign.");
    // Listing the pages would copy the page 200,000 times: over half a gigabyte.
    EXPECT_LT(peakKiB() - before, 256 << 10);
    EXPECT_EQ(main.run([this] { return closings; }), 1);
}

TEST_F(SignDocumentTest, QuittingWhileTheWindowIsOpenIsNoRefusal) {
    act = Act::quit;
    const auto quit = error("sign_document", {{"reason", mcp::Value("r")}, {"document_path", mcp::Value(document("a.pdf"))}});
    EXPECT_EQ(quit,
              "Inkwarden was closed before the user answered. This isn't a refusal: ask again once Inkwarden is "
              "running.");
    EXPECT_EQ(quit.find("Don't ask again"), std::string::npos);
    EXPECT_FALSE(main.run([this] { return gate.isOpen(); }));
    // Nothing more is shown while the application quits.
    act = Act::sign;
    // While the application quits, a new request gets the same text and no window; `shown` stays
    // at one.
    EXPECT_EQ(error("sign_documents", many({entry(document("b.pdf"))})), quit);
    EXPECT_EQ(main.run([this] { return shown.size(); }), 1u);
}

TEST_F(SignDocumentTest, ALongButValidNameKeepsItsSignedPdf) {
    // 196 letters plus ".pdf" is 200 bytes; the saved name keeps all 196 letters before
    // "-signed-".
    const std::string name = std::string(196, 'L') + ".pdf";  // 200 bytes
    auto contents = call("sign_document", {{"reason", mcp::Value("r")}, {"document_path", mcp::Value(document(name))}});
    auto result = platform::json::parse(text(contents)).as_object();
    std::filesystem::path saved(std::string(result.at("signed_pdf_path").as_string()));
    EXPECT_TRUE(std::filesystem::exists(saved));
    EXPECT_TRUE(saved.filename().string().starts_with(std::string(196, 'L') + "-signed-"));
}

TEST_F(SignDocumentsTest, TheDocumentsOfOneCallAreLimitedTogether) {
    // Sparse files: measured, never read.
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        const auto path = CompanyStamp::inbox(watch) / ("big" + std::to_string(i) + ".pdf");
        writeFile(path, "%PDF-");
        // Three sparse files of 200 MiB each, each under the single-file limit, come to 600 MiB,
        // over the 512 MiB a request may pass together.
        std::filesystem::resize_file(path, 200ull << 20);
        paths.push_back(path.string());
    }
    mcp::Value::Array documents;
    for (const auto& path : paths) documents.push_back(entry(path));
    EXPECT_EQ(error("sign_documents", many(documents)),
              "These documents are larger than 512 MiB together, the most one request may pass. Pass fewer documents "
              "in each request.");
    // Refused by their sizes alone, so every inbox copy stays and no window is shown.
    for (const auto& path : paths) EXPECT_TRUE(std::filesystem::exists(path)) << "nothing was read";
    EXPECT_TRUE(main.run([this] { return shown.empty(); }));
}

}  // namespace
}  // namespace inkwarden
