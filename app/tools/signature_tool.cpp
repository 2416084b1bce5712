#include "tools/signature_tool.hpp"

#include "platform/file_access.hpp"
#include "platform/worker_thread.hpp"
#include "signature/company_stamp.hpp"
#include "signature/tool_error.hpp"
#include "state/app_settings.hpp"
#include "tools/gate_hold.hpp"
#include "windows/document_preview.hpp"
#include "windows/signing_document.hpp"

#include <QImage>

#include <boost/json/object.hpp>

#include <memory>

namespace inkwarden {

namespace asio = boost::asio;

SignatureTool::SignatureTool(const Tools& tools, SignatureCapture& capture) : tools_(tools), capture_(capture) {}

void SignatureTool::install(Tools& tools, SignatureCapture& capture) {
    auto self = std::make_shared<SignatureTool>(tools, capture);
    tools.setHandler("request_signature", [self](tool::Arguments arguments, std::optional<std::string> client) {
        return self->requestSignature(std::move(arguments), std::move(client));
    });
}

namespace {

/// What is set up now, which decides between "none set up" and "the user left it out". Main
/// thread.
struct SetUp {
    bool hasText = false;
    bool hasStamp = false;
};

SetUp setUpNow(AppSettings& settings) {
    // A stored file that is no image was never offered: to the client that is no stamp.
    bool usable = false;
    try {
        const auto bytes = readRegularFile(CompanyStamp::url(settings.folderWatch()));
        usable =
            !QImage::fromData(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))).isNull();
    } catch (const std::exception&) {
    }
    return SetUp{!settings.companyText().empty(), usable};
}

/// The result object of a saved signature.
boost::json::object resultOf(const Signature& signature, bool company, bool stamp, const SetUp& now) {
    boost::json::object result;
    result["status"] = "signed";
    result["path"] = tool::pathText(signature.path);
    result["width"] = signature.pixelSize.width();
    result["height"] = signature.pixelSize.height();
    result["deleted_after_seconds"] = SignatureTool::kDeletedAfterSeconds;
    result["note"] = SignatureTool::kNote;
    if (signature.companyText)
        result["company_text"] = signature.companyText->toStdString();
    else if (company)
        result["company_text_note"] = now.hasText ? SignatureTool::kCompanyTextDeclined : SignatureTool::kNoCompanyText;
    if (signature.stampPath)
        result["stamp_path"] = tool::pathText(*signature.stampPath);
    else if (stamp)
        result["stamp_note"] = now.hasStamp ? SignatureTool::kStampDeclined : SignatureTool::kNoStamp;
    return result;
}

}  // namespace

asio::awaitable<std::optional<SignatureTool::ShownDocument>> SignatureTool::shownDocument(
    std::optional<std::string> path) const {
    if (!path || path->empty()) co_return std::nullopt;
    // The gate before the file is read: a call refused as busy leaves its inbox copy alone.
    auto holding = GateHold::take(tools_.mainThread(), capture_.gate());
    auto hold = co_await std::move(holding);
    auto file = tool::expandedPath(*path);
    // Read and checked on a worker: a big or hostile file never holds up the host.
    auto reading = hold.freeingOnFailure(offThread([&watch = tools_.settings().folderWatch(), file, path = *path] {
        std::string read;
        try {
            read = CompanyStamp::readFromInbox(watch, file);
        } catch (const std::exception& error) {
            throw tool::unreadable(watch, path, file, error, "document", " and pass that path, or leave out document_path.");
        }
        CompanyStamp::removeFromInbox(watch, file);
        // An image is decoded and made a page here too, never on the main thread.
        return SigningDocument::screened(std::move(read), file.filename().string());
    }));
    auto pdf = co_await std::move(reading);
    co_return ShownDocument{std::move(hold), std::move(pdf), file.filename().string()};
}

asio::awaitable<tool::Contents> SignatureTool::requestSignature(tool::Arguments arguments,
                                                                 std::optional<std::string> client) {
    auto reason = tool::reason(arguments);
    const bool company = tool::flag(arguments, "company");
    const bool stamp = tool::flag(arguments, "stamp");
    auto document = tool::text(arguments, "document");
    auto reading = shownDocument(tool::text(arguments, "document_path"));
    auto shown = co_await std::move(reading);
    if (shown && !document) document = shown->name;
    const auto page = tool::page(arguments);

    auto& capture = capture_;
    auto& status = tools_.hostStatus();
    auto& mainThread = tools_.mainThread();
    auto asking = mainThread.async<SignatureCapture::Outcome>(
        [&](MainThread::Done<SignatureCapture::Outcome> done) {
            SignatureCapture::Ask ask;
            if (shown) {
                shown->hold.handOver();
                // Opened while the window is up: a heavy document takes seconds, which the window
                // and every other never wait for. It was judged before the window, so a file we
                // cannot show is told at once.
                ask.preview = DocumentPreview::open(mainThread, std::move(shown->pdf), page, shown->name);
            }
            ask.client = QString::fromStdString(status.name(client));
            ask.reason = QString::fromStdString(reason);
            if (document) ask.document = QString::fromStdString(*document);
            ask.companyText = company;
            ask.stamp = stamp;
            capture.sign(std::move(ask), std::move(done));
        });
    auto outcome = co_await std::move(asking);
    if (outcome.error) std::rethrow_exception(outcome.error);
    const auto& signature = *outcome.signature;

    SetUp now;
    if (signature.companyText || company || stamp) {
        auto looking = tools_.mainThread().call([&settings = tools_.settings()] { return setUpNow(settings); });
        now = co_await std::move(looking);
    }
    co_return tool::Contents{tool::resultText(resultOf(signature, company, stamp, now)), tool::image(signature.png)};
}

}  // namespace inkwarden
