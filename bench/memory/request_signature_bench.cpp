// request_signature with a document whose page holds many annotations, each case in a process of
// its own: the real signature window (offscreen) opens on the document and is signed once its
// preview is drawn, after one signature without a document (the application has shown its
// windows before). Measured:
// - the longest the main thread is held while the window opens and its preview comes (from the
//   call to the drawn preview), and while it is signed and closes: a probe asks the main thread
//   every 50 ms, as the panel's timers and the host's calls do, and times each answer; goal at
//   most 100 ms while opening;
// - when the window shows and when the preview is drawn, from the call;
// - the process's resident memory before the call, at its peak, and idle once the window has
//   closed (the event loop left alone for a second);
// - then, in the same process, sign_document and sign_documents of the same file: when their
//   window shows and when its document is open, from the call (the window is cancelled then).
// For 10,000 to 100,000 annotations (their objects packed into compressed object streams, as a
// PDF library writes them) and 100,000 written plainly. The documents are made before the case's
// process starts, which only reads them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include "platform/memory_release.hpp"
#include "platform/qt_main_thread.hpp"
#include "signature/company_stamp.hpp"
#include "signature/request_gate.hpp"
#include "signature/signature_store.hpp"
#include "state/host_status.hpp"
#include "tools/document_signing_tools.hpp"
#include "tools/signature_tool.hpp"
#include "tools/tools.hpp"
#include "windows/document_signing_view.hpp"
#include "windows/page_images.hpp"
#include "windows/qt_request_window.hpp"
#include "windows/signature_capture.hpp"
#include "windows/signature_view.hpp"

#include "heavy_documents.hpp"
#include "same_thread.hpp"

namespace {

using namespace inkwarden;
using bench::mib;
using bench::statusBytes;
using Clock = std::chrono::steady_clock;

constexpr auto kProbeEvery = std::chrono::milliseconds(50);
constexpr double kGoalMs = 100;

/// When things happened, from the call.
struct Timeline {
    Clock::time_point start;
    std::atomic<Clock::time_point::rep> shown{0};
    std::atomic<Clock::time_point::rep> drawn{0};

    static void mark(std::atomic<Clock::time_point::rep>& at) { at = Clock::now().time_since_epoch().count(); }
    double ms(const std::atomic<Clock::time_point::rep>& at) const {
        const Clock::time_point point{Clock::duration(at.load())};
        return at.load() == 0 ? -1 : std::chrono::duration<double, std::milli>(point - start).count();
    }
};

/// The real signature window, with a signature drawn, signed as soon as its preview is drawn (the
/// user reads the document first), or at once without one.
class SignedOncePreviewDrawn final : public RequestWindow {
public:
    SignedOncePreviewDrawn(SignatureQuestion question, RequestGate::Finish<std::optional<Answer>> finish,
                           Timeline& timeline)
        : timeline_(timeline) {
        question.initialStrokes = {{{100, 100}, {160, 150}, {220, 110}, {300, 160}}};
        auto* view = new SignatureView(std::move(question), std::move(finish));
        withDocument_ = question.preview.has_value();
        sign_ = view->findChild<QPushButton*>("signButton");
        window_ = QtRequestWindow::wrap(view);
    }
    void setCloseHandler(std::function<void()> handler) override { window_->setCloseHandler(std::move(handler)); }
    void show() override {
        window_->show();
        Timeline::mark(timeline_.shown);
        auto* poll = new QTimer(sign_);
        QObject::connect(poll, &QTimer::timeout, sign_, [this, poll] {
            auto& images = PageImages::shared();
            if (withDocument_ && (!images.idle() || images.entries().empty())) return;
            poll->stop();
            Timeline::mark(timeline_.drawn);
            sign_->click();
        });
        poll->start(10);
    }
    void close() override { window_->close(); }

private:
    Timeline& timeline_;
    std::unique_ptr<RequestWindow> window_;
    bool withDocument_ = false;
    QPushButton* sign_ = nullptr;
};

/// The real document signing window, cancelled as soon as its documents are open.
class CancelledOnceOpen final : public RequestWindow {
public:
    CancelledOnceOpen(DocumentSigningContent content, DocumentSigning::OnAnswer onAnswer, Scheduler& scheduler,
                      Timeline& timeline)
        : timeline_(timeline) {
        view_ = new DocumentSigningView(std::move(content), {}, std::move(onAnswer), scheduler);
        window_ = QtRequestWindow::wrap(view_);
    }
    void setCloseHandler(std::function<void()> handler) override { window_->setCloseHandler(std::move(handler)); }
    void show() override {
        window_->show();
        Timeline::mark(timeline_.shown);
        auto* poll = new QTimer(view_);
        QObject::connect(poll, &QTimer::timeout, view_, [this, poll] {
            if (!view_->pagesView()) return;
            poll->stop();
            Timeline::mark(timeline_.drawn);
            view_->findChild<QPushButton*>("cancelButton")->click();
        });
        poll->start(10);
    }
    void close() override { window_->close(); }

private:
    Timeline& timeline_;
    DocumentSigningView* view_ = nullptr;
    std::unique_ptr<RequestWindow> window_;
};

/// Asks the main thread every 50 ms and keeps how long each answer took, by when it was asked.
class MainThreadProbe {
public:
    explicit MainThreadProbe(MainThread& mainThread) : thread_([this, &mainThread] { run(mainThread); }) {}
    ~MainThreadProbe() { stop(); }

    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

