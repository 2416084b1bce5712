#include "windows/document_preview.hpp"

#include "signature/tool_error.hpp"
#include "platform/worker_thread.hpp"
#include "support/document_previews.hpp"
#include "support/qt_application.hpp"
#include "support/pdf_pages.hpp"
#include "support/signing_fixtures.hpp"
#include "windows/page_images.hpp"
#include "windows/signing_document.hpp"

#include <QLabel>
#include <QPdfDocument>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace inkwarden {
namespace {

using testing_support::encryptedPdf;
using testing_support::pdfOfPages;
using testing_support::settledPreview;

std::string image(const char* format, int width, int height) {
    return testing_support::imageBytes(width, height, Qt::darkGreen, format);
}

/// The CRC a PNG chunk ends with, over its type and data.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

std::string errorOf(const std::string& data) {
    try {
        const auto preview = settledPreview(DocumentBytes::pdfOf(data));
        if (!preview.isSettled()) return "(still opening)";
        if (preview.failure()) std::rethrow_exception(preview.failure());
    } catch (const ToolError& error) {
        return error.message();
    }
    return "(opened)";
}

class DocumentPreviewTest : public testing::Test {
protected:
    DocumentPreviewTest() { testing_support::qtApplication(); }
};

TEST_F(DocumentPreviewTest, PageIsClampedToTheDocument) {
    const auto five = pdfOfPages(5);
    struct Case {
        std::optional<std::int64_t> asked;
        int page;
    };
    const std::vector<Case> cases = {{std::nullopt, 1}, {0, 1}, {-4, 1}, {1, 1}, {2, 2}, {5, 5}, {6, 5}, {INT64_MAX, 5}};
    for (const auto& test : cases) {
        const auto preview = settledPreview(five, test.asked);
        EXPECT_EQ(preview.pageCount(), 5);
        EXPECT_EQ(preview.page(), test.page) << (test.asked ? *test.asked : -999);
    }
}

TEST_F(DocumentPreviewTest, CaptionNamesThePageOfSeveral) {
    EXPECT_EQ(settledPreview(pdfOfPages(5), 2).caption(), "Opened on page 2 of 5. Scroll to read the rest.");
    EXPECT_EQ(settledPreview(pdfOfPages(1), 3).caption(), "This is the document your AI wants signed.");
}

TEST_F(DocumentPreviewTest, ImagesBecomeOnePagePDFs) {
    for (const char* format : {"PNG", "JPEG"}) {
        const auto preview = settledPreview(DocumentBytes::pdfOf(image(format, 300, 200)), 4);
        ASSERT_EQ(preview.pageCount(), 1) << format;
        EXPECT_EQ(preview.page(), 1) << format;
        EXPECT_EQ(preview.caption(), "This is the document your AI wants signed.") << format;
        // The image's physical size (Qt records its default resolution in the files it writes),
        // and the PDF bytes are there for whoever signs it later.
        const double dpi = QImage(1, 1, QImage::Format_ARGB32).dotsPerMeterX() * 0.0254;
        EXPECT_NEAR(preview.document()->pageSizes().at(0).width(), 300 * 72 / dpi, 0.5) << format;
        EXPECT_NEAR(preview.document()->pageSizes().at(0).height(), 200 * 72 / dpi, 0.5) << format;
        EXPECT_TRUE(preview.document()->pdf().starts_with("%PDF")) << format;
        // The picture is on the page.
        const QImage page = preview.document()->display().render(0, QSize(150, 100));
        EXPECT_EQ(page.pixelColor(75, 50).green(), QColor(Qt::darkGreen).green()) << format;
    }
}

TEST_F(DocumentPreviewTest, LockedAndUnreadableDocumentsAreRefused) {
    const std::string locked = DocumentBytes::kLockedText;
    const std::string unreadable = DocumentBytes::kUnreadableText;
    const auto pdf = pdfOfPages(2);
    EXPECT_EQ(errorOf(encryptedPdf(pdf, "secret")), locked);
    // Only an owner password: it opens without one, so it is shown.
    EXPECT_EQ(errorOf(encryptedPdf(pdf, "")), "(opened)");
    EXPECT_EQ(errorOf(""), unreadable);
    EXPECT_EQ(errorOf("just some text\n"), unreadable);
    EXPECT_EQ(errorOf(std::string("\x00\xff\x13\x37garbage", 11)), unreadable);
}

TEST_F(DocumentPreviewTest, AFileCutShortIsToldAsSuch) {
    const auto pdf = pdfOfPages(2);
    const auto jpeg = image("JPEG", 300, 200);
    // A camera's JPEG carries a thumbnail, a whole JPEG with an end of its own, early in the
    // file: the picture itself must end too.
    const auto thumbnail = image("JPEG", 16, 16);
    const std::string app1 = std::string("Exif\0\0", 6) + thumbnail;
    const auto length = app1.size() + 2;
    auto withThumbnail = jpeg;
    withThumbnail.insert(2, std::string{'\xff', '\xe1', static_cast<char>(length >> 8), static_cast<char>(length & 0xff)} + app1);
    struct Case {
        const char* name;
        std::string file;
        std::string preview;  // what the preview says; the signing window says the same with the name
        std::string signing;
    };
    const std::string damaged = "Inkwarden can't open this PDF: it is damaged or cut short. Ask the user for a complete copy.";
    const std::string named = "Inkwarden can't open lease.pdf: it is damaged or cut short. Ask the user for a complete copy.";
    const Case cases[] = {
        {"PdfHeaderOnly", pdf.substr(0, 40), damaged, named},
        {"PdfBrokenBeyondRepair", "%PDF-1.7\nbroken beyond repair", damaged, named},
        {"HalfAJpeg", jpeg.substr(0, jpeg.size() / 2), DocumentBytes::kCutShortImageText,
         DocumentBytes::kCutShortImageText},
        {"AJpegWithoutItsLastTwoBytes", jpeg.substr(0, jpeg.size() - 2), DocumentBytes::kCutShortImageText,
         DocumentBytes::kCutShortImageText},
        {"AWholeJpeg", jpeg, "(opened)", "(opened)"},
        {"AWholeJpegWithItsThumbnail", withThumbnail, "(opened)", "(opened)"},
        {"HalfAJpegWithItsThumbnail", withThumbnail.substr(0, withThumbnail.size() / 2),
         DocumentBytes::kCutShortImageText, DocumentBytes::kCutShortImageText},
        {"HalfAPng", image("PNG", 300, 200).substr(0, 60), DocumentBytes::kUnreadableText,
         DocumentBytes::kUnreadableText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.file), c.preview);
        std::string signing = "(opened)";
        try {
            SigningDocument::open(c.file, "lease.pdf");
        } catch (const ToolError& error) {
            signing = error.message();
        }
        EXPECT_EQ(signing, c.signing);
    }
}

