/*
 * Admits one request at a time and refuses new ones once the application quits. On quit it ends
 * the open window with its fallback. It keeps a window whose caller left as a dismissible notice,
 * and turns an unanswered outcome into the ToolError the AI client reads.
 */
#include "signature/request_gate.hpp"

#include "signature/tool_error.hpp"

namespace inkwarden {

RequestGate::Ticket RequestGate::admit() {
    // Quitting is checked before busy, so after quit() even a free gate answers with the quit
    // text.
    if (quitting_) throw ToolError(quitText);
    if (open_) throw ToolError(busyText);
    open_ = true;
    timedOut_ = false;
    return Ticket(*this);
}

void RequestGate::quit() {
    quitting_ = true;
    closeNotice();
    // endShown_ is emptied before it runs, so a second quit() ends nothing twice.
    if (auto end = std::exchange(endShown_, nullptr)) end();
}

void RequestGate::keepAsNotice(std::unique_ptr<RequestWindow> window) {
    closeNotice();
    auto* shown = window.get();
    notice_ = std::move(window);
    const bool kept = shown->showCallerLeft([this, shown] {
        // Only the notice on screen: a dismissal that arrives after it was replaced does nothing.
        if (notice_.get() == shown) closeNotice();
    });
    if (!kept) closeNotice();
}

void RequestGate::closeNotice() {
    if (auto notice = std::move(notice_)) {
        notice->setCloseHandler(nullptr);
        notice->close();
    }
}

bool approvalAnswer(const GateOutcome<bool>& outcome) {
    if (!outcome.result && outcome.quit) throw ToolError(RequestGate::quitText);
    if (!outcome.result && outcome.timedOut) throw ToolError(RequestGate::timeOutText);
    return outcome.result;
}

void throwUnanswered(bool timedOut, bool quit) {
    if (quit) throw ToolError(RequestGate::quitText);
    throw ToolError(timedOut ? RequestGate::timeOutText : RequestGate::cancelText);
}

}  // namespace inkwarden
