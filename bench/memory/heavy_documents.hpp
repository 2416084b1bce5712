#pragma once

// What the benchmarks of heavy documents share: the document of many annotations, the process's
// own memory figures, and a run of this executable once more for a case, so that each case
// starts from a fresh heap.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QEventLoop>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/main_thread.hpp"
#include "support/pdf_objects.hpp"
#include "tools/tools.hpp"

extern char** environ;

namespace bench {

/// A one-page PDF whose page holds `count` small square annotations sharing one appearance, as a
/// marked-up drawing has: written plainly, or with its objects packed into compressed streams,
/// as a PDF library writes them.
inline std::string pdfOfAnnotations(int count, bool packed) {
    const auto stream = [](const std::string& entries, const std::string& data) {
        return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "",
        stream("", "BT /F1 12 Tf 72 760 Td (Sign here) Tj ET"),
        stream("/Type /XObject /Subtype /Form /BBox [0 0 4 4]", "0 0 1 RG 0.5 w 0 0 4 4 re S"),
    };
    std::string annotations;
    for (int i = 0; i < count; ++i) {
        const int x = 20 + (i % 280) * 2, y = 20 + (i / 280) % 400 * 2;
        annotations += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Annot /Subtype /Square /Rect [" + std::to_string(x) + " " + std::to_string(y) + " " +
                          std::to_string(x + 4) + " " + std::to_string(y + 4) +
                          "] /C [0 0 1] /AP << /N 5 0 R >> >>");
    }
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [" + annotations + "] >>";
    auto plain = inkwarden::testing::pdfOfObjects(objects);
    if (!packed) return plain;
    QPDF pdf;
    pdf.processMemoryFile("annotations", plain.data(), plain.size());
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setCompressStreams(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

/// A "Vm..." line of /proc/self/status in bytes.
inline std::size_t statusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

/// Starts the peak resident size (VmHWM) afresh from the present one.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double mib(std::size_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

/// Runs this executable once more with `arguments` and waits for it: true when it exited with 0.
inline bool runCase(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    auto copies = arguments;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t child = 0;
    if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// A file of its own holding `bytes`, for a case's process to read.
inline std::filesystem::path temporaryFile(const std::string& bytes) {
    char name[] = "/tmp/inkwarden-annotations-XXXXXX";
    const int file = ::mkstemp(name);
    if (file < 0) return {};
    ::close(file);
    std::ofstream(name, std::ios::binary) << bytes;
    return name;
}

/// Folders of the case's own for the application's runtime, settings and data, and Qt drawing
/// offscreen: what the case leaves goes with the folder it returns.
inline std::filesystem::path caseFolders() {
    char folderName[] = "/tmp/inkwarden-case-XXXXXX";
    if (!::mkdtemp(folderName)) return {};
    const std::filesystem::path folder(folderName);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const char* variable : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        auto path = folder / variable;
        std::filesystem::create_directories(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        ::setenv(variable, path.c_str(), 1);
    }
    return folder;
}

/// How a tool call ended: "answered", or the text of its error.
struct Answered {
    std::string outcome = "(no answer)";
    std::chrono::steady_clock::time_point at;
};

/// Calls the tool `name` from a runtime thread of its own, as the host does, while this thread
/// (the Qt thread, which `mainThread` runs on) runs its event loop; returns once it is answered.
inline Answered callTool(inkwarden::Tools& tools, inkwarden::MainThread& mainThread, const std::string& name,
                         const inkwarden::tool::Arguments& arguments) {
    boost::asio::io_context io;
    Answered answered;
    QEventLoop loop;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            try {
                co_await tools.call(name, arguments, std::nullopt);
                answered.outcome = "answered";
            } catch (const std::exception& error) {
                answered.outcome = error.what();
            }
            answered.at = std::chrono::steady_clock::now();
            mainThread.post([&loop] { loop.quit(); });
            // The time limit of a document's opening would keep the runtime for a minute more.
            io.stop();
        },
        boost::asio::detached);
    std::thread runtime([&io] { io.run(); });
    loop.exec();
    runtime.join();
    return answered;
}

}  // namespace bench
