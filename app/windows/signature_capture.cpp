#include "windows/signature_capture.hpp"

#include "platform/file_access.hpp"
#include "signature/company_stamp.hpp"
#include "signature/tool_error.hpp"
#include "state/app_settings.hpp"
#include "windows/opening_failure.hpp"

#include <QImage>

#include <memory>

namespace inkwarden {

namespace {

/// Saves one PNG, telling the client in plain words what failed.
std::filesystem::path savedFile(SignatureStore& store, std::string_view png, const char* name) {
    try {
        return store.save(png, name, "png");
    } catch (const std::system_error& error) {
        throw ToolError(SignatureStore::saveFailureText(error, std::string("The ") + name + " file"));
    }
}

/// The stored stamp's bytes, and in `shown` its picture when they hold one; nothing when it
/// cannot be read.
std::optional<std::string> storedStamp(AppSettings& settings, std::optional<QImage>& shown) {
    try {
        auto bytes = readRegularFile(CompanyStamp::url(settings.folderWatch()));
        QImage image;
        if (image.loadFromData(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))))
            shown = std::move(image);
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// Renders the answer's ink and saves it, with a copy of `stampBytes` when the user included the
/// stamp; throws the ToolError the client is told.
Signature savedSignature(SignatureStore& store, const Answer& answer,
                         const std::optional<std::string>& stampBytes) {
    auto png = SignatureInk::png(answer.strokes, answer.companyText);
    if (!png) throw ToolError(SignatureCapture::kEmptyText);
    std::optional<std::filesystem::path> stampPath;
    if (answer.includeStamp && stampBytes) stampPath = savedFile(store, *stampBytes, "stamp");
    std::filesystem::path path;
    try {
        path = savedFile(store, png->data, "signature");
    } catch (...) {
        // The client never learns of a stamp copy without its signature.
        if (stampPath) SignatureStore::discard(*stampPath);
        throw;
    }
    return Signature{std::move(png->data), std::move(path), png->pixelSize, answer.companyText, stampPath};
}

}  // namespace

SignatureCapture::SignatureCapture(RequestGate& gate, SignatureStore& store, AppSettings& settings,
                                   SignatureWindowFactory makeWindow)
    : gate_(gate), store_(store), settings_(settings), makeWindow_(std::move(makeWindow)) {}

void SignatureCapture::sign(Ask ask, Done done) {
    auto ticket = std::make_shared<RequestGate::Ticket>(gate_.admit());

    SignatureQuestion question;
    question.client = std::move(ask.client);
    question.reason = std::move(ask.reason);
    question.document = std::move(ask.document);
    question.preview = std::move(ask.preview);
    question.tryOut = ask.tryOut;
    if (ask.companyText) {
        auto text = QString::fromStdString(settings_.companyText());
        if (!text.isEmpty()) question.companyText = std::move(text);
    }
    // The stored stamp is read once: the bytes shown are the bytes handed out.
    std::optional<std::string> stampBytes;
    if (ask.stamp) stampBytes = storedStamp(settings_, question.stamp);

    // Failed before any window could show it: told at once.
    if (question.preview && question.preview->failure()) {
        ticket->release();
        done(Outcome{std::nullopt, question.preview->failure()});
        return;
    }
    const OpeningFailure failure;
    auto makeWindow = [this, question = std::move(question), failure](RequestGate::Finish<std::optional<Answer>> finish) {
        auto window = makeWindow_(question, finish);
        if (question.preview) failure.endOnFailure({*question.preview}, [finish] { finish(std::nullopt); });
        return window;
    };
    gate_.present<std::optional<Answer>>(
        std::nullopt, makeWindow,
        [this, ticket, stampBytes = std::move(stampBytes), done = std::move(done), failure](std::optional<Answer> answer) {
            Outcome outcome;
            try {
                if (auto why = failure.why()) std::rethrow_exception(why);
                if (!answer) throwUnanswered(gate_.timedOut(), gate_.quitting());
                outcome.signature = savedSignature(store_, *answer, stampBytes);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            ticket->release();
            done(std::move(outcome));
        });
}

}  // namespace inkwarden
