/*
 * Drives OpeningFailure through four mixes of document previews, some settled before the watch
 * starts and some still opening. It checks that the end callback runs at most once and that why()
 * keeps the first failure's ToolError message. Each case waits until every preview has settled,
 * then delivers queued events before counting.
 */
#include "windows/opening_failure.hpp"

#include "signature/tool_error.hpp"
#include "support/document_previews.hpp"
#include "support/signing_fixtures.hpp"
#include "windows/document_bytes.hpp"

#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace inkwarden {
namespace {

using testing_support::openingPreview;
using testing_support::settledPreview;

// Turns the recorded failure into text so cases can compare strings: a null pointer gives
// "(none)", a ToolError gives its message, and anything else gives a marker that no expected value
// matches.
std::string messageOf(std::exception_ptr why) {
    if (!why) return "(none)";
    try {
        std::rethrow_exception(why);
    } catch (const ToolError& error) {
        return error.message();
    } catch (...) {
        return "(not a ToolError)";
    }
}

TEST(OpeningFailureTest, TheFirstDocumentThatCannotBeOpenedEndsTheRequestOnceAndSaysWhy) {
    testing_support::qtApplication();
    const std::string good = testing_support::pdfOfPages(2);
    const std::string locked = testing_support::encryptedPdf(good, "secret");
    const std::string damaged = "%PDF-1.7\nnothing of a document follows";
    const std::string damagedText = DocumentBytes::damagedText("damaged.pdf");
    const struct Case {
        const char* name;
        /// Settled before the window was up; then the ones that open while it is.
        std::vector<std::string> before, after;
        // How often the end callback must run. In the last case the locked file has already
        // failed, so the later damaged one neither ends the request again nor replaces the reason.
        int ends;
        std::string why;
    } cases[] = {
        {"every document opens", {good}, {good}, 0, "(none)"},
        {"one fails while the window is up", {}, {good, damaged}, 1, damagedText},
        {"one had failed already", {locked}, {good}, 1, DocumentBytes::kLockedText},
        {"a second failure changes nothing", {locked}, {damaged}, 1, DocumentBytes::kLockedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DocumentPreview> documents;
        for (const auto& file : c.before) documents.push_back(settledPreview(file, std::nullopt, "earlier.pdf"));
        for (const auto& file : c.after)
            documents.push_back(openingPreview(file, std::nullopt, file == damaged ? "damaged.pdf" : "later.pdf"));
        const OpeningFailure failure;
        int ends = 0;
        failure.endOnFailure(documents, [&] { ++ends; });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return std::all_of(documents.begin(), documents.end(), [](const auto& d) { return d.isSettled(); }); },
            30000));
        // The wait only proves that the previews settled; this lets queued notifications reach the
        // end callback before it is counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(ends, c.ends);
        EXPECT_EQ(messageOf(failure.why()), c.why);
        // Copies share the record: the request's end reads what the watch kept.
        const OpeningFailure copy = failure;
        EXPECT_EQ(copy.why(), failure.why());
    }
}

}  // namespace
}  // namespace inkwarden
