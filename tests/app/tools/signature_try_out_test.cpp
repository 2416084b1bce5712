/*
 * Tests the signature try-out that the panel and the welcome screen start, on the test's own
 * thread with no real window. The fixture wires settings, a signature store, a request gate and a
 * capture together. The capture's window factory records each question it is asked and keeps its
 * finish callback, so a test ends the question by calling answer(), by advancing the manual
 * scheduler, or by never opening one when the gate is already held. Each test then checks the
 * reported result, whether the gate is free again, and which files are left in the store.
 */
#include "tools/signature_try_out.hpp"

#include "signature/company_stamp.hpp"
#include "state/app_settings.hpp"
#include "support/qt_application.hpp"
#include "support/signing_fixtures.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_settings.hpp"
#include "support/test_main_thread.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace inkwarden {
namespace {

using namespace std::chrono_literals;

// Stands in for the request window: it keeps the close handler and does nothing on show or close,
// so the capture has a window without any UI appearing.
class NoWindow final : public RequestWindow {
public:
    void setCloseHandler(std::function<void()> handler) override { closeHandler = std::move(handler); }
    void show() override {}
    void close() override {}
    std::function<void()> closeHandler;
};

// A small solid image saved as the company stamp, so panel questions report that a stamp exists.
std::string stampPng() { return testing_support::imageBytes(40, 30, Qt::blue); }

// One stroke between two points, enough ink for an answer to count as signed.
const Strokes kInk = {{{10, 10}, {110, 60}}};

/// The try-outs on the test's own (Qt) thread, with windows the test answers by hand.
struct TryOutFixture : ::testing::Test {
    // Makes sure the shared Qt application exists before any Qt object below does its work.
    TryOutFixture() {
        testing_support::qtApplication();
        settings.setCompanyText("Jane Doe");
        CompanyStamp::save(watch, stampPng());
    }
    // Advances the manual scheduler an hour at teardown, so work timed during a test comes due
    // before the members are destroyed.
    ~TryOutFixture() override { scheduler.advance(1h); }

    /// A file an AI client was handed a moment ago.
    void handOutFile() { store.save("earlier", "signature", "png"); }

    /// Answers the open window as the user would.
    void answer(std::optional<Answer> answer) {
        // An answer needs an open question; without one the test stops here.
        ASSERT_TRUE(finish);
        // Clearing the callback before calling it means a second answer with no new question fails
        // the assert, and the callback may install a new finish while it runs.
        auto call = std::exchange(finish, nullptr);
        call(std::move(answer));
    }

    // Members are built in declaration order and each one uses those above it: settings need the
    // folders and the watch, store and gate need the scheduler, the capture needs gate, store and
    // settings, and the try-out needs the capture and the store.
    testing_support::AppFoldersSandbox folders;
    FolderWatch watch;
    AppSettings settings{testing_support::settingsIn(folders.path() / "config"), watch};
    testing_support::ManualScheduler scheduler;
    SignatureStore store{scheduler};
    RequestGate gate{scheduler};
    std::vector<SignatureQuestion> questions;
    RequestGate::Finish<std::optional<Answer>> finish;
    // Plays the window factory: it records the question and keeps the callback that answer() later
    // calls.
    SignatureCapture capture{gate, store, settings, [this](SignatureQuestion question, RequestGate::Finish<std::optional<Answer>> done) {
                                 questions.push_back(std::move(question));
                                 finish = std::move(done);
                                 return std::make_unique<NoWindow>();
                             }};
    SignatureTryOut tryOut{capture, store};
};

using PanelTryOutTest = TryOutFixture;
using WelcomeTryOutTest = TryOutFixture;

TEST_F(PanelTryOutTest, SignedTryOutDeletesOnlyItsOwnFiles) {
    // Stands for a file already handed to a client; it must survive the trial.
    const auto handedOut = store.save("earlier", "signature", "png");
    int most = store.count();
    // Tracks the highest count seen, since the trial's files are gone again by the time the test
    // checks.
    QObject::connect(&store, &SignatureStore::countChanged, [&] { most = std::max(most, store.count()); });
    std::optional<bool> worked;
    tryOut.fromPanel([&](bool result) { worked = result; });
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].client, "Inkwarden");
    EXPECT_EQ(questions[0].reason, "This is a test. Nothing is sent to your AI.");
    EXPECT_TRUE(questions[0].tryOut);
    EXPECT_FALSE(questions[0].document);
    EXPECT_FALSE(questions[0].preview);
    EXPECT_EQ(questions[0].companyText, QString("Jane Doe"));
    EXPECT_TRUE(questions[0].stamp);
    // The try-out holds the gate for as long as its question is open.
    EXPECT_TRUE(gate.isOpen());

    // Signs with ink and with the company text, third field set.
    answer(Answer{kInk, QString("Jane Doe"), true});
    EXPECT_EQ(worked, true);
    EXPECT_FALSE(gate.isOpen());
    // Three at the peak: the handed-out file plus the trial's signature and its stamp.
    EXPECT_EQ(most, 3) << "the trial wrote its signature and its stamp";
    // The file handed to a client a moment ago stays its ten minutes; the trial's own are gone.
    EXPECT_EQ(store.count(), 1);
    // Lists the folder itself, so the check is on the exact path that is left and not only on the
    // count.
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(SignatureStore::folder())) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<std::filesystem::path>{handedOut});
}

