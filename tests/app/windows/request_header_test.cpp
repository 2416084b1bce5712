/*
 * Checks the header that addRequestHeader lays into a widget: a title and a reason label that show
 * whole lines up to a bound, with an ellipsis only where the text is cut, and a document name on
 * one line. Each table case is built at two view widths, sized and shown as a request window would
 * show it, and measured once events have run. Whatever the labels show, their full text must stay
 * unchanged.
 */
#include "windows/request_header.hpp"

#include "support/qt_application.hpp"
#include "widgets/screen_fit.hpp"

#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

namespace inkwarden {
namespace {

// The mark that ends a cut line; the checks compare each shown line against it directly.
const QChar kEllipsis(0x2026);

/// A client's name of 4 KiB: what is left of a longer one once it is cut to the bound.
QString longName(bool spaces) {
    // With spaces the name can wrap at word breaks. As one 4096-character run of W it has to be
    // broken inside the word. Both cases expect the title to take two lines.
    return spaces ? QString("Very Long Client Name ").repeated(200).left(4096) : QString(4096, QChar('W'));
}

TEST(RequestHeaderTest, TitleAndReasonShowWholeLinesWithinTheirBoundAndTheDocumentOneLine) {
    testing_support::qtApplication();
    const QString reason1200 = QString("The lease for the flat on the third floor needs your signature. ").repeated(20).left(1200);
    const QString nineLines = "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9";
    const struct Case {
        const char* name;
        QString title;
        QString reason;
        QString document;
        /// The lines shown, when the case names them; else only how many.
        int titleLines;
        // An empty reasonLines means only reasonCount is checked. That is the case for the
        // 1,200-byte reason, whose wrap points depend on the font.
        QStringList reasonLines;
        int reasonCount;
        QString documentShown;
    } cases[] = {
        {"short texts", "Claude asks for your signature", "Lease for the flat", "lease.pdf", 1, {"Lease for the flat"}, 1,
         "lease.pdf"},
        {"a 4 KiB name", longName(true) + " asks for your signature", "Lease", "lease.pdf", 2, {"Lease"}, 1, "lease.pdf"},
        {"a 4 KiB name of one word", longName(false) + " asks for your signature", "Lease", "lease.pdf", 2, {"Lease"}, 1,
         "lease.pdf"},
        {"a reason of 1,200 bytes", "Claude asks for your signature", reason1200, "lease.pdf", 1, {}, 5, "lease.pdf"},
        {"a reason of five lines", "Claude asks", "a\nb\nc\nd\ne", "lease.pdf", 1, {"a", "b", "c", "d", "e"}, 5,
         "lease.pdf"},
        {"a reason of nine lines", "Claude asks", nineLines, "lease.pdf", 1,
         {"line 1", "line 2", "line 3", "line 4", QString("line 5") + kEllipsis}, 5, "lease.pdf"},
        {"a reason ending in line breaks", "Claude asks", "Lease\r\n\n\n", "lease.pdf", 1, {"Lease"}, 1, "lease.pdf"},
        {"a document name of nine lines", "Claude asks", "Lease", "Lease\nagreement\r\nfor\tthe\nflat.pdf", 1, {"Lease"},
         1, "Lease agreement for the flat.pdf"},
    };
    for (const auto& c : cases) {
        // 504 and 920 are the signing view's widths without and with a document preview, so every
        // case is laid out at both.
        for (const int width : {504, 920}) {
            SCOPED_TRACE(::testing::Message() << c.name << " at " << width);
            QWidget view;
            view.setFixedWidth(width);
            addRequestHeader(&view, width, c.title, c.reason, c.document);
            // As a request window sizes it.
            view.resize(naturalSize(&view));
            view.show();
            // Lets pending layout and show events run, so the label sizes are final before they
            // are measured.
            QCoreApplication::processEvents();
            auto* title = view.findChild<LinesLabel*>("title");
            auto* reason = view.findChild<LinesLabel*>("reason");
            ASSERT_TRUE(title && reason);
            const struct {
                LinesLabel* label;
                int count;
                QString text;
            } labels[] = {{title, c.titleLines, c.title}, {reason, c.reasonCount, c.reason}};
            // The same checks run for both labels. count is the expected number of lines, and text
            // is the full string the label was given.
            for (const auto& [label, count, text] : labels) {
                SCOPED_TRACE(label->objectName().toStdString());
                // Asks for the lines the label would show at its present width, so the check
                // follows the width the layout gave it.
                const QStringList lines = label->shownLines(label->width());
                const QFontMetrics metrics(label->font());
                EXPECT_EQ(lines.size(), count);
                // Whole lines: the label is exactly as high as the lines it shows.
                EXPECT_EQ(label->height(), lines.size() * metrics.lineSpacing());
                for (const auto& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), label->width()) << line.toStdString();
                // Only the last line ends in the ellipsis, and only when the text goes on.
                const bool goesOn = text.size() > 1000 || text == nineLines;
                EXPECT_EQ(lines.back().endsWith(kEllipsis), goesOn) << lines.back().toStdString();
                // Every line before the last must end without the mark, even when the text goes
                // on.
                for (int i = 0; i + 1 < lines.size(); ++i) EXPECT_FALSE(lines[i].endsWith(kEllipsis));
                // The text itself stays whole, for what reads it out.
                EXPECT_EQ(label->text(), text);
            }
            if (!c.reasonLines.isEmpty()) {
                EXPECT_EQ(reason->shownLines(reason->width()).join('|').toStdString(), c.reasonLines.join('|').toStdString());
            }
            auto* document = view.findChild<QLabel*>("documentName");
            ASSERT_NE(document, nullptr);
            // Line breaks and tabs in the name show as single spaces, so
            // "Lease\nagreement\r\nfor\tthe\nflat.pdf" becomes one line of five words.
            EXPECT_EQ(document->text().toStdString(), c.documentShown.toStdString());
            // A height under two line spacings means the name keeps to a single line at either
            // width.
            EXPECT_LT(document->height(), 2 * QFontMetrics(document->font()).lineSpacing());
        }
    }
}

}  // namespace
}  // namespace inkwarden
