// The document pages view on a long document: time from the bytes to the first page on screen,
// the resident memory once every page has been scrolled past, and ten pages read at the highest
// zoom: the longest the main thread is held and the peak resident memory. And the document
// signing window signing twenty 20 MiB documents: the longest the main thread is held from the
// click on Sign to the answer. Offscreen.
#include "platform/qt_main_thread.hpp"
#include "support/pdf_objects.hpp"
#include "support/pdf_pages.hpp"
#include "support/test_main_thread.hpp"
#include "windows/document_pages_view.hpp"
#include "windows/document_signing_view.hpp"
#include "windows/page_images.hpp"
#include "windows/signature_pad.hpp"

#include <QApplication>
#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPushButton>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPages = 300;

QApplication& application() {
    static int argc = 1;
    static char name[] = "pages_view_bench";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// Pages of text, so each render does real work.
const QByteArray& longDocument() {
    static const QByteArray bytes = [] {
        QByteArray pdf;
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins({});
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPixelSize(11);
        painter.setFont(font);
        for (int page = 0; page < kPages; ++page) {
            if (page > 0) writer.newPage();
            for (int line = 0; line < 60; ++line) {
                painter.drawText(50, 60 + line * 12,
                                 QStringLiteral("Page %1, line %2: the parties agree to the terms set out below.")
                                     .arg(page + 1)
                                     .arg(line + 1));
            }
        }
        painter.end();
        return pdf;
    }();
    return bytes;
}

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string name = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    }
    return -1;
}

long residentKiB() { return statusKiB("VmRSS"); }

// Starts the peak resident memory afresh from what is resident now.
void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct OpenView {
    std::shared_ptr<QPdfDocument> document;
    std::unique_ptr<inkwarden::DocumentPagesView> view;

    explicit OpenView(const QByteArray& pdf) : document(testing_support::openedPdf(pdf)) {
        std::vector<QSizeF> sizes;
        for (int page = 0; page < document->pageCount(); ++page) sizes.push_back(document->pagePointSize(page));
        view = std::make_unique<inkwarden::DocumentPagesView>(document, sizes, 0, std::vector<inkwarden::PlacedItem>{});
        view->resize(420, 600);
        view->show();
        QCoreApplication::processEvents();
        view->column()->repaint();
    }
};

void BM_PagesViewFirstPage(benchmark::State& state) {
    application();
    const QByteArray& pdf = longDocument();
    for (auto _ : state) {
        inkwarden::PageImages::shared().clear();
        const auto started = Clock::now();
        OpenView open(pdf);
        // The first page's tiles, rendered off the main thread and handed back.
        while (!inkwarden::PageImages::shared().idle() || inkwarden::PageImages::shared().entries().empty()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const auto shown = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(shown - started).count());
    }
}
BENCHMARK(BM_PagesViewFirstPage)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_PagesViewScrollToEnd(benchmark::State& state) {
    application();
    const QByteArray& pdf = longDocument();
    long before = 0;
    long after = 0;
    for (auto _ : state) {
        inkwarden::PageImages::shared().clear();
        OpenView open(pdf);
        before = residentKiB();
        auto* bar = open.view->verticalScrollBar();
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + open.view->viewport()->height() / 2);
            open.view->column()->repaint();
            while (!inkwarden::PageImages::shared().idle()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        after = residentKiB();
    }
    state.counters["rss_first_page_MiB"] = static_cast<double>(before) / 1024.0;
    state.counters["rss_after_end_MiB"] = static_cast<double>(after) / 1024.0;
    state.counters["cached_images"] = static_cast<double>(inkwarden::PageImages::shared().entries().size());
}
BENCHMARK(BM_PagesViewScrollToEnd)->Iterations(3)->Unit(benchmark::kMillisecond);

