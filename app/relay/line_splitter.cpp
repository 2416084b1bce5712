/*
 * Collects bytes up to each "\n", drops a final "\r" and returns the line as text. Once a line
 * outgrows the limit, its bytes stop being kept and go through a RequestIdScanner instead, and the
 * line comes back marked tooLong with only its id.
 */
#include "relay/line_splitter.hpp"

#include <utility>

namespace inkwarden {

void LineSplitter::feed(std::string_view bytes, std::vector<InputLine>& lines) {
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        append(bytes.substr(0, end));
        // Without a "\n", the piece waits in the partial line for the next feed.
        if (end == std::string_view::npos) return;
        lines.push_back(take());
        bytes.remove_prefix(end + 1);
    }
}

std::optional<InputLine> LineSplitter::finish() {
    if (!begun_) return std::nullopt;
    return take();
}

void LineSplitter::append(std::string_view piece) {
    // Leaving `begun_` unset for empty pieces means input that ends in "\n" yields no extra empty
    // line from `finish`.
    if (piece.empty()) return;
    begun_ = true;
    // One more byte than the limit: the "\r" of a line at the limit.
    if (!scanner_ && partial_.size() + piece.size() > maxLine_ + 1) {
        scanner_.emplace();
        scanner_->feed(partial_);
        std::string().swap(partial_);
    }
    if (scanner_) scanner_->feed(piece);
    else partial_.append(piece);
}

InputLine LineSplitter::take() {
    InputLine line;
    begun_ = false;
    if (!scanner_ && !partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    // An 11-byte line with no "\r" is over the limit by one.
    if (!scanner_ && partial_.size() > maxLine_) {
        // Just over the limit: scanned like any longer line.
        scanner_.emplace();
        scanner_->feed(partial_);
    }
    if (scanner_) {
        line.tooLong = true;
        line.id = scanner_->id();
        scanner_.reset();
        partial_.clear();
        return line;
    }
    line.text = std::exchange(partial_, {});
    return line;
}

}  // namespace inkwarden
