#include "app/host/host_harness.hpp"
#include "signature/company_stamp.hpp"
#include "signature/signature_store.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/qt_application.hpp"
#include "tools/document_signing_tools.hpp"

#include <gtest/gtest.h>

#include <QBuffer>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace inkwarden {
namespace {

using testing::testToken;

/// A user who is slow to answer: the test decides when they sign, if ever. Main thread only.
class SlowUser final : public RequestWindow {
public:
    struct Record {
        int shown = 0;
        int closed = 0;
        int noticed = 0;             // told that its caller left
        std::function<void()> sign;  // signs in the window shown last
    };

    SlowUser(DocumentSigningContent content, DocumentSigning::OnAnswer onAnswer, Record& record)
        : content_(std::move(content)), onAnswer_(std::move(onAnswer)), record_(record) {}
    void setCloseHandler(std::function<void()>) override {}
    void close() override { ++record_.closed; }
    bool showCallerLeft(std::function<void()>) override {
        ++record_.noticed;
        return true;
    }
    void show() override {
        // The user sees the pages, and can sign, once the document is open.
        whenAllOpen(content_.documents, [&record = record_, onAnswer = onAnswer_](std::vector<SigningJob> jobs) {
            ++record.shown;
            record.sign = [jobs = std::move(jobs), onAnswer] {
                std::vector<DocumentState> states;
                for (const auto& job : jobs) states.push_back(DocumentState::initial(job));
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                testing::solidImage(690, 240, Qt::red).save(&buffer, "PNG");
                auto outcome = SigningAction::sign(jobs, states,
                                                   {RenderedSignature{png.toStdString(), 690, 240, 0.75}, false, QImage()});
                onAnswer(std::move(outcome.answers));
            };
        });
    }

private:
    DocumentSigningContent content_;
    DocumentSigning::OnAnswer onAnswer_;
    Record& record_;
};

template <class F>
bool eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::size_t entriesIn(const std::filesystem::path& folder) {
    std::error_code error;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        ++count;
    return count;
}

/// The host with sign_document, whose windows a slow user answers, and a lease to hand in.
class AbandonedCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)testing_support::qtApplication();
        DocumentSigningTools::install(harness.tools, signing);
        harness.start();
    }

    /// A document handed in is deleted after its call, so each call gets a copy of its own.
    void handIn() {
        testing::FixturePage page;
        page.text = "Lease";
        std::ofstream(path, std::ios::binary) << testing::makePdf({page});
    }

    std::string call() {
        return testing::toolCall(harness.port(), "sign_document",
                                 R"({"reason":"Lease","document_path":")" + path.string() + R"("})");
    }

    int shown() { return harness.main.run([this] { return record.shown; }); }

    testing::HostHarness harness;
    RequestGate gate{harness.scheduler};
    SlowUser::Record record;
    DocumentSigning signing{gate, harness.status, harness.settings, [this](DocumentSigningContent content, DocumentSigning::OnAnswer onAnswer) {
                                return std::make_unique<SlowUser>(std::move(content), std::move(onAnswer), record);
                            }};
    std::filesystem::path path = CompanyStamp::inbox(harness.watch) / "lease.pdf";
};

TEST_F(AbandonedCallTest, AClientThatLeavesTurnsItsWindowIntoANoticeFreesTheGateAndGetsNothingWritten) {
    handIn();

    {
        testing::RawClient client(harness.port());
        client.send(call());
        ASSERT_TRUE(eventually([&] { return shown() == 1; }));
        client.close();  // the AI client gave up
    }
    // The window tells the user, and the gate is free again at once.
    EXPECT_TRUE(eventually([&] {
        return harness.main.run([&] { return record.noticed == 1 && record.closed == 0 && !gate.isOpen(); });
    }));
    // The user signs in the window that was there: nobody asked any more, so nothing is written.
    harness.main.run([&] { record.sign(); });

    // The next request is not "busy": it opens a window of its own, and its answer arrives.
    handIn();
    testing::RawClient next(harness.port());
    next.send(call());
    ASSERT_TRUE(eventually([&] { return shown() == 2; }));
    EXPECT_EQ(harness.main.run([&] { return record.closed; }), 1) << "the new window replaces the notice";
    harness.main.run([&] { record.sign(); });
    const auto answer = testing::bodyOf(next.receiveAll());
    EXPECT_NE(answer.find("signed_pdf_path"), std::string::npos) << answer;
    // Only the answered request's signed PDF exists.
    EXPECT_EQ(entriesIn(SignatureStore::folder()), 1u);
}

/// A "notifications/cancelled" as an AI client posts it on a connection of its own.
std::string cancellation(std::uint16_t port, const std::string& id, const std::optional<std::string>& client) {
    const auto body = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id +
                      R"(,"reason":"timed out"}})";
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + testToken() + "\r\n" +
           (client ? "X-Inkwarden-Client: " + *client + "\r\n" : std::string()) +
           "Accept: application/json, text/event-stream\r\nContent-Type: application/json"
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(AbandonedCallTest, ACancellationNamingTheCallTurnsItsWindowIntoANoticeAndFreesTheGate) {
    handIn();
    testing::RawClient caller(harness.port());
    caller.send(call());
    ASSERT_TRUE(eventually([&] { return shown() == 1; }));

    // Another client's call of the same id, or another id, is not this one.
    for (const auto& [id, client] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"7", "Other"}, {"7", std::nullopt}, {"8", "Claude"}, {"\"7\"", "Claude"}}) {
        SCOPED_TRACE(id + " " + client.value_or("-"));
        EXPECT_EQ(harness.exchangeRaw(cancellation(harness.port(), id, client)),
                  "HTTP/1.1 202 Accepted\r\nX-Inkwarden-Launch: " + MCPHost::launchID() +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    harness.run([]() -> boost::asio::awaitable<void> { co_return; });
    EXPECT_EQ(harness.main.run([&] { return record.closed + record.noticed; }), 0);

    // The client's own cancellation, answered as any notification is, ends the call: its window
    // tells the user so, as for a client that left.
    EXPECT_EQ(harness.exchangeRaw(cancellation(harness.port(), "7", "Claude")),
              "HTTP/1.1 202 Accepted\r\nX-Inkwarden-Launch: " + MCPHost::launchID() +
                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(eventually([&] { return harness.main.run([&] { return record.noticed == 1 && !gate.isOpen(); }); }));
}

}  // namespace
}  // namespace inkwarden
