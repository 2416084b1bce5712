// The memory one sign_documents call holds at its peak, as a multiple of its documents' total
// size: twenty 20 MiB PDFs are copied into the inbox and passed in one call, whose window answers
// once every document is open. Measured as the process's peak resident size (VmHWM, reset
// before the call) above what it held before, so the renderer's own allocations count too.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "signature/company_stamp.hpp"
#include "signature/request_gate.hpp"
#include "signature/signature_store.hpp"
#include "state/host_status.hpp"
#include "tools/document_signing_tools.hpp"
#include "tools/tools.hpp"
#include "windows/document_signing.hpp"
#include "support/pdf_objects.hpp"

#include "same_thread.hpp"

namespace {

namespace asio = boost::asio;
using namespace inkwarden;

constexpr int kDocuments = 20;
constexpr std::size_t kDocumentBytes = 20u << 20;

using bench::NoScheduler;
using bench::SameThread;

/// A window that is closed as soon as it is shown: every document is open by then.
class ClosedAtOnce final : public RequestWindow {
public:
    void setCloseHandler(std::function<void()> handler) override { close_ = std::move(handler); }
    void show() override {
        if (close_) close_();
    }
    void close() override {}

private:
    std::function<void()> close_;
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

/// A "Vm..." line of /proc/self/status in bytes.
std::size_t statusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    char folderName[] = "/tmp/inkwarden-sign-memory-XXXXXX";
    if (!::mkdtemp(folderName)) return 1;
    const std::filesystem::path folder(folderName);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const char* variable : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        auto path = folder / variable;
        std::filesystem::create_directories(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        ::setenv(variable, path.c_str(), 1);
    }
    QGuiApplication application(argc, argv);

    std::mt19937 random(7);
    mcp::Value::Array documents;
    std::size_t total = 0;
    for (int i = 0; i < kDocuments; ++i) {
        const auto path = CompanyStamp::inbox() / ("document-" + std::to_string(i) + ".pdf");
        const auto bytes = pdfOfSize(kDocumentBytes, random);
        std::ofstream(path, std::ios::binary) << bytes;
        total += bytes.size();
        documents.push_back(mcp::Value(mcp::Value::Object{{"document_path", mcp::Value(path.string())}}));
    }

    asio::io_context io;
    SameThread mainThread(io);
    NoScheduler scheduler;
    RequestGate gate(scheduler);
    HostStatus status;
    SignatureStore store(scheduler);
    Tools tools(mainThread, status, store);
    DocumentSigning signing(gate, status, [](DocumentSigningContent, DocumentSigning::OnAnswer) {
        return std::make_unique<ClosedAtOnce>();
    });
    DocumentSigningTools::install(tools, signing);
    tool::Arguments arguments{{"reason", mcp::Value("Memory")}, {"documents", mcp::Value(std::move(documents))}};

    const auto before = statusBytes("VmRSS");
    // Writing 5 resets the peak resident size to the present one.
    std::ofstream("/proc/self/clear_refs") << "5";
    std::string outcome = "(no answer)";
    const auto start = std::chrono::steady_clock::now();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            try {
                co_await tools.call("sign_documents", arguments, std::nullopt);
                outcome = "answered";
            } catch (const std::exception& error) {
                outcome = error.what();
            }
        },
        asio::detached);
    io.run();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto peak = statusBytes("VmHWM");

    std::printf("sign_documents of %d x %zu MiB (%.1f MiB together): %s\n", kDocuments, kDocumentBytes >> 20,
                total / 1048576.0, outcome.c_str());
    std::printf("peak above the start: %.1f MiB = %.2f x the documents' size (%.1f s)\n",
                (peak > before ? peak - before : 0) / 1048576.0,
                static_cast<double>(peak > before ? peak - before : 0) / static_cast<double>(total), seconds);
    std::filesystem::remove_all(folder);
    return 0;
}
