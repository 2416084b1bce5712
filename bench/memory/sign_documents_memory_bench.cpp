// The memory a sign_documents call holds at its peak, each case in a process of its own so that
// no case inherits another's heap:
// - twenty 20 MiB PDFs copied into the inbox and passed in one call, whose window answers once
//   every document is open: the peak above the start as a multiple of their size;
// - one PDF whose page holds many annotations, shown in the signing window until its page is
//   drawn, then signed: the process's whole peak beside 300 MiB plus 10 x the file's size, and
//   the time from the call to the answer, for 25,000, 50,000 and 100,000 annotations (their
//   objects packed into compressed object streams, as a PDF library writes them) and for
//   100,000 written plainly; each says whether it meets that goal.
// Measured as the process's peak resident size (VmHWM, reset before the call), so the renderer's
// own allocations count too. The documents of many annotations are made before the case's process
// starts, which only reads them: making one takes qpdf some hundred MiB the process would keep.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "platform/memory_release.hpp"
#include "platform/qt_main_thread.hpp"
#include "signature/company_stamp.hpp"
#include "signature/request_gate.hpp"
#include "signature/signature_store.hpp"
#include "state/host_status.hpp"
#include "support/pdf_objects.hpp"
#include "tools/document_signing_tools.hpp"
#include "tools/tools.hpp"
#include "windows/document_signing.hpp"
#include "windows/document_signing_view.hpp"
#include "windows/page_images.hpp"
#include "windows/qt_request_window.hpp"

#include "heavy_documents.hpp"
#include "same_thread.hpp"

namespace {

using namespace inkwarden;

constexpr int kDocuments = 20;
constexpr std::size_t kDocumentBytes = 20u << 20;

using bench::mib;
using bench::NoScheduler;
using bench::runCase;
using bench::statusBytes;

/// A window that is closed as soon as every document is open.
class ClosedOnceOpen final : public RequestWindow {
public:
    ClosedOnceOpen(DocumentSigningContent content, DocumentSigning::OnAnswer onAnswer)
        : content_(std::move(content)), onAnswer_(std::move(onAnswer)) {}
    void setCloseHandler(std::function<void()> handler) override { close_ = std::move(handler); }
    void show() override {
        whenAllOpen(content_.documents, [close = close_](std::vector<SigningJob>) {
            // Once the opening that ends here has let go of its document.
            if (close) QTimer::singleShot(0, qApp, close);
        });
    }
    void close() override {}

private:
    DocumentSigningContent content_;
    // Holds the request, as a window does, until it is closed.
    DocumentSigning::OnAnswer onAnswer_;
    std::function<void()> close_;
};

/// The real signing window, signed as soon as its page is drawn: the user needs a moment to
/// read it, which is when the page's pictures are held.
class SignedOnceDrawn final : public RequestWindow {
public:
    SignedOnceDrawn(DocumentSigningContent content, DocumentSigning::OnAnswer onAnswer, Scheduler& scheduler) {
        auto* view = new DocumentSigningView(std::move(content), Strokes{{{100, 100}, {160, 150}, {220, 110}, {300, 160}}},
                                             std::move(onAnswer), scheduler);
        sign_ = view->findChild<QPushButton*>("signButton");
        window_ = QtRequestWindow::wrap(view);
    }
    void setCloseHandler(std::function<void()> handler) override { window_->setCloseHandler(std::move(handler)); }
    void show() override {
        window_->show();
        auto* poll = new QTimer(sign_);
        QObject::connect(poll, &QTimer::timeout, sign_, [this, poll] {
            auto& images = PageImages::shared();
            if (!images.idle() || images.entries().empty()) return;
            poll->stop();
            sign_->click();
        });
        poll->start(10);
    }
    void close() override { window_->close(); }

private:
    std::unique_ptr<RequestWindow> window_;
    QPushButton* sign_ = nullptr;
};

/// A one-page PDF of about `size` bytes: most of it an image the page holds but does not draw.
std::string pdfOfSize(std::size_t size, std::mt19937& random) {
    std::string pixels(size, '\0');
    for (auto& byte : pixels) byte = static_cast<char>(random());
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /XObject /Subtype /Image /Width 1024 /Height " + std::to_string(size / 3072) +
            " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " + std::to_string(size) + " >>\nstream\n" + pixels +
            "\nendstream",
        "<< /Length 0 >>\nstream\n\nendstream",
    };
    return testing::pdfOfObjects(objects);
}

/// What one case measured.
struct Measured {
    std::string outcome = "(no answer)";
    std::size_t before = 0;
    std::size_t peak = 0;
    double seconds = 0;
};

