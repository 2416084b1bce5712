#include "tools/signature_try_out.hpp"

#include "signature/tool_error.hpp"

#include <QCoreApplication>

namespace inkwarden {

QString SignatureTryOut::reason() {
    return QCoreApplication::translate("SignatureTryOut", "This is a test. Nothing is sent to your AI.");
}

void SignatureTryOut::discardOwnFiles(const SignatureCapture::Outcome& outcome) {
    // Only what this trial wrote: other files may have just been handed to a client, which was
    // told they stay for ten minutes.
    if (!outcome.signature) return;
    SignatureStore::discard(outcome.signature->path);
    if (outcome.signature->stampPath) SignatureStore::discard(*outcome.signature->stampPath);
    store_.refresh();
}

void SignatureTryOut::fromPanel(std::function<void(bool worked)> done) {
    SignatureCapture::Ask ask{QStringLiteral("Inkwarden"), reason(), std::nullopt, std::nullopt, true, true, true};
    try {
        capture_.sign(std::move(ask), [this, done](SignatureCapture::Outcome outcome) {
            discardOwnFiles(outcome);
            if (done) done(outcome.signature.has_value());
        });
    } catch (const std::exception&) {
        // Another request window is open (it keeps the gate), or the settings can't be trusted
        // (the panel says so): nothing is shown.
        if (done) done(false);
    }
}

void SignatureTryOut::fromWelcome(std::function<void()> done) {
    SignatureCapture::Ask ask{QStringLiteral("Inkwarden"), reason(), std::nullopt, std::nullopt, false, false, true};
    try {
        capture_.sign(std::move(ask), [this, done](SignatureCapture::Outcome outcome) {
            discardOwnFiles(outcome);
            if (done) done();
        });
    } catch (const ToolError&) {
        // Another request window is open: it keeps the gate, and nothing is deleted.
        if (done) done();
    }
}

}  // namespace inkwarden
