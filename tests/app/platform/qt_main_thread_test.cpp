#include "platform/qt_main_thread.hpp"

#include "support/child_process.hpp"
#include "support/qt_application.hpp"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace inkwarden {
namespace {

using testing_support::ChildProcess;

TEST(QtMainThreadTest, JobsRunLaterInTheOrderPostedAndNotOnceTheirContextHasEnded) {
    auto& app = testing_support::qtApplication();
    QtMainThread main;
    std::vector<int> ran;
    auto gone = std::make_unique<QObject>();
    main.post([&] { ran.push_back(1); });
    QtMainThread::postTo(*gone, [&] { ran.push_back(99); });
    QtMainThread::postTo(app, [&] { ran.push_back(2); });
    std::thread([&] { main.post([&] { ran.push_back(3); }); }).join();
    gone.reset();
    EXPECT_TRUE(ran.empty()) << "never inline";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() >= 3; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// What the child below runs: one hand-over on each path outside the event loop, then posting
// threads handing jobs to the Qt thread while it also queues events of its own. "ordered": each job reads only what its poster wrote before posting it.
// "unordered": the jobs also read an int another thread keeps bumping, with nothing between them.
int plainInt = 0;

/// Each path of the seam hands one job over while the main thread stays out of its event loop:
/// the loop reads the wake-up a post writes, and ThreadSanitizer would take that read, not the
/// seam, for what orders the job after its poster. The poster's flag is relaxed, which orders
/// nothing either, and the main thread runs the job through sendPostedEvents before the poster is
/// joined: only the seam orders the job's read of what the poster wrote.
void handOverOutsideTheEventLoop(QtMainThread& main, QObject& context) {
    for (const bool toContext : {false, true}) {
        int written = 0;
        int read = -1;
        std::atomic<bool> posted{false};
        std::thread poster([&] {
            written = 1;
            auto job = [&] { read = written; };
            if (toContext) QtMainThread::postTo(context, job);
            else main.post(job);
            posted.store(true, std::memory_order_relaxed);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!posted.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        QCoreApplication::sendPostedEvents();
        poster.join();
        EXPECT_EQ(read, 1) << (toContext ? "postTo" : "post");
    }
}

/// Reads the type of every event before its receiver sees it, as the application's own filters do.
class EveryEventLookedAt final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) ++focusIns;
        return false;
    }
    int focusIns = 0;
};

TEST(QtMainThreadSeamProbe, HandOvers) {
    const char* mode = std::getenv("INKWARDEN_SEAM_PROBE");
    if (!mode) GTEST_SKIP() << "run by ARaceAcrossTheSeamIsReportedAndOneItOrdersIsNot";
    const bool unordered = std::string(mode) == "unordered";
    auto& app = testing_support::qtApplication();
    QtMainThread main;
    QObject context;
    EveryEventLookedAt filter;
    app.installEventFilter(&filter);
    handOverOutsideTheEventLoop(main, context);

    // Qt's own posts on the main thread, beside ours.
    QTimer churn;
    QObject::connect(&churn, &QTimer::timeout, [] {
        for (int i = 0; i < 20; ++i) (new QObject)->deleteLater();
    });
    churn.start(0);

    constexpr int kPosters = 3;
    constexpr int kJobs = 3000;
    int ran = 0;  // main thread only
    long seenSum = 0;
    std::atomic<bool> stopBumping{false};
    std::thread bumper;
    if (unordered) bumper = std::thread([&] {
            while (!stopBumping.load()) {
                ++plainInt;
                std::this_thread::yield();
            }
        });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kJobs; ++i) {
                auto* made = new std::vector<int>(static_cast<std::size_t>(i % 5 + 1), i);
                auto job = [made, &ran, &seenSum, unordered] {
                    long seen = made->back();
                    if (unordered) seen += plainInt;
                    delete made;
                    seenSum += seen;
                    ++ran;
                };
                if (p % 2 == 0) main.post(job);
                else QtMainThread::postTo(context, job);
            }
        });
    const bool allRan = QTest::qWaitFor([&] { return ran == kPosters * kJobs; }, 120000);
    stopBumping = true;
    for (auto& poster : posters) poster.join();
    if (bumper.joinable()) bumper.join();
    EXPECT_TRUE(allRan);
    EXPECT_GE(seenSum, 0);
    (void)app;
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(QtMainThreadSeamTest, ARaceAcrossTheSeamIsReportedAndOneItOrdersIsNot) {
#if !defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "needs a build with ThreadSanitizer (make tsan)";
#endif
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const auto folder = std::filesystem::temp_directory_path() / ("inkwarden-seam-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    struct Case {
        const char* mode;
        bool reported;
    };
    for (const auto& c : {Case{"ordered", false}, Case{"unordered", true}}) {
        SCOPED_TRACE(c.mode);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string line = *entry;
            if (line.rfind("TSAN_OPTIONS=", 0) != 0 && line.rfind("INKWARDEN_SEAM_PROBE=", 0) != 0)
                environment.push_back(line);
        }
        environment.push_back("INKWARDEN_SEAM_PROBE=" + std::string(c.mode));
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        // The suite's own suppressions: a line that hid hand-overs would hide the planted race.
        environment.push_back("TSAN_OPTIONS=halt_on_error=1 exitcode=66 suppressions=" INKWARDEN_TESTS_DIR
                              "/tsan.supp");
        const auto output = folder / (std::string(c.mode) + ".txt");
        ChildProcess child({.arguments = {self.string(), "--gtest_filter=QtMainThreadSeamProbe.HandOvers"},
                            .environment = environment,
                            .output = output});
        ASSERT_TRUE(child.started()) << child.failure();
        const auto status = child.wait(std::chrono::minutes(5));
        const auto text = readAll(output);
        ASSERT_TRUE(status.has_value()) << "the probe did not end";
        if (c.reported) {
            EXPECT_EQ(*status, 66) << text;
            EXPECT_NE(text.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << text;
            EXPECT_NE(text.find("plainInt"), std::string::npos) << text;
        } else {
            EXPECT_EQ(*status, 0) << text;
            EXPECT_EQ(text.find("ThreadSanitizer"), std::string::npos) << text;
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace inkwarden
