/*
 * Implements four approval-gated tools that hand out or change the company stamp and text. install
 * wraps one shared instance in a handler per tool name. Each handler checks its arguments in the
 * call's task; then ask builds the dialog question on the main thread and waits for the user's
 * answer. Approved changes are applied on the main thread: the text through SettingsWrites, whose
 * outcome savedOrSaid turns into a ToolError, and the stamp file directly through CompanyStamp.
 * Base64 decoding and image reading run on a worker through offThread, and each applied change
 * writes one log line through the note.
 */
#include "tools/company_profile_tools.hpp"

#include "platform/base64.hpp"
#include "platform/file_access.hpp"
#include "platform/settings_trust.hpp"
#include "platform/unicode_text.hpp"
#include "platform/worker_thread.hpp"
#include "signature/company_stamp.hpp"
#include "signature/signature_store.hpp"
#include "signature/tool_error.hpp"
#include "state/app_settings.hpp"
#include "state/company_text.hpp"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QMessageBox>

#include <boost/json/object.hpp>

namespace inkwarden {

namespace asio = boost::asio;

namespace {

/// Runs `save` after the user approved; when it fails, tells the user in a window of its own (the
/// approval window has closed) and the AI in a ToolError, both with the cause in plain words.
/// On the main thread.
void savedOrSaid(const std::string& what, const std::function<void()>& save) {
    try {
        save();
    } catch (const UntrustedSettings&) {
        throw;  // said as it is, in the panel too
    } catch (const std::system_error& error) {
        auto text = QCoreApplication::translate("CompanyProfileTools", "%1 couldn't be saved: %2. Nothing was changed.")
                        .arg(QString::fromStdString(what), QString::fromStdString(SignatureStore::saveFailureCause(error)));
        // The window is shown without blocking and deletes itself when closed, so nothing here
        // owns it; the AI gets its own ToolError, worded for the approval it had.
        auto* window = new QMessageBox(QMessageBox::Warning, QStringLiteral("Inkwarden"), text, QMessageBox::Ok);
        window->setObjectName(QStringLiteral("saveFailure"));
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        throw ToolError(SignatureStore::saveFailureText(error, what, "approved it"));
    }
}

constexpr const char* kNoStamp =
    "No company stamp is set up. The user can add one under Company Signature in the Inkwarden panel, or ask "
    "you to set it with set_company_stamp.";
constexpr const char* kStampDeclined = "The user didn't approve the stamp. Don't ask again unless they tell you to.";
constexpr const char* kStampNote = "Transparent background. Use it for this document only.";
constexpr const char* kTextUnchanged = "The user didn't approve the change. The company text is unchanged.";
constexpr const char* kStampUnchanged = "The user didn't approve the change. The company stamp is unchanged.";
constexpr const char* kPassPathOrBase64 = "Pass path or png_base64.";
constexpr const char* kNotProcessed = "The stamp image couldn't be processed.";

QString tr(const char* text) {
    return QCoreApplication::translate("CompanyProfileTools", text);
}

const mcp::Value* find(const tool::Arguments& arguments, const char* key) {
    auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &found->second;
}

// Absent and non-string values both come back empty: find returns null for a missing key, and
// stringValue yields nothing for other types.
std::optional<std::string_view> stringArgument(const tool::Arguments& arguments, const char* key) {
    const auto* value = find(arguments, key);
    return value ? value->stringValue() : std::nullopt;
}

QImage decodeImage(std::string_view bytes) {
    QImage image;
    // fromRawData does not copy, which is enough here because loadFromData decodes at once; a
    // failed decode leaves a null image, which callers check.
    image.loadFromData(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return image;
}

/// The stored stamp's bytes and picture, or none when no readable image is stored.
std::optional<std::pair<std::string, QImage>> storedStamp(FolderWatch& watch) {
    std::string bytes;
    // A read failure, including a stamp that was never saved, and undecodable bytes both mean no
    // stamp.
    try {
        bytes = readRegularFile(CompanyStamp::url(watch));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto image = decodeImage(bytes);
    if (image.isNull()) return std::nullopt;
    return std::pair{std::move(bytes), std::move(image)};
}

std::string limitsText() {
    return "The company text can have at most " + std::to_string(AppSettings::kCompanyTextMaxLines) + " lines and " +
           std::to_string(AppSettings::kCompanyTextMaxCharacters) + " characters.";
}

tool::Contents status(const char* text) {
    boost::json::object result;
    result["status"] = text;
    return {tool::resultText(result)};
}

}  // namespace

CompanyProfileTools::CompanyProfileTools(const Tools& tools, Approval& approval, SettingsWrites& writes, Note note)
    : tools_(tools), approval_(approval), writes_(writes), note_(std::move(note)) {}

void CompanyProfileTools::install(Tools& tools, Approval& approval, SettingsWrites& writes, Note note) {
    // One shared instance backs all four handlers; each handler's copy of the shared pointer keeps
    // it alive for as long as the tools keep that handler.
    auto self = std::make_shared<CompanyProfileTools>(tools, approval, writes, std::move(note));
    using Method = asio::awaitable<Contents> (CompanyProfileTools::*)(Arguments, std::optional<std::string>);
    auto plug = [&](std::string_view name, Method method) {
        tools.setHandler(name, [self, method](Arguments arguments, std::optional<std::string> client) {
            // Calls the member through its pointer, so one lambda form serves every tool.
            return ((*self).*method)(std::move(arguments), std::move(client));
        });
    };
    plug("request_stamp", &CompanyProfileTools::requestStamp);
    plug("set_company_text", &CompanyProfileTools::setCompanyText);
    plug("set_company_stamp", &CompanyProfileTools::setCompanyStamp);
    plug("remove_company_stamp", &CompanyProfileTools::removeCompanyStamp);
}

asio::awaitable<CompanyProfileTools::Asked> CompanyProfileTools::ask(std::optional<std::string> client,
                                                                     MakeQuestion question, GateHold* hold) const {
    auto& status = tools_.hostStatus();
    auto& approval = approval_;
    std::string name;
    // The captured references point into this coroutine's frame, which stays alive while it awaits
    // async, so they are valid when the main thread runs the lambda.
    auto outcome = co_await tools_.mainThread().async<GateOutcome<bool>>(
        [&status, &approval, &name, &client, &question, hold](MainThread::Done<GateOutcome<bool>> done) {
            // The display name is looked up on the main thread and kept, so the later log line
            // names the same client the user saw.
            name = status.name(client);
            auto asked = question(QString::fromStdString(name));
            // The hold is handed over before the question is queued, so a caller that already took
            // the gate keeps it through the dialog.
            if (hold) hold->handOver();
            approval.ask(std::move(asked), std::move(done));
        });
    const bool approved = approvalAnswer(outcome);
    co_return Asked{approved, std::move(name)};
}

asio::awaitable<tool::Contents> CompanyProfileTools::requestStamp(Arguments arguments,
                                                                   std::optional<std::string> client) {
    auto reason = tool::reason(arguments);
    // The stamp is looked at before the gate, so a missing one is told even while a window is open.
    auto stamp = storedStamp(tools_.settings().folderWatch());
    if (!stamp) throw ToolError(kNoStamp);
    // An optional document text is shown in the question; when it is missing, that field stays
    // empty.
    std::optional<QString> document;
    if (auto text = tool::text(arguments, "document")) document = QString::fromStdString(*text);

    auto asking = ask(client, [&](const QString& name) {
        return ApprovalQuestion{tr("%1 asks for your company stamp").arg(name), QString::fromStdString(reason),
                                document, std::nullopt, std::nullopt, stamp->second, tr("Stamp")};
    });
    auto asked = co_await std::move(asking);
    if (!asked.approved) throw ToolError(kStampDeclined);

    auto& store = tools_.signatures();
    const auto& bytes = stamp->first;
    // The stamp's bytes are copied into the signature store as a PNG file on the main thread. The
    // returned path is what the client is told, and the bytes are also sent as an image.
    auto saving = tools_.mainThread().call([&store, &bytes] { return store.save(bytes, "stamp", "png"); });
    auto path = co_await std::move(saving);

    boost::json::object result;
    result["status"] = "approved";
    result["path"] = tool::pathText(path);
    // Tells the client the copy's lifetime, kDeletedAfterSeconds (600).
    result["deleted_after_seconds"] = kDeletedAfterSeconds;
    result["note"] = kStampNote;
    co_return Contents{tool::resultText(result), tool::image(bytes)};
}

asio::awaitable<tool::Contents> CompanyProfileTools::setCompanyText(Arguments arguments,
                                                                     std::optional<std::string> client) {
    auto given = tool::text(arguments, "text", "company text");
    // A missing text reads as empty, and an all-whitespace text is empty after trimming too;
    // either way the call becomes a removal.
    auto text = trimWhitespaceAndNewlines(given.value_or(std::string()));
    // Lines are counted as the reader of the stored text counts them, so nothing approved is cut.
    if (graphemeCount(text) > AppSettings::kCompanyTextMaxCharacters ||
        companyTextLines(text).size() > AppSettings::kCompanyTextMaxLines)
        throw ToolError(limitsText());

    const bool removing = text.empty();
    auto asking = ask(client, [&](const QString& name) {
        // The current text is read when the question is built, on the main thread, so the dialog
        // compares against what is stored at that moment.
        const auto currentText = QString::fromStdString(tools_.settings().companyText());
        if (removing)
            return ApprovalQuestion{tr("%1 wants to remove your company text").arg(name),
                                    tr("Company signatures will then have no text under them."), std::nullopt,
                                    currentText, std::nullopt, std::nullopt, tr("Remove")};
        return ApprovalQuestion{tr("%1 wants to set your company text").arg(name),
                                tr("It's printed under your signature when you sign for your company."), std::nullopt,
                                QString::fromStdString(text), currentText, std::nullopt, tr("Save")};
    });
    auto asked = co_await std::move(asking);
    if (!asked.approved) throw ToolError(kTextUnchanged);

    // Stored by the settings' writer, in order with the panel's writes; the main thread never
    // waits for the file's lock meanwhile.
    auto& writes = writes_;
    // Worked example: a removal for a client shown as Helper gives "Company text removed by
    // Helper".
    const auto line = "Company text " + std::string(removing ? "removed" : "set") + " by " + asked.name;
    auto saving = tools_.mainThread().async<std::exception_ptr>(
        [&writes, note = note_, text, line](MainThread::Done<std::exception_ptr> done) {
            // The done callback runs on the main thread once the write ends. savedOrSaid turns a
            // failure into a ToolError, showing the window first for a system error, and the log
            // line is written only after a success.
            writes.store(AppSettings::kCompanyText, boost::json::string(text), [note, line, done](std::exception_ptr error) {
                std::exception_ptr said;
                try {
                    savedOrSaid("The company text", [error] {
                        if (error) std::rethrow_exception(error);
                    });
                    note(line);
                } catch (...) {
                    said = std::current_exception();
                }
                // Handed over once this thread has let go of it, never shared with the caller.
                done(std::move(said));
            });
        });
    auto failure = co_await std::move(saving);
    // A failure made on the main thread is rethrown here, in the call's task, so the client sees
    // that ToolError.
    if (failure) std::rethrow_exception(failure);

    boost::json::object result;
    result["status"] = "saved";
    result["company_text"] = text;
    co_return Contents{tool::resultText(result)};
}

asio::awaitable<tool::Contents> CompanyProfileTools::setCompanyStamp(Arguments arguments,
                                                                      std::optional<std::string> client) {
    std::optional<std::filesystem::path> file;
    auto path = tool::text(arguments, "path");
    // An image's bytes, never shown: the request's own bound holds them.
    auto base64 = stringArgument(arguments, "png_base64");
    std::optional<std::string> text;
    // A non-empty path wins over png_base64; an empty path falls through to the Base64 text, and
    // with neither the call fails with kPassPathOrBase64.
    if (path && !path->empty()) {
        file = tool::expandedPath(std::string(*path));
    } else if (base64) {
        text = std::string(*base64);
    } else {
        throw ToolError(kPassPathOrBase64);
    }

    // A Base64 text is an argument: one that does not decode is told before the gate.
    std::optional<std::string> given;
    if (text) {
        // Decoding runs on a worker so a large text does not hold up the host; text that does not
        // decode is refused with the same message as a missing argument.
        auto decoding = offThread([text = std::move(text)] {
            auto decoded = platform::base64Decode(*text);
            if (!decoded) throw ToolError(kPassPathOrBase64);
            return std::move(*decoded);
        });
        given = co_await std::move(decoding);
    }

    // The gate before any file is read or image decoded: a call refused as busy costs nothing and
    // leaves its inbox copy in place.
    auto holding = GateHold::take(tools_.mainThread(), approval_.gate());
    auto hold = co_await std::move(holding);

    // Reading and decoding run on a worker: a large image never holds up the host.
    struct Stamp {
        std::string png;
        QImage image;
    };
    // The worker reads the inbox file or takes the decoded bytes, normalizes them through
    // CompanyStamp and decodes the result, so the dialog shows exactly what would be saved. An
    // unreadable file is reported with the path as the caller gave it.
    auto making = hold.freeingOnFailure(offThread([&watch = tools_.settings().folderWatch(), file, given = std::move(given), shown = std::string(path.value_or(""))]() mutable {
        std::string bytes;
        if (file) {
            try {
                bytes = CompanyStamp::readFromInbox(watch, *file);
            } catch (const std::exception& error) {
                throw tool::unreadable(watch, shown, *file, error, "image", " and pass that path.");
            }
        } else {
            bytes = std::move(*given);
        }
        Stamp stamp;
        stamp.png = CompanyStamp::normalized(bytes);
        // A stamp we made ourselves that does not read back is our failure, not the user's refusal.
        stamp.image = decodeImage(stamp.png);
        if (stamp.image.isNull()) throw ToolError(kNotProcessed);
        return stamp;
    }));
    auto made = co_await std::move(making);
    auto& png = made.png;
    auto& image = made.image;

    // Passing the hold lets ask hand the gate taken earlier to this question instead of taking it
    // again.
    auto asking = ask(client, [&](const QString& name) {
        // Only a stamp that is there is replaced.
        const QString detail = CompanyStamp::isSet(tools_.settings().folderWatch())
                                   ? tr("It replaces the stamp you have now. Your AI gets it only when you approve a "
                                        "request.")
                                   : tr("Your AI gets it only when you approve a request.");
        return ApprovalQuestion{tr("%1 wants to set your company stamp").arg(name), detail, std::nullopt, std::nullopt,
                                std::nullopt, image, tr("Save")};
    }, &hold);
    auto asked = co_await std::move(asking);
    if (!asked.approved) throw ToolError(kStampUnchanged);

    auto& note = note_;
    auto& watch = tools_.settings().folderWatch();
    // png and asked live in this frame, which outlives the call; a save failure leaves the note
    // unwritten and the inbox file in place.
    co_await tools_.mainThread().call([&watch, &png, &asked, &note] {
        savedOrSaid("The company stamp", [&] { CompanyStamp::save(watch, png); });
        note("Company stamp set by " + asked.name);
    });
    // The inbox copy is removed only after the stamp was saved; a Base64 stamp has no inbox file.
    if (file) CompanyStamp::removeFromInbox(watch, *file);
    co_return status("saved");
}

asio::awaitable<tool::Contents> CompanyProfileTools::removeCompanyStamp(Arguments,
                                                                         std::optional<std::string> client) {
    auto& watch = tools_.settings().folderWatch();
    auto stamp = storedStamp(watch);
    // Having nothing to remove is a result, not an error, and no dialog is shown.
    if (!stamp) co_return status("no stamp was set up");

    auto asking = ask(client, [&](const QString& name) {
        return ApprovalQuestion{tr("%1 wants to remove your company stamp").arg(name),
                                tr("Inkwarden deletes its copy of the stamp."), std::nullopt, std::nullopt,
                                std::nullopt, stamp->second, tr("Remove"), true};
    });
    auto asked = co_await std::move(asking);
    if (!asked.approved) throw ToolError(kStampUnchanged);

    auto& note = note_;
    // Removal and its log line happen together on the main thread, where the stamp file is
    // handled.
    co_await tools_.mainThread().call([&watch, &asked, &note] {
        CompanyStamp::remove(watch);
        note("Company stamp removed by " + asked.name);
    });
    co_return status("removed");
}

}  // namespace inkwarden