    /// The longest answer to a question asked within [from, to).
    double longestMs(Clock::time_point from, Clock::time_point to) const {
        std::lock_guard lock(mutex_);
        double longest = 0;
        for (const auto& [asked, ms] : answers_) {
            if (asked >= from && asked < to) longest = std::max(longest, ms);
        }
        return longest;
    }

private:
    void run(MainThread& mainThread) {
        while (running_) {
            const auto asked = Clock::now();
            auto answered = std::make_shared<std::promise<Clock::time_point>>();
            auto answer = answered->get_future();
            mainThread.post([answered] { answered->set_value(Clock::now()); });
            // A main thread that never answers ends the case: the probe waits no longer.
            if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return;
            {
                std::lock_guard lock(mutex_);
                answers_.emplace_back(asked, std::chrono::duration<double, std::milli>(answer.get() - asked).count());
            }
            std::this_thread::sleep_until(asked + kProbeEvery);
        }
    }

    std::atomic<bool> running_{true};
    mutable std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, double>> answers_;
    std::thread thread_;
};

/// Lets the event loop run alone for `duration`.
void idleFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

/// Calls request_signature with the document at `path` copied into the inbox and reports.
void requestSignature(int count, bool packed, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string document{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    FolderWatch watch;
    const auto inboxCopy = CompanyStamp::inbox(watch) / "annotations.pdf";
    std::ofstream(inboxCopy, std::ios::binary) << document;

    QtMainThread mainThread;
    bench::NoScheduler scheduler;
    RequestGate gate(scheduler);
    HostStatus status;
    SignatureStore store(scheduler);
    AppSettings settings(AppSettings::usersPlace(), watch);
    Tools tools(mainThread, status, store, settings);
    Timeline timeline;
    SignatureCapture capture(gate, store, settings,
                             [&timeline](SignatureQuestion question, RequestGate::Finish<std::optional<Answer>> finish) {
                                 return std::make_unique<SignedOncePreviewDrawn>(std::move(question), std::move(finish),
                                                                                 timeline);
                             });
    SignatureTool::install(tools, capture);
    tool::Arguments arguments{{"reason", mcp::Value("Main thread")},
                              {"document_path", mcp::Value(inboxCopy.string())}};

    // A signature first, without a document: the application has shown its windows before, so
    // what the first window of a process sets up is not counted.
    bench::callTool(tools, mainThread, "request_signature", {{"reason", mcp::Value("Warming up")}});
    timeline.shown = 0;
    timeline.drawn = 0;
    // What reading the document took goes back first: the figures count the call alone.
    releaseFreeMemory();
    const auto before = statusBytes("VmRSS");
    bench::resetPeak();
    MainThreadProbe probe(mainThread);
    timeline.start = Clock::now();
    const auto answered = bench::callTool(tools, mainThread, "request_signature", arguments);
    const auto peak = statusBytes("VmHWM");
    idleFor(std::chrono::seconds(1));
    const auto idle = statusBytes("VmRSS");
    const auto ended = Clock::now();
    probe.stop();

    const Clock::time_point drawn =
        timeline.drawn.load() ? Clock::time_point{Clock::duration(timeline.drawn.load())} : answered.at;
    const double opening = probe.longestMs(timeline.start, drawn);
    const double closing = probe.longestMs(drawn, ended);
    std::printf("%7d annotations, %s, %.1f MiB: %s; window at %.0f ms, preview drawn at %.0f ms\n", count,
                packed ? "packed" : "plain ", mib(document.size()), answered.outcome.c_str(), timeline.ms(timeline.shown),
                timeline.ms(timeline.drawn));
    std::printf("  longest main-thread gap: %.0f ms while opening (goal %.0f ms: %s), %.0f ms while signing and "
                "closing\n",
                opening, kGoalMs, opening <= kGoalMs ? "meets it" : "MISSES it", closing);
    std::printf("  resident: %.1f MiB before the call, %.1f MiB at its peak, %.1f MiB idle after the window closed\n",
                mib(before), mib(peak), mib(idle));

    // The signing tools on the same document, after it: their window comes up before it is open.
    DocumentSigning signing(gate, status, settings,
                            [&scheduler, &timeline](DocumentSigningContent content, DocumentSigning::OnAnswer onAnswer) {
                                return std::make_unique<CancelledOnceOpen>(std::move(content), std::move(onAnswer),
                                                                           scheduler, timeline);
                            },
                            [] { PageImages::shared().clear(); });
    DocumentSigningTools::install(tools, signing);
    const std::pair<const char*, tool::Arguments> signingCalls[] = {
        {"sign_document", arguments},
        {"sign_documents",
         {{"reason", mcp::Value("Main thread")},
          {"documents", mcp::Value(mcp::Value::Array{mcp::Value(mcp::Value::Object{
                            {"document_path", mcp::Value(inboxCopy.string())}})})}}},
    };
    for (const auto& [name, signingArguments] : signingCalls) {
        std::ofstream(inboxCopy, std::ios::binary) << document;
        releaseFreeMemory();
        timeline.shown = 0;
        timeline.drawn = 0;
        timeline.start = Clock::now();
        const auto signingAnswered = bench::callTool(tools, mainThread, name, signingArguments);
        std::printf("  %s: %s; window at %.0f ms, document open at %.0f ms\n", name, signingAnswered.outcome.c_str(),
                    timeline.ms(timeline.shown), timeline.ms(timeline.drawn));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        bool ran = true;
        const std::pair<int, bool> cases[] = {
            {10000, true}, {25000, true}, {50000, true}, {100000, true}, {100000, false}};
        for (const auto& [count, packed] : cases) {
            const auto name = bench::temporaryFile(bench::pdfOfAnnotations(count, packed));
            if (name.empty()) return 1;
            ran = bench::runCase({std::to_string(count), packed ? "packed" : "plain", name}) && ran;
            std::filesystem::remove(name);
        }
        return ran ? 0 : 1;
    }
    if (arguments.size() != 3) return 2;

    const auto folder = bench::caseFolders();
    if (folder.empty()) return 1;
    returnFreedSegmentsAtOnce();  // as the application does at its start
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    requestSignature(std::stoi(arguments[0]), arguments[1] == "packed", arguments[2]);
    std::filesystem::remove_all(folder);
    return 0;
}