TEST_F(DocumentPreviewTest, PhotosUpToTheLimitBecomeOne) {
    struct Case {
        const char* name;
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        // A 35-megapixel photo, more than Qt decodes unless told.
        {"JpegOf35Megapixels", image("JPEG", 7000, 5000), "(opened)"},
        // Declared, not decoded: the file is small and is refused by its header.
        {"PngOf51Megapixels", testing_support::imageBytes(1, 1, Qt::black, "PNG"), ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error.empty()) {
            // The header of a 1 x 1 PNG, made to declare 10000 x 5100 pixels.
            c.file.replace(16, 8, std::string("\x00\x00\x27\x10\x00\x00\x13\xec", 8));
            const auto sum = crc32(c.file.substr(12, 17));
            for (int i = 0; i < 4; ++i) c.file[29 + i] = static_cast<char>(sum >> (24 - 8 * i));
            c.error = "That image is 10000 \u00d7 5100 pixels (51 megapixels); Inkwarden takes images of up to 50 "
                      "megapixels. Ask the user for a smaller copy.";
        }
        EXPECT_EQ(errorOf(c.file), c.error);
    }
}

/// Counts the resizes of one widget.
struct ResizeCounter : QObject {
    int resizes = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) ++resizes;
        return false;
    }
};

TEST_F(DocumentPreviewTest, APageOfAnyShapeSettlesInThePreview) {
    // Pages about as high as the preview's pages are wide: once the scroll bar came and went for ever.
    for (int step = 0; step <= 16; ++step) {
        const double ratio = 1.12 + step * 0.005;
        SCOPED_TRACE(ratio);
        const QByteArray pdf = testing_support::pdfWithPages({{500, 500 * ratio}});
        DocumentPreviewView view(settledPreview(pdf.toStdString()));
        ResizeCounter counter;
        auto* column = view.findChild<QWidget*>("pagesColumn");
        ASSERT_NE(column, nullptr);
        column->installEventFilter(&counter);
        view.resize(400, 480);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
        const int settled = counter.resizes;
        EXPECT_LE(settled, 3);
        for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
        EXPECT_EQ(counter.resizes, settled);
        column->removeEventFilter(&counter);
    }
}

