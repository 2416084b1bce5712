#pragma once

// Document previews for the window tests: opening, as a request shows them, or already open.

#include <QTest>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/qt_main_thread.hpp"
#include "support/qt_application.hpp"
#include "windows/document_preview.hpp"

namespace testing_support {

/// The Qt thread as the main thread for the whole run: an opening settles there after the test
/// that started it may have ended. Made on the Qt thread, on its first use.
inline inkwarden::MainThread& qtMainThread() {
    qtApplication();
    static auto* mainThread = new inkwarden::QtMainThread;
    return *mainThread;
}

/// The preview of `pdf`, still opening: it settles only once the Qt event loop runs.
inline inkwarden::DocumentPreview openingPreview(std::string pdf, std::optional<std::int64_t> page = std::nullopt,
                                                 std::string name = {}) {
    return inkwarden::DocumentPreview::open(qtMainThread(), std::move(pdf), page, std::move(name));
}

/// The preview of `pdf` once its opening settled, opened or failed (bounded: 30 seconds).
inline inkwarden::DocumentPreview settledPreview(std::string pdf, std::optional<std::int64_t> page = std::nullopt,
                                                 std::string name = {}) {
    auto preview = openingPreview(std::move(pdf), page, std::move(name));
    // The tests that need the document open check that it is.
    (void)QTest::qWaitFor([&] { return preview.isSettled(); }, 30000);
    return preview;
}

}  // namespace testing_support
