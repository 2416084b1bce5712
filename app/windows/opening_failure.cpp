#include "windows/opening_failure.hpp"

namespace inkwarden {

void OpeningFailure::endOnFailure(const std::vector<DocumentPreview>& documents, std::function<void()> end) const {
    auto shared = std::make_shared<std::function<void()>>(std::move(end));
    for (const auto& document : documents) {
        // Holds no copy of the preview, which would then hold itself.
        document.whenSettled([why = why_, shared](const DocumentPreview& settled) {
            if (!settled.failure() || *why) return;
            *why = settled.failure();
            (*shared)();
        });
    }
}

}  // namespace inkwarden