TEST_F(DocumentPreviewTest, ViewOpensOnThePage) {
    DocumentPreviewView view(settledPreview(pdfOfPages(5), 2));
    view.resize(400, 480);
    view.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.currentPageIndex() == 1; }, 5000));
}

TEST_F(DocumentPreviewTest, NothingOfTheDocumentStaysDrawnOnceTheViewIsGone) {
    auto& images = PageImages::shared();
    images.clear();
    {
        DocumentPreviewView view(settledPreview(pdfOfPages(2)));
        view.resize(400, 480);
        view.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !images.entries().empty() && images.idle(); }, 30000));
    }
    EXPECT_TRUE(images.entries().empty());
    EXPECT_EQ(images.bytes(), 0u);
}

/// The Qt thread, telling from which threads jobs were handed to it.
class WatchedMainThread final : public MainThread {
public:
    void post(Job job) override {
        {
            std::lock_guard lock(mutex_);
            posters_.push_back(std::this_thread::get_id());
        }
        qt_.post(std::move(job));
    }
    bool isCurrent() const override { return qt_.isCurrent(); }

    std::vector<std::thread::id> posters() const {
        std::lock_guard lock(mutex_);
        return posters_;
    }

private:
    MainThread& qt_ = testing_support::qtMainThread();
    mutable std::mutex mutex_;
    std::vector<std::thread::id> posters_;
};

TEST_F(DocumentPreviewTest, TheDocumentOpensOffTheMainThreadAndThePagesComeOnceItIs) {
    WatchedMainThread mainThread;
    const auto preview = DocumentPreview::open(mainThread, pdfOfPages(5), 2);
    // Nothing of it until the main thread is told: the view shows an empty frame meanwhile.
    EXPECT_FALSE(preview.isSettled());
    EXPECT_EQ(preview.document(), nullptr);
    EXPECT_EQ(preview.pageCount(), 0);
    DocumentPreviewView view(preview);
    view.resize(400, 480);
    view.show();
    auto* caption = view.findChild<QLabel*>("previewCaption");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), "Opening the document\u2026");
    EXPECT_EQ(view.findChild<QWidget*>("previewPages"), nullptr);

    ASSERT_TRUE(QTest::qWaitFor([&] { return preview.isSettled(); }, 30000));
    // The opening ran on a thread of its own and was handed to the main thread once done.
    const auto posters = mainThread.posters();
    ASSERT_EQ(posters.size(), 1u);
    EXPECT_NE(posters[0], std::this_thread::get_id());
    EXPECT_FALSE(preview.failure());
    EXPECT_EQ(preview.pageCount(), 5);
    EXPECT_NE(view.findChild<QWidget*>("previewPages"), nullptr);
    EXPECT_EQ(caption->text(), "Opened on page 2 of 5. Scroll to read the rest.");
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.currentPageIndex() == 1; }, 5000));
    // The thread that handed it over ends before the main thread it used does.
    EXPECT_TRUE(waitForWorkToEnd(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace inkwarden