/// Calls sign_documents with `documents` (each written into the inbox) and waits for its answer:
/// the tools run on a thread of their own, the windows on this one, as in the application.
Measured signDocuments(const std::vector<std::string>& documents, DocumentSigning::MakeWindow makeWindow) {
    FolderWatch watch;
    mcp::Value::Array entries;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const auto path = CompanyStamp::inbox(watch) / ("document-" + std::to_string(i) + ".pdf");
        std::ofstream(path, std::ios::binary) << documents[i];
        entries.push_back(mcp::Value(mcp::Value::Object{{"document_path", mcp::Value(path.string())}}));
    }

    // What making the documents took goes back first: the peak counts the call alone.
    releaseFreeMemory();

    QtMainThread mainThread;
    NoScheduler scheduler;
    RequestGate gate(scheduler);
    HostStatus status;
    SignatureStore store(scheduler);
    AppSettings settings(AppSettings::usersPlace(), watch);
    Tools tools(mainThread, status, store, settings);
    DocumentSigning signing(gate, status, settings, std::move(makeWindow), [] { PageImages::shared().clear(); });
    DocumentSigningTools::install(tools, signing);
    tool::Arguments arguments{{"reason", mcp::Value("Memory")}, {"documents", mcp::Value(std::move(entries))}};

    Measured measured;
    measured.before = statusBytes("VmRSS");
    bench::resetPeak();
    const auto start = std::chrono::steady_clock::now();
    const auto answered = bench::callTool(tools, mainThread, "sign_documents", arguments);
    measured.outcome = answered.outcome;
    measured.seconds = std::chrono::duration<double>(answered.at - start).count();
    measured.peak = statusBytes("VmHWM");
    return measured;
}

void twentyDocuments() {
    std::mt19937 random(7);
    std::vector<std::string> documents;
    std::size_t total = 0;
    for (int i = 0; i < kDocuments; ++i) {
        documents.push_back(pdfOfSize(kDocumentBytes, random));
        total += documents.back().size();
    }
    const auto measured = signDocuments(std::move(documents), [](DocumentSigningContent content, DocumentSigning::OnAnswer onAnswer) {
        return std::make_unique<ClosedOnceOpen>(std::move(content), std::move(onAnswer));
    });
    const auto above = measured.peak > measured.before ? measured.peak - measured.before : 0;
    std::printf("sign_documents of %d x %zu MiB (%.1f MiB together): %s\n", kDocuments, kDocumentBytes >> 20, mib(total),
                measured.outcome.c_str());
    std::printf("  peak above the start: %.1f MiB = %.2f x the documents' size (%.1f s)\n", mib(above),
                static_cast<double>(above) / static_cast<double>(total), measured.seconds);
}

/// Signs the document of `count` annotations made beforehand into the file at `path`.
void annotations(int count, bool packed, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string document{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto size = document.size();
    NoScheduler scheduler;
    const auto measured = signDocuments({document}, [&scheduler](DocumentSigningContent content,
                                                                 DocumentSigning::OnAnswer onAnswer) {
        return std::make_unique<SignedOnceDrawn>(std::move(content), std::move(onAnswer), scheduler);
    });
    const auto goal = (std::size_t{300} << 20) + 10 * size;
    std::printf("%7d annotations, %s, %.1f MiB: %s in %.1f s (%.1f s per 100,000)\n", count,
                packed ? "packed" : "plain ", mib(size), measured.outcome.c_str(), measured.seconds,
                measured.seconds * 100000 / count);
    std::printf("  peak %.1f MiB (%.1f MiB above the start), goal %.1f MiB: ", mib(measured.peak),
                mib(measured.peak > measured.before ? measured.peak - measured.before : 0), mib(goal));
    if (measured.peak <= goal) std::printf("meets the goal\n");
    else std::printf("MISSES the goal by %.1f MiB\n", mib(measured.peak - goal));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        bool ran = runCase({"twenty"});
        const std::pair<int, bool> cases[] = {{25000, true}, {50000, true}, {100000, true}, {100000, false}};
        for (const auto& [count, packed] : cases) {
            const auto name = bench::temporaryFile(bench::pdfOfAnnotations(count, packed));
            if (name.empty()) return 1;
            ran = runCase({"annotations", std::to_string(count), packed ? "packed" : "plain", name}) && ran;
            std::filesystem::remove(name);
        }
        return ran ? 0 : 1;
    }

    const auto folder = bench::caseFolders();
    if (folder.empty()) return 1;
    returnFreedSegmentsAtOnce();  // as the application does at its start
    int qtArgc = 1;
    QApplication application(qtArgc, argv);

    int result = 0;
    if (arguments[0] == "twenty") twentyDocuments();
    else if (arguments[0] == "annotations" && arguments.size() == 4)
        annotations(std::stoi(arguments[1]), arguments[2] == "packed", arguments[3]);
    else result = 2;
    std::filesystem::remove_all(folder);
    return result;
}
