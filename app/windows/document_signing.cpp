/*
 * Shows the documents of a signing request in one window through the request gate, and collects
 * the outcome once it ends. `ask` refuses at once when a preview has already failed. Otherwise it
 * builds the window's content and hands the gate a maker that also ends the window with no answer
 * when a document fails to open. `whenAllOpen` gathers the opened jobs of every preview in request
 * order. `signingAnswers` then turns the outcome into answers or rethrows the failure.
 */
#include "windows/document_signing.hpp"

#include "platform/file_access.hpp"
#include "signature/company_stamp.hpp"
#include "state/app_settings.hpp"
#include "windows/opening_failure.hpp"

namespace inkwarden {

namespace {

/// The stored stamp as an image; null when none is stored or it is no image.
QImage storedStamp(FolderWatch& watch) {
    // Both a failed read and bytes that are no image give a null image, which the window takes as
    // no stamp.
    std::string bytes;
    try {
        bytes = readRegularFile(CompanyStamp::url(watch));
    } catch (const std::exception&) {
        return {};
    }
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
    return image;
}

}  // namespace

DocumentSigning::DocumentSigning(RequestGate& gate, const HostStatus& status, AppSettings& settings,
                                 MakeWindow makeWindow, std::function<void()> clearPageImages)
    : gate_(gate), status_(status), settings_(settings), makeWindow_(std::move(makeWindow)), clearPageImages_(std::move(clearPageImages)) {}

void whenAllOpen(const std::vector<DocumentPreview>& documents, std::function<void(std::vector<SigningJob>)> then) {
    struct Gathering {
        std::vector<SigningJob> jobs;
        std::size_t open = 0;
        std::function<void(std::vector<SigningJob>)> then;
    };
    // Shared by every callback, so it lives until the last one runs; each job goes to its own
    // index, keeping request order whichever opens first.
    auto gathering = std::make_shared<Gathering>();
    gathering->jobs.resize(documents.size());
    gathering->then = std::move(then);
    for (std::size_t index = 0; index < documents.size(); ++index) {
        // Holds no copy of the preview, which would then hold itself.
        documents[index].whenSettled([gathering, index](const DocumentPreview& settled) {
            const auto* job = settled.job();
            // A failed preview has no job and is never counted, so with three documents of which
            // one fails, the count stops at 2 and `then` never runs.
            if (!job) return;
            gathering->jobs[index] = *job;
            if (++gathering->open == gathering->jobs.size()) gathering->then(std::move(gathering->jobs));
        });
    }
}

void DocumentSigning::ask(const std::string& reason, std::vector<DocumentPreview> documents, bool company, bool stamp,
                          const std::optional<std::string>& client, Done done) {
    for (const auto& document : documents) {
        // Settled before any window could show it: told at once, the gate untouched.
        if (document.failure()) {
            done(Outcome{{}, document.failure()});
            return;
        }
    }
    DocumentSigningContent content;
    content.documents = std::move(documents);
    // An empty stored text is offered as no company text at all.
    if (company) {
        auto text = settings_.companyText();
        if (!text.empty()) content.companyText = QString::fromStdString(text);
    }
    if (stamp) content.stamp = storedStamp(settings_.folderWatch());
    content.client = QString::fromStdString(status_.name(client));
    content.reason = QString::fromStdString(reason);

    using Answer = std::optional<SigningAnswers>;
    auto makeWindow = makeWindow_;
    auto shared = std::make_shared<DocumentSigningContent>(std::move(content));
    const OpeningFailure failure;
    gate_.run<Answer>(
        std::nullopt,
        [makeWindow, shared, failure](RequestGate::Finish<Answer> finish) {
            // Copied before the content is moved into the window, so the failure watch still sees
            // the documents.
            const auto documents = shared->documents;
            auto window = makeWindow(std::move(*shared), [finish](Answer answer) { finish(std::move(answer)); });
            // Set up after the window is built, so a document failing finishes the gate with no
            // answer.
            failure.endOnFailure(documents, [finish] { finish(std::nullopt); });
            return window;
        },
        [failure, done = std::move(done)](GateOutcome<Answer> outcome) { done(Outcome{std::move(outcome), failure.why()}); });
}

void DocumentSigning::emptyPageImages() const {
    if (clearPageImages_) clearPageImages_();
}

SigningAnswers signingAnswers(DocumentSigning::Outcome outcome) {
    // An opening failure wins over however the window itself ended.
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    return requiredAnswer(std::move(outcome.window));
}

}  // namespace inkwarden
