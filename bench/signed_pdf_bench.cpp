// The signed-PDF writer on a 100-page document against qpdf's own overlay of the same image onto
// the same page, in one run. Run each alone (--benchmark_filter) to read its peak memory. And a
// page of 100,000 annotations opened for the window and signed, which must take well under a
// minute: the time grows with the number of annotations, not with its square.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFJob.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "signature/signed_pdf.hpp"
#include "windows/signing_action.hpp"
#include "windows/signing_model.hpp"

namespace {

// kSignedPage is a zero-based index into the 100 pages; the qpdf run below names the same page as
// kSignedPage + 1, page 50 in qpdf's one-based counting.
constexpr int kPages = 100;
constexpr int kSignedPage = 49;
const QRectF kRect(71.4, 157.54, 124.95, 43.46);

// Serializes the whole document to memory and copies the writer's buffer into a string, the form
// SignedPDF::write takes as its source.
std::string written(QPDF& pdf) {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

/// A contract of 100 A4 pages of compressed text sharing two fonts.
std::string contract() {
    QPDF pdf;
    pdf.emptyPDF();
    // Each font is made indirect once and shared by every page's resources, so the 100 pages
    // reference two font objects rather than each carrying copies.
    auto regular = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"));
    auto bold = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>"));
    QPDFPageDocumentHelper pages(pdf);
    for (int i = 0; i < kPages; ++i) {
        std::string content = "BT /F2 14 Tf 72 780 Td (Clause " + std::to_string(i + 1) + ") Tj ET\n";
        for (int line = 0; line < 55; ++line)
            content += "BT /F1 10 Tf 72 " + std::to_string(760 - line * 12) +
                       " Td (The Supplier shall deliver the goods described in Schedule A within thirty days.) Tj ET\n";
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
        auto fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", regular);
        fonts.replaceKey("/F2", bold);
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        // Passing false appends the page at the end, so pages stay in clause order.
        pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    return written(pdf);
}

/// A signature-like image: dark strokes on transparency, 3 pixels per point.
QImage signature() {
    // At the 3 pixels per point stated above, 375 × 130 pixels is 125 by about 43.3 points.
    QImage image(375, 130, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 7.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Eight strokes, at x = 20, 60, … 300 (the next, 340, fails the bound), each rising from (x,
    // 100) to (x + 30, 20).
    for (int x = 20; x < 340; x += 40) painter.drawLine(x, 100, x + 30, 20);
    return image;
}

// On Linux ru_maxrss is the process's high-water mark in kilobytes, so dividing by 1024 gives MiB;
// it covers everything the process did so far, earlier benchmarks of the same run included.
double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void SignedPdfWrite100Pages(benchmark::State& state) {
    // The source and the image are built once, outside the timed loop, so each iteration times
    // only the writer.
    const auto source = contract();
    const auto image = signature();
    std::size_t size = 0;
    for (auto _ : state) {
        auto out = inkwarden::SignedPDF::write(source, {{kSignedPage, image, kRect}});
        if (!out) state.SkipWithError("the writer failed");
        // Only the last iteration's size is kept; a failed write records 0 and the run is reported
        // as an error.
        size = out ? out->size() : 0;
        benchmark::DoNotOptimize(out);
    }
    state.counters["output_KiB"] = static_cast<double>(size) / 1024;
    state.counters["peak_rss_MiB"] = peakMiB();
}
BENCHMARK(SignedPdfWrite100Pages)->Unit(benchmark::kMillisecond);

void QpdfOverlay100Pages(benchmark::State& state) {
    // The folder is named after the process id, so two runs at once don't share files; it is
    // removed at the end.
    const auto folder = std::filesystem::temp_directory_path() / ("signed_pdf_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto input = folder / "contract.pdf", overlay = folder / "overlay.pdf", output = folder / "out.pdf";
    writeFile(input, contract());
    // The same image in the same rect on an empty page of the same size.
    QPDF blank;
    blank.emptyPDF();
    QPDFPageDocumentHelper(blank).addPage(
        QPDFPageObjectHelper(blank.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"))),
        false);
    // The overlay is made by the same writer on a blank page of the same size, so qpdf lays down
    // exactly the image and rectangle the writer draws.
    writeFile(overlay, inkwarden::SignedPDF::write(written(blank), {{0, signature(), kRect}}).value());
    // qpdf counts pages from 1, so --to=50 with --from=1 puts the overlay's only page onto the
    // page the writer signs.
    const auto to = "--to=" + std::to_string(kSignedPage + 1);
    for (auto _ : state) {
        QPDFJob job;
        // initializeFromArgv reads up to the terminating nullptr; the lone -- closes the overlay's
        // options before the output file name.
        job.initializeFromArgv(std::vector<const char*>{"qpdf", input.c_str(), "--overlay", overlay.c_str(), to.c_str(),
                                                         "--from=1", "--", output.c_str(), nullptr}
                                   .data());
        job.run();
    }
    // Every iteration rewrites out.pdf, so the size read here is the last run's.
    state.counters["output_KiB"] = static_cast<double>(std::filesystem::file_size(output)) / 1024;
    state.counters["peak_rss_MiB"] = peakMiB();
    std::filesystem::remove_all(folder);
}
BENCHMARK(QpdfOverlay100Pages)->Unit(benchmark::kMillisecond);

/// One page carrying `count` small square annotations and filled-in fields in a grid, each with
/// an appearance of its own, as a heavily annotated drawing has.
std::string annotatedPage(int count) {
    QPDF pdf;
    pdf.emptyPDF();
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "0 g 72 72 100 50 re f\n"));
    auto annotations = QPDFObjectHandle::newArray();
    auto fields = QPDFObjectHandle::newArray();
    for (int i = 0; i < count; ++i) {
        // Rows of 500 squares 1.1 points apart, rows 1.2 points apart, wrapping after 700 rows;
        // e.g. i = 1234 sits at x = 234 × 1.1 = 257.4, y = 2 × 1.2 = 2.4. 100,000 annotations fill
        // 200 rows.
        const double x = (i % 500) * 1.1, y = (i / 500 % 700) * 1.2;
        // Every tenth annotation is a text-field widget; the same indirect object goes into both
        // the page's /Annots and the form's /Fields, a merged field and widget.
        const bool field = i % 10 == 0;
        auto annotation = QPDFObjectHandle::parse(field ? "<< /Type /Annot /Subtype /Widget /FT /Tx /F 4 >>"
                                                        : "<< /Type /Annot /Subtype /Square /F 4 >>");
        annotation.replaceKey("/Rect", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(x, y, x + 1, y + 1)));
        auto look = QPDFObjectHandle::newStream(&pdf, field ? "0 1 0 rg 0 0 1 1 re f" : "0 0 1 rg 0 0 1 1 re f");
        look.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>"));
        auto ap = QPDFObjectHandle::newDictionary();
        ap.replaceKey("/N", look);
        annotation.replaceKey("/AP", ap);
        // Each field gets a name of its own, f and its index, e.g. f1230.
        if (field) annotation.replaceKey("/T", QPDFObjectHandle::newString("f" + std::to_string(i)));
        auto indirect = pdf.makeIndirectObject(annotation);
        annotations.appendItem(indirect);
        if (field) fields.appendItem(indirect);
    }
    page.replaceKey("/Annots", annotations);
    auto form = QPDFObjectHandle::newDictionary();
    form.replaceKey("/Fields", fields);
    pdf.getRoot().replaceKey("/AcroForm", form);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // Object streams pack the many small annotation dictionaries together, which keeps the input
    // file compact.
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// QApplication keeps a reference to argc and uses argv for its whole life, so both live in static
// storage; the application is made on the first call, never destroyed, and returned again by later
// calls.
QApplication& application() {
    static int argc = 1;
    static char name[] = "inkwarden_bench";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

/// Opened as the window opens it, then signed as Sign does (the PDF and the page's picture).
void SignAnnotatedPage(benchmark::State& state) {
    // The QApplication must exist before the signing code draws with Qt; all three sizes share the
    // one made here.
    application();
    const auto source = annotatedPage(static_cast<int>(state.range(0)));
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    signature().save(&png, "PNG");
    const inkwarden::RenderedSignature ink{png.data().toStdString(), 375, 130, 0.8};
    double openSeconds = 0, signSeconds = 0;
    // Iterations(1) at registration runs this body once per size, so the two timings are that
    // single run's.
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        inkwarden::SigningRequest request;
        request.name = "drawing.pdf";
        request.file = source;
        std::vector<inkwarden::SigningJob> jobs{inkwarden::SigningJob::from(std::move(request))};
        // open_s covers only building the job from the request; DocumentState::initial falls after
        // this mark and so counts toward sign_s along with the signing.
        const auto opened = std::chrono::steady_clock::now();
        std::vector<inkwarden::DocumentState> documents{inkwarden::DocumentState::initial(jobs[0])};
        auto outcome = inkwarden::SigningAction::sign(jobs, documents, {ink, false, QImage()});
        // Both the outcome's answers and the first document's answer must be present, else the run
        // is marked as failed.
        if (!outcome.answers || !(*outcome.answers)[0]) state.SkipWithError("signing failed");
        openSeconds = std::chrono::duration<double>(opened - started).count();
        signSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    }
    state.counters["input_KiB"] = static_cast<double>(source.size()) / 1024;
    state.counters["open_s"] = openSeconds;
    state.counters["sign_s"] = signSeconds;
}
// Three sizes a hundredfold apart end to end: linear growth keeps the 100,000 case near 100 times
// the 1,000 case, where quadratic growth would make it about 10,000 times.
BENCHMARK(SignAnnotatedPage)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
