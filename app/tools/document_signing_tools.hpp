#pragma once

#include "tools/gate_hold.hpp"
#include "tools/tools.hpp"
#include "windows/document_signing.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace inkwarden {

/// sign_document and sign_documents: the documents are read and judged one after the other on a
/// worker thread (never on the host's thread or the main thread), then shown in one window on the
/// main thread that is up while they open, and every signed PDF saved as a temporary file.
class DocumentSigningTools {
public:
    using Arguments = tool::Arguments;
    using Contents = tool::Contents;

    /// How long a signed PDF lives, as the result tells the client.
    static constexpr int kDeletedAfterSeconds = 600;
    /// The most documents one sign_documents call may pass.
    static constexpr std::size_t kMaxDocuments = 20;
    /// The most bytes the documents of one call may have together.
    static constexpr std::uintmax_t kMaxCallBytes = 512ull << 20;

    /// `tools` and `signing` (main thread only) must outlive the handlers.
    DocumentSigningTools(const Tools& tools, DocumentSigning& signing) : tools_(tools), signing_(signing) {}

    /// Plugs both tools into `tools`.
    static void install(Tools& tools, DocumentSigning& signing);

    boost::asio::awaitable<Contents> signDocument(Arguments arguments, std::optional<std::string> client);
    boost::asio::awaitable<Contents> signDocuments(Arguments arguments, std::optional<std::string> client);

private:
    /// Takes the gate for the call, before any file is read; throws the busy ToolError.
    boost::asio::awaitable<GateHold> holdGate() const;

    /// Reads the document of each entry in order, off the caller's thread, within `kMaxCallBytes`
    /// together: the first entry without a readable document fails the call. Then judges each in
    /// order as SigningDocument::screened does, which makes an image a PDF: the first that cannot
    /// be shown fails the call, its refusal naming it when the call has `several` documents.
    boost::asio::awaitable<std::vector<SigningRequest>> read(std::vector<Arguments> entries, bool several) const;

    /// Shows the window on the main thread, handing it the gate the call holds, and opens the
    /// documents while it is up; throws its ToolErrors and those of the first document that
    /// cannot be opened.
    boost::asio::awaitable<SigningAnswers> ask(std::string reason, std::vector<SigningRequest> requests, bool company,
                                               bool stamp, std::optional<std::string> client, GateHold& hold) const;

    const Tools& tools_;
    DocumentSigning& signing_;
};

}  // namespace inkwarden
