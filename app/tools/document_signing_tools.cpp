#include "tools/document_signing_tools.hpp"

#include "platform/file_access.hpp"
#include "platform/worker_thread.hpp"
#include "signature/company_stamp.hpp"
#include "signature/tool_error.hpp"
#include "windows/signing_document.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <memory>

namespace inkwarden {

namespace asio = boost::asio;

namespace {

constexpr const char* kCancelled =
    "The user cancelled: they clicked Cancel or closed the window. Don't ask again unless they tell you to.";
constexpr const char* kNoDocuments = "Pass at least one document in documents.";
constexpr const char* kTooManyDocuments = "At most 20 documents in one request.";
constexpr const char* kTooLarge =
    "These documents are larger than 512 MiB together, the most one request may pass. Pass fewer documents in "
    "each request.";
constexpr const char* kOneNote = "Copy the signed PDF to where it belongs. The original file is unchanged.";
constexpr const char* kManyNote =
    "Copy each signed PDF to where it belongs; the originals are unchanged. The pictures show the signed pages, in "
    "order. Don't sign a document the user left out.";

}  // namespace

void DocumentSigningTools::install(Tools& tools, DocumentSigning& signing) {
    auto self = std::make_shared<DocumentSigningTools>(tools, signing);
    tools.setHandler("sign_document", [self](Arguments arguments, std::optional<std::string> client) {
        return self->signDocument(std::move(arguments), std::move(client));
    });
    tools.setHandler("sign_documents", [self](Arguments arguments, std::optional<std::string> client) {
        return self->signDocuments(std::move(arguments), std::move(client));
    });
}

asio::awaitable<GateHold> DocumentSigningTools::holdGate() const {
    return GateHold::take(tools_.mainThread(), signing_.gate());
}

asio::awaitable<std::vector<SigningRequest>> DocumentSigningTools::read(std::vector<Arguments> entries,
                                                                        bool several) const {
    auto& signing = signing_;
    co_await tools_.mainThread().call([&signing] { signing.emptyPageImages(); });
    // Measured before anything is read, so a call over the limit leaves every inbox copy in
    // place; a file that cannot be measured fails later, in its read, with its own text.
    std::uintmax_t measured = 0;
    for (const auto& fields : entries) {
        auto found = fields.find("document_path");
        auto path = found == fields.end() ? std::nullopt : found->second.stringValue();
        if (!path || path->empty()) continue;
        try {
            measured += CompanyStamp::sizeInInbox(tools_.settings().folderWatch(), tool::expandedPath(std::string(*path)));
        } catch (const std::exception&) {
        }
        if (measured > kMaxCallBytes) throw ToolError(kTooLarge);
    }

    // Every entry is built (its path checked, its file read and taken from the inbox) before
    // what any of them holds is judged.
    std::vector<SigningRequest> requests;
    std::uintmax_t total = 0;
    for (auto& fields : entries) {
        // A file that grew since it was measured still cannot take the call past its limit.
        if (total >= kMaxCallBytes) throw ToolError(kTooLarge);
        const auto budget = std::min<std::uintmax_t>(kMaxReadableFileBytes, kMaxCallBytes - total);
        auto reading = offThread([&watch = tools_.settings().folderWatch(), fields = std::move(fields), budget] {
            return tool::signingRequest(watch, fields, budget);
        });
        auto request = co_await std::move(reading);
        total += request.file.size();
        requests.push_back(std::move(request));
    }

    // Judged in order before the window, as request_signature judges its document: a file that
    // cannot be shown ends the call with no window. Only their opening, which takes seconds for a
    // heavy one, comes behind it.
    for (auto& request : requests) {
        auto screening = offThread([bytes = std::move(request.file), name = request.name, several]() mutable {
            try {
                return SigningDocument::screened(std::move(bytes), name);
            } catch (const ToolError& error) {
                // One of several: the refusal says which, as those that start with its name do.
                if (!several || DocumentBytes::namesDocument(error.message(), name)) throw;
                throw ToolError(name + ": " + error.message());
            }
        });
        request.file = co_await std::move(screening);
    }
    co_return requests;
}

asio::awaitable<SigningAnswers> DocumentSigningTools::ask(std::string reason, std::vector<SigningRequest> requests,
                                                          bool company, bool stamp,
                                                          std::optional<std::string> client, GateHold& hold) const {
    auto& signing = signing_;
    auto& mainThread = tools_.mainThread();
    auto asking = mainThread.async<DocumentSigning::Outcome>(
        [&signing, &mainThread, &reason, &requests, company, stamp, &client, &hold](DocumentSigning::Done done) {
            hold.handOver();
            // Opened while the window is up: a heavy document takes seconds, in which the user
            // already sees who asks and why.
            signing.ask(reason, DocumentPreview::openInTurn(mainThread, std::move(requests)), company, stamp, client,
                        std::move(done));
        });
    auto outcome = co_await std::move(asking);
    co_return signingAnswers(std::move(outcome));
}

namespace {

/// Removes the files saved so far when a later one fails: the client gets the error, never
/// their paths.
struct SavedFiles {
    std::vector<std::filesystem::path> paths;
    void discard() const {
        for (const auto& path : paths) SignatureStore::discard(path);
    }
};

}  // namespace

asio::awaitable<tool::Contents> DocumentSigningTools::signDocument(Arguments arguments,
                                                                    std::optional<std::string> client) {
    auto reason = tool::reason(arguments);
    // Wrong arguments are told as such even while another window is open.
    tool::string(arguments, "document_path");
    tool::anchorText(arguments);
    // The gate before the document is read: a call refused as busy leaves its inbox copy alone.
    auto holding = holdGate();
    auto hold = co_await std::move(holding);
    auto reading = hold.freeingOnFailure(read({arguments}, false));
    auto requests = co_await std::move(reading);
    const bool company = tool::flag(arguments, "company");
    const bool stamp = tool::flag(arguments, "stamp");
    auto name = requests.front().name;
    auto asking = ask(std::move(reason), std::move(requests), company, stamp, std::move(client), hold);
    auto answers = co_await std::move(asking);
    if (answers.empty() || !answers.front()) throw ToolError(kCancelled);

    auto picture = answers.front()->pagePNG;
    auto saving = tools_.saved(std::move(*answers.front()), name);
    auto entry = co_await std::move(saving);
    entry["status"] = "signed";
    entry["deleted_after_seconds"] = kDeletedAfterSeconds;
    entry["note"] = kOneNote;
    Contents contents{tool::resultText(entry)};
    if (picture) contents.push_back(tool::image(*picture));
    co_return contents;
}

asio::awaitable<tool::Contents> DocumentSigningTools::signDocuments(Arguments arguments,
                                                                     std::optional<std::string> client) {
    auto reason = tool::reason(arguments);
    std::optional<std::span<const mcp::Value>> list;
    if (auto found = arguments.find("documents"); found != arguments.end()) list = found->second.arrayValue();
    // Counted before any file is read, so a refused call leaves every inbox copy in place.
    if (!list || list->empty()) throw ToolError(kNoDocuments);
    if (list->size() > kMaxDocuments) throw ToolError(kTooManyDocuments);
    std::vector<Arguments> fieldsOfEach;
    for (const auto& entry : *list) {
        Arguments fields;
        if (const auto* object = entry.objectValue()) fields = Arguments(object->begin(), object->end());
        // Every entry's shape before the gate and before any file is read: a wrong entry is told
        // as such even while another window is open, and leaves every inbox copy in place.
        tool::string(fields, "document_path");
        tool::anchorText(fields);
        fieldsOfEach.push_back(std::move(fields));
    }

    auto holding = holdGate();
    auto hold = co_await std::move(holding);
    auto reading = hold.freeingOnFailure(read(std::move(fieldsOfEach), true));
    auto requests = co_await std::move(reading);
    const bool company = tool::flag(arguments, "company");
    const bool stamp = tool::flag(arguments, "stamp");
    std::vector<std::string> names;
    for (const auto& request : requests) names.push_back(request.name);

    auto asking = ask(std::move(reason), std::move(requests), company, stamp, std::move(client), hold);
    auto answers = co_await std::move(asking);

    boost::json::array entries;
    Contents pictures;
    SavedFiles saved;
    std::exception_ptr failure;
    try {
        for (std::size_t k = 0; k < names.size() && k < answers.size(); ++k) {
            auto& answer = answers[k];
            if (!answer) {
                entries.push_back(boost::json::object{{"document", names[k]}, {"status", "left out by the user"}});
                continue;
            }
            auto picture = answer->pagePNG;
            auto saving = tools_.saved(std::move(*answer), names[k]);
            auto entry = co_await std::move(saving);
            saved.paths.emplace_back(std::string(entry.at("signed_pdf_path").as_string()));
            entry["document"] = names[k];
            entry["status"] = "signed";
            entries.push_back(std::move(entry));
            if (picture) pictures.push_back(tool::image(*picture));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        saved.discard();
        auto& store = tools_.signatures();
        co_await tools_.mainThread().call([&store] { store.refresh(); });
        std::rethrow_exception(failure);
    }
    boost::json::object result;
    result["documents"] = std::move(entries);
    result["deleted_after_seconds"] = kDeletedAfterSeconds;
    result["note"] = kManyNote;
    Contents contents{tool::resultText(result)};
    for (auto& picture : pictures) contents.push_back(std::move(picture));
    co_return contents;
}

}  // namespace inkwarden
