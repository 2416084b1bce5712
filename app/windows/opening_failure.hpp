#pragma once

#include "windows/document_preview.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace inkwarden {

/// What ends a request whose window is up while its documents open: the first of them that
/// cannot be opened ends it, once, and is why. Copies share one record. Main thread only.
class OpeningFailure {
public:
    /// Runs `end` once one of `documents` fails to open (at once when one has failed already),
    /// keeping why; only the first failure counts. Holds `end` until every document settled.
    void endOnFailure(const std::vector<DocumentPreview>& documents, std::function<void()> end) const;

    /// Why the first document that could not be opened failed; null while none did.
    std::exception_ptr why() const { return *why_; }

private:
    std::shared_ptr<std::exception_ptr> why_ = std::make_shared<std::exception_ptr>();
};

}  // namespace inkwarden