TEST_F(PanelTryOutTest, FailedTryOutKeepsTheFiles) {
    struct Case {
        const char* name;
        std::function<void(TryOutFixture&)> end;
    };
    // The same fixture serves every case, so each ending must free the gate for the next fromPanel
    // and leave only the handed-out file in the store.
    const std::vector<Case> cases = {
        {"cancel", [](TryOutFixture& f) { f.answer(std::nullopt); }},
        {"no ink", [](TryOutFixture& f) { f.answer(Answer{{}, std::nullopt, false}); }},
        {"time-out", [](TryOutFixture& f) { f.scheduler.advance(300s); }},
    };
    handOutFile();
    for (const auto& test : cases) {
        std::optional<bool> worked;
        tryOut.fromPanel([&](bool result) { worked = result; });
        test.end(*this);
        EXPECT_EQ(worked, false) << test.name;
        EXPECT_FALSE(gate.isOpen()) << test.name;
        EXPECT_EQ(store.count(), 1) << test.name;
    }
}

TEST_F(PanelTryOutTest, BusyGateIsLeftAlone) {
    // The ticket is held to the end of the test, keeping the gate busy throughout.
    auto other = gate.admit();
    std::optional<bool> worked;
    // The result is false at once and no question is asked.
    tryOut.fromPanel([&](bool result) { worked = result; });
    EXPECT_EQ(worked, false);
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(gate.isOpen()) << "still held by the other request";
}

TEST_F(WelcomeTryOutTest, OffersNoCompanyOptionsAndDeletesOnlyItsOwnFiles) {
    struct Case {
        const char* name;
        bool busy;
        std::function<void(TryOutFixture&)> end;
    };
    const std::vector<Case> cases = {
        {"signed", false, [](TryOutFixture& f) { f.answer(Answer{kInk, std::nullopt, false}); }},
        {"cancelled", false, [](TryOutFixture& f) { f.answer(std::nullopt); }},
        {"busy", true, [](TryOutFixture&) {}},
    };
    // Each case starts from an empty store and no recorded questions, so counts carry nothing over
    // from the case before.
    for (const auto& test : cases) {
        questions.clear();
        SignatureStore::removeAll();
        const auto handedOut = store.save("earlier", "signature", "png");
        // Declared inside the loop, so the busy case's ticket is released at the end of its
        // iteration.
        std::optional<RequestGate::Ticket> other;
        if (test.busy) other.emplace(gate.admit());
        bool done = false;
        // The welcome callback takes no result; it must run whether the trial was signed,
        // cancelled or never started.
        tryOut.fromWelcome([&] { done = true; });
        test.end(*this);
        EXPECT_TRUE(done) << test.name;
        // The file handed to a client a moment ago stays; the trial's own signature is gone.
        EXPECT_EQ(store.count(), 1) << test.name;
        EXPECT_TRUE(std::filesystem::exists(handedOut)) << test.name;
        EXPECT_EQ(questions.size(), test.busy ? 0u : 1u) << test.name;
        if (!test.busy) {
            EXPECT_FALSE(questions[0].companyText) << test.name;
            EXPECT_FALSE(questions[0].stamp) << test.name;
            EXPECT_TRUE(questions[0].tryOut) << test.name;
            EXPECT_EQ(questions[0].client, "Inkwarden") << test.name;
        }
        // The gate stays held only in the busy case, and then by the other ticket.
        EXPECT_EQ(gate.isOpen(), test.busy) << test.name;
    }
}

}  // namespace
}  // namespace inkwarden
