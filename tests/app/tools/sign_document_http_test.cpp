#include "app/host/host_harness.hpp"
#include "platform/base64.hpp"
#include "platform/file_access.hpp"
#include "platform/json/parse.hpp"
#include "signature/company_stamp.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/qt_application.hpp"
#include "support/refused_documents.hpp"
#include "tools/document_signing_tools.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <fstream>
#include <functional>

namespace inkwarden {
namespace {

using testing::testToken;

/// The user as a script: draws a red signature and signs where the boxes first stand.
class SigningUser final : public RequestWindow {
public:
    SigningUser(DocumentSigningContent content, DocumentSigning::OnAnswer onAnswer)
        : content_(std::move(content)), onAnswer_(std::move(onAnswer)) {}
    void setCloseHandler(std::function<void()>) override {}
    void close() override {}
    void show() override {
        whenAllOpen(content_.documents, [this](std::vector<SigningJob> jobs) { sign(jobs); });
    }

private:
    void sign(const std::vector<SigningJob>& jobs) {
        std::vector<DocumentState> states;
        for (const auto& job : jobs) states.push_back(DocumentState::initial(job));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        testing::solidImage(690, 240, Qt::red).save(&buffer, "PNG");
        auto outcome = SigningAction::sign(jobs, states,
                                           {RenderedSignature{png.toStdString(), 690, 240, 0.75}, false, QImage()});
        onAnswer_(std::move(outcome.answers));
    }

    DocumentSigningContent content_;
    DocumentSigning::OnAnswer onAnswer_;
};

TEST(SignDocumentOverHttpTest, AClientGetsTheSignedPdfWithTheInkWherePlacedAndThePagePicture) {
    QApplication& app = testing_support::qtApplication();
    (void)app;
    testing::HostHarness harness;
    RequestGate gate{harness.scheduler};
    DocumentSigning signing{gate, harness.status, harness.settings, [](DocumentSigningContent content, DocumentSigning::OnAnswer onAnswer) {
                                return std::make_unique<SigningUser>(std::move(content), std::move(onAnswer));
                            }};
    DocumentSigningTools::install(harness.tools, signing);
    harness.start();

    testing::FixturePage page;
    page.text = "Tenancy agreement";
    const auto path = CompanyStamp::inbox(harness.watch) / "tenancy.pdf";
    {
        std::ofstream(path, std::ios::binary) << testing::makePdf({page});
    }
    const std::string body = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"sign_document",)"
                             R"("arguments":{"reason":"Tenancy","document_path":")" +
                             path.string() + R"("}}})";
    const std::string request = "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + testToken() + "\r\nHost: 127.0.0.1:47292\r\n"
                                "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto raw = harness.exchangeRaw(request);
    // The window is up while the document opens, so the answer comes as the stream's one message.
    auto reply = testing::bodyOf(raw);
    if (const auto data = reply.find("data: "); reply.starts_with("event: message\n") && data != std::string::npos)
        reply = reply.substr(data + 6, reply.find('\n', data) - data - 6);
    auto answer = platform::json::parse(reply);
    ASSERT_TRUE(answer.as_object().contains("result")) << raw;
    const auto& result = answer.at("result").as_object();
    ASSERT_FALSE(result.at("isError").as_bool()) << boost::json::serialize(answer);
    const auto& content = result.at("content").as_array();
    ASSERT_EQ(content.size(), 2u);

    auto entry = platform::json::parse(std::string(content[0].at("text").as_string()));
    EXPECT_EQ(entry.at("status"), "signed");
    EXPECT_EQ(entry.at("page"), 1);
    testing::RenderedPdf pdf(readRegularFile(std::string(entry.at("signed_pdf_path").as_string())));
    ASSERT_TRUE(pdf.ready());
    ASSERT_EQ(pdf.pageCount(), 1);
    EXPECT_TRUE(pdf.text(0).contains("Tenancy agreement"));
    // The first signature box on A4 is (71.4, 157.54, 124.95, 43.46).
    auto rendered = pdf.render(0);
    EXPECT_EQ(testing::pixelAt(rendered, 130, 180), QColor(Qt::red));
    EXPECT_EQ(testing::pixelAt(rendered, 130, 150), QColor(Qt::white));
    EXPECT_EQ(testing::pixelAt(rendered, 200, 180), QColor(Qt::white));

    EXPECT_EQ(content[1].at("type"), "image");
    EXPECT_EQ(content[1].at("mimeType"), "image/png");
    auto png = platform::base64Decode(std::string(content[1].at("data").as_string()));
    ASSERT_TRUE(png);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(QByteArray::fromStdString(*png), "PNG"));
    EXPECT_EQ(picture.width(), 800);
    EXPECT_EQ(picture.pixelColor(130 * 800 / 595, picture.height() - 180 * 800 / 595), QColor(Qt::red));
}

TEST(SignDocumentOverHttpTest, AFileThatCannotBeShownIsRefusedAsPlainJsonWithoutAWindow) {
    testing_support::qtApplication();
    testing::HostHarness harness;
    RequestGate gate{harness.scheduler};
    std::atomic<int> windowsMade = 0;
    DocumentSigning signing{gate, harness.status, harness.settings,
                            [&windowsMade](DocumentSigningContent content, DocumentSigning::OnAnswer onAnswer) {
                                ++windowsMade;
                                return std::make_unique<SigningUser>(std::move(content), std::move(onAnswer));
                            }};
    DocumentSigningTools::install(harness.tools, signing);
    harness.start();

    const auto inbox = CompanyStamp::inbox(harness.watch);
    const auto good = [&](const char* name) {
        std::ofstream(inbox / name, std::ios::binary) << testing::makePdf({testing::FixturePage{}});
        return boost::json::object{{"document_path", (inbox / name).string()}};
    };
    for (const auto& refused : testing_support::refusedDocuments()) {
        const auto path = (inbox / refused.name).string();
        const std::pair<const char*, std::function<boost::json::object()>> calls[] = {
            {"sign_document", [&] { return boost::json::object{{"reason", "Lease"}, {"document_path", path}}; }},
            {"sign_documents",
             [&] {
                 return boost::json::object{
                     {"reason", "Lease"},
                     {"documents", boost::json::array{good("first.pdf"), {{"document_path", path}}, good("third.pdf")}}};
             }},
        };
        for (const auto& [tool, arguments] : calls) {
            SCOPED_TRACE(refused.name + " to " + tool);
            std::ofstream(path, std::ios::binary) << refused.bytes;
            const auto raw = harness.exchangeRaw(testing::toolCall(harness.port(), tool, boost::json::serialize(arguments())));
            const auto head = raw.substr(0, raw.find("\r\n\r\n") + 2);
            EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
            EXPECT_NE(head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << head;
            const auto answer = platform::json::parse(testing::bodyOf(raw));
            const auto& result = answer.at("result").as_object();
            EXPECT_TRUE(result.at("isError").as_bool());
            EXPECT_EQ(result.at("content").at(0).at("text").as_string(),
                      std::string(tool) == "sign_document" ? refused.text : refused.textInSeveral);
        }
    }
    EXPECT_EQ(windowsMade, 0);
    EXPECT_FALSE(harness.main.run([&gate] { return gate.isOpen(); }));
}

}  // namespace
}  // namespace inkwarden
