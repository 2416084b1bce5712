#pragma once

#include "signature/request_gate.hpp"
#include "state/app_settings.hpp"
#include "state/host_status.hpp"
#include "windows/document_preview.hpp"
#include "windows/signing_action.hpp"
#include "windows/signing_model.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QString>

namespace inkwarden {

/// What the document signing window is built from.
struct DocumentSigningContent {
    /// The AI client's name as the user is told it.
    QString client;
    QString reason;
    /// Offered only when present (asked for and set).
    std::optional<QString> companyText;
    /// Offered only when not null (asked for and stored).
    QImage stamp;
    /// The documents in request order, the window up while they open.
    std::vector<DocumentPreview> documents;
};

/// Runs `then` with the opened requests of `documents`, in order, once every one of them is open;
/// never when one fails. Main thread.
void whenAllOpen(const std::vector<DocumentPreview>& documents, std::function<void(std::vector<SigningJob>)> then);

/// Opens the documents of a signing request and shows them to the user in one window, through
/// the request gate. Main thread only.
class DocumentSigning {
public:
    /// The window's one answer: the signed documents, or none when the user cancelled.
    using OnAnswer = std::function<void(std::optional<SigningAnswers>)>;
    /// Builds the document signing window; it signs with `SigningAction` and answers through
    /// `onAnswer`.
    using MakeWindow = std::function<std::unique_ptr<RequestWindow>(DocumentSigningContent content, OnAnswer onAnswer)>;
    /// How the window ended, and why, when a document could not be opened while it was up.
    struct Outcome {
        GateOutcome<std::optional<SigningAnswers>> window;
        std::exception_ptr failure;
    };
    using Done = std::function<void(Outcome)>;

    /// `gate` and `status` must outlive this. `clearPageImages` empties the pages view's cache
    /// of drawn pages (see `emptyPageImages`).
    DocumentSigning(RequestGate& gate, const HostStatus& status, AppSettings& settings, MakeWindow makeWindow,
                    std::function<void()> clearPageImages = {});

    /// Shows `documents` (at least one) while they open, with the company text and stamp when
    /// asked for. Throws the busy ToolError while another request window is open. The first
    /// document that cannot be opened closes the window and ends the request with why. `done`
    /// gets the outcome once, with the gate already free.
    void ask(const std::string& reason, std::vector<DocumentPreview> documents, bool company, bool stamp,
             const std::optional<std::string>& client, Done done);

    /// Empties the pages view's cache of drawn pages: the first step of every request, before its
    /// documents are read, whatever comes of it.
    void emptyPageImages() const;

    /// The gate the window goes through, which a call holds while it reads its documents.
    RequestGate& gate() const noexcept { return gate_; }

private:
    RequestGate& gate_;
    const HostStatus& status_;
    AppSettings& settings_;
    MakeWindow makeWindow_;
    std::function<void()> clearPageImages_;
};

/// The answers of a window that answered; why a document could not be opened, or else the
/// time-out or the cancel ToolError otherwise.
SigningAnswers signingAnswers(DocumentSigning::Outcome outcome);

}  // namespace inkwarden