// Ten pages read at the highest zoom, as a person scrolls: half a view at a time, each step on
// screen before the next. Every turn of the main thread is timed, rendering included where it
// runs there.
void BM_PagesViewTenPagesAtMaximumZoom(benchmark::State& state) {
    application();
    const QByteArray& pdf = longDocument();
    double longestTurn = 0;
    long peak = 0;
    long start = 0;
    for (auto _ : state) {
        inkwarden::PageImages::shared().clear();
        resetPeakResident();
        start = residentKiB();
        OpenView open(pdf);
        const auto timed = [&](auto&& turn) {
            const auto began = Clock::now();
            turn();
            longestTurn = std::max(longestTurn, std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        };
        timed([&] {
            open.view->setZoom(inkwarden::maximumZoom);
            QCoreApplication::processEvents();
        });
        auto* bar = open.view->verticalScrollBar();
        const auto& layout = open.view->layout();
        const double end = layout.tops[10];
        const auto settle = [&] {
            while (!inkwarden::PageImages::shared().idle()) timed([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
            timed([] { QCoreApplication::processEvents(); });
        };
        settle();
        while (bar->value() + open.view->viewport()->height() < end && bar->value() < bar->maximum()) {
            timed([&] {
                bar->setValue(bar->value() + open.view->viewport()->height() / 2);
                QCoreApplication::processEvents();
            });
            settle();
        }
        peak = statusKiB("VmHWM");
    }
    state.counters["rss_start_MiB"] = static_cast<double>(start) / 1024.0;
    state.counters["rss_peak_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["longest_main_thread_turn_ms"] = longestTurn;
    state.counters["cache_MiB"] = static_cast<double>(inkwarden::PageImages::shared().bytes()) / (1 << 20);
    state.counters["cached_tiles"] = static_cast<double>(inkwarden::PageImages::shared().entries().size());
    inkwarden::PageImages::shared().clear();
}
BENCHMARK(BM_PagesViewTenPagesAtMaximumZoom)->Iterations(1)->Unit(benchmark::kMillisecond);

// One 20 MiB document: a page holding an image it does not draw, so writing it copies every
// byte while rendering the page stays cheap, as with a scanned attachment.
std::string documentOf20MiB(std::mt19937& random) {
    constexpr std::size_t size = 20u << 20;
    std::string pixels(size, '\0');
    for (auto& byte : pixels) byte = static_cast<char>(random());
    return inkwarden::testing::pdfOfObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /XObject /Subtype /Image /Width 1024 /Height " + std::to_string(size / 3072) +
            " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " + std::to_string(size) + " >>\nstream\n" + pixels +
            "\nendstream",
        "<< /Length 0 >>\nstream\n\nendstream",
    });
}

// Twenty 20 MiB documents signed from the window: every turn of the main thread from the click
// on Sign until the answer is timed.
void BM_SigningTwentyDocumentsOf20MiB(benchmark::State& state) {
    application();
    std::mt19937 random(7);
    std::vector<inkwarden::SigningRequest> requests;
    for (int i = 0; i < 20; ++i) {
        inkwarden::SigningRequest request;
        request.name = "contract-" + std::to_string(i + 1) + ".pdf";
        request.file = documentOf20MiB(random);
        requests.push_back(std::move(request));
    }
    // Opened before the timing, as the window has them once the user can sign.
    inkwarden::QtMainThread mainThread;
    const auto documents = inkwarden::DocumentPreview::openInTurn(mainThread, std::move(requests));
    while (!documents.back().isSettled()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    testing_support::ManualScheduler scheduler;
    double longestTurn = 0;
    double clickTurn = 0;
    double total = 0;
    for (auto _ : state) {
        bool answered = false;
        // Kept past the timing: in the application the answer moves on to the tool's thread.
        std::optional<inkwarden::SigningAnswers> answer;
        inkwarden::DocumentSigningContent content{QStringLiteral("Bench"), QStringLiteral("Twenty contracts"),
                                                  std::nullopt, QImage(), documents};
        auto view = std::make_unique<inkwarden::DocumentSigningView>(
            std::move(content), inkwarden::Strokes{{{100, 100}, {160, 150}, {220, 110}, {300, 160}}},
            [&](std::optional<inkwarden::SigningAnswers> answers) {
                answer = std::move(answers);
                answered = true;
            },
            scheduler);
        view->show();
        QCoreApplication::processEvents();
        scheduler.advance(inkwarden::DocumentSigningView::renderDelay);
        const auto timed = [&](auto&& turn) {
            const auto began = Clock::now();
            turn();
            longestTurn = std::max(longestTurn, std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        };
        const auto started = Clock::now();
        timed([&] { view->findChild<QPushButton*>("signButton")->click(); });
        clickTurn = longestTurn;
        while (!answered) timed([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
        total = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        state.SetIterationTime(total / 1000);
    }
    state.counters["longest_main_thread_turn_ms"] = longestTurn;
    state.counters["click_turn_ms"] = clickTurn;
    state.counters["click_to_answer_ms"] = total;
}
BENCHMARK(BM_SigningTwentyDocumentsOf20MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
