/*
 * Starts the whole application from a prepared settings file and drives its signature window the
 * way a person would, while requests to the signature tool arrive over HTTP from background
 * threads. The fixture gives each test a sandboxed home, a settings file naming a reserved port
 * and the test token, company text and a stamp saved through the same folder watch the application
 * uses. Each test waits for the host to report it is running, sends a request, waits for the
 * window to appear, then signs, cancels or quits. Finally it checks the raw HTTP answer, the
 * signature store's file count and whether the request gate has closed again.
 */
#include "shell/inkwarden_app.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <regex>
#include <string>

#include "app/host/host_harness.hpp"
#include "panel/menu_view.hpp"
#include "panel/signatures_section.hpp"
#include "panel/welcome_view.hpp"
#include "platform/file_access.hpp"
#include "signature/company_stamp.hpp"
#include "signature/signature_store.hpp"
#include "state/app_settings.hpp"
#include "support/child_process.hpp"
#include "support/qt_application.hpp"
#include "support/reserved_port.hpp"
#include "support/signing_fixtures.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_settings.hpp"
#include "widgets/menu_row.hpp"
#include "windows/signature_pad.hpp"

namespace {

using namespace std::chrono_literals;
using inkwarden::AppSettings;

// A 90 by 60 dark red image, saved as the company stamp in every test's setup.
std::string stampPng() { return testing_support::imageBytes(90, 60, Qt::darkRed); }

using inkwarden::testing::toolCall;

// Returns the signature view of the first visible top-level window that holds one, or null while
// none is shown. Tests poll it with qWaitFor because the window opens only after the HTTP request
// has reached the application.
QWidget* shownSignatureView() {
    for (auto* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        if (auto* view = window->findChild<QWidget*>("signatureView")) return view;
    }
    return nullptr;
}

/// Draws one stroke across the pad with the mouse.
void sign(QWidget* view) {
    // The pad is looked up by type inside the view. The stroke starts at (60, 120) and passes
    // three further points, so the pad gets a press, three moves and a release.
    testing_support::dragMouse(view->findChild<inkwarden::SignaturePad*>(), {60, 120},
                               {{120, 160}, {200, 110}, {300, 170}});
}

class SignatureOverHttpTest : public testing::Test {
protected:
    void SetUp() override {
        testing_support::qtApplication();
        // Narrows the sandbox's run folder to owner-only access before any application is built on
        // it.
        std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
        // The application reads its port and token from this file, so requests from post and the
        // client script must use the same reserved port and test token. The welcome is marked as
        // seen.
        settings.file().update([this](boost::json::object& settings) {
            settings["port"] = port;
            settings["token"] = inkwarden::testing::testToken();
            settings["hasSeenWelcome"] = true;
        });
        settings.setCompanyText("Jane Doe\nACME Ltd");
        // Saved through the fixture's own watch, the same one the settings below are built with.
        inkwarden::CompanyStamp::save(watch, stampPng());
    }

    // Runs one raw HTTP exchange on its own thread, because the Qt event loop on the main thread
    // must keep running, inside qWaitFor, for the application to answer. The request is captured
    // by value so it outlives the caller's temporary. receiveAll returns everything the server
    // sent, so the future is ready only once the answer is complete.
    std::future<std::string> post(const std::string& request) {
        return std::async(std::launch::async, [this, request] {
            inkwarden::testing::RawClient client(port);
            client.send(request);
            return client.receiveAll();
        });
    }

    // Members are built in order: the settings path lies inside home, and port is read from
    // reserved, so neither may move above what it depends on.
    testing_support::AppFoldersSandbox home;
    // With a watch of their own that the stamp and the inbox share, as the application's.
    inkwarden::FolderWatch watch;
    AppSettings settings{testing_support::settingsIn(home.path() / "config"), watch};
    testing_support::ReservedPort reserved;
    std::uint16_t port = reserved.port();
};

TEST_F(SignatureOverHttpTest, ClientGetsTheSignatureWithCompanyTextAndStamp) {
    // Building the application starts its HTTP host on the fixture's port. The test then waits up
    // to 20 seconds for the host status to report that it is running.
    inkwarden::InkwardenApp app(settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.hostStatus().running(); }, 20000));

    // Asking for company text and stamp is what makes the title speak of a company signature. The
    // future stays pending until the user answers.
    auto answer = post(toolCall(port, "request_signature",
                                R"({"reason":"Lease for the flat","document":"lease.pdf","company":true,"stamp":true})"));
    ASSERT_TRUE(QTest::qWaitFor([] { return shownSignatureView() != nullptr; }, 20000));
    auto* view = shownSignatureView();
    EXPECT_EQ(view->findChild<QLabel*>("title")->text(), "Claude asks for your company signature");
    EXPECT_EQ(view->findChild<QLabel*>("reason")->text(), "Lease for the flat");
    EXPECT_TRUE(view->window()->windowFlags() & Qt::WindowStaysOnTopHint);
    auto* signButton = view->findChild<QPushButton*>("signButton");
    // The sign button stays disabled until a stroke has been drawn.
    EXPECT_FALSE(signButton->isEnabled());

    // A second client meanwhile is told the window is busy.
    auto busy = post(toolCall(port, "request_signature", R"({"reason":"Another"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return busy.wait_for(0s) == std::future_status::ready; }, 20000));
    const auto refusal = busy.get();
    EXPECT_NE(refusal.find("Another Inkwarden request is already open."), std::string::npos);
    // A refusal comes whole as JSON; only a call waiting for the user streams.
    EXPECT_NE(refusal.find("Content-Type: application/json\r\n"), std::string::npos) << refusal;

    // Return in the window submits the signature, just like the sign button used in the other
    // tests.
    sign(view);
    QTest::keyClick(view->window(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.wait_for(0s) == std::future_status::ready; }, 20000));
    const auto reply = answer.get();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply.substr(0, 600);
    // The search is limited to the header block, everything before the first blank line, so that a
    // matching text in the body cannot satisfy it.
    EXPECT_NE(reply.substr(0, reply.find("\r\n\r\n")).find("\r\nContent-Type: text/event-stream\r\n"), std::string::npos)
        << reply.substr(0, 600);
    EXPECT_NE(reply.find("\r\n\r\nevent: message\ndata: {"), std::string::npos) << reply.substr(0, 600);
    // The tool's result arrives as JSON text inside the JSON event, so its quotes appear escaped.
    // The company text's newline is escaped twice for the same reason.
    EXPECT_NE(reply.find(R"(\"status\":\"signed\")"), std::string::npos) << reply.substr(0, 600);
    EXPECT_NE(reply.find(R"(\"company_text\":\"Jane Doe\\nACME Ltd\")"), std::string::npos) << reply.substr(0, 600);
    EXPECT_NE(reply.find(R"(\"stamp_path\":)"), std::string::npos) << reply.substr(0, 600);
    // The image item is a top-level content entry, so its quotes are not escaped.
    EXPECT_NE(reply.find(R"("mimeType":"image/png","type":"image")"), std::string::npos) << reply.substr(0, 600);
    // After a signing with company text and stamp, two files remain in the store, and the gate is
    // closed so that new requests are accepted again.
    EXPECT_EQ(app.signatureStore().count(), 2);
    EXPECT_FALSE(app.requestGate().isOpen());
}

// An AI client's HTTP layer gives up on an answer whose headers do not come in time (a minute,
// for the clients people use; two seconds here), and a person may take longer to sign: the answer
// starts as an event stream when the window opens, and the signature reaches the client.
TEST_F(SignatureOverHttpTest, ASignatureDrawnAfterTheClientsHeadersTimeoutStillArrives) {
    // Skipped, not failed, where the Node tools were never installed.
    const std::filesystem::path nodeTools = INKWARDEN_NODE_TOOLS_DIR;
    const auto node = nodeTools / "node_modules" / ".bin" / "node";
    if (!std::filesystem::exists(node)) GTEST_SKIP() << "the Node tools are not installed";
    inkwarden::InkwardenApp app(settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.hostStatus().running(); }, 20000));

    const auto said = home.path() / "client.out";
    // The script gets the tool directory, the host's endpoint on the reserved port and the token
    // the settings were given. Everything it prints goes to client.out.
    testing_support::ChildProcess client(
        {.arguments = {node.string(), INKWARDEN_TESTS_DIR "/interop/sdk_waiting_call.mjs", nodeTools.string(),
                       "http://127.0.0.1:" + std::to_string(port) + "/mcp", inkwarden::testing::testToken()},
         .output = said});
    ASSERT_TRUE(client.started()) << client.failure();
    // Up to a minute, since Node must start and connect first.
    ASSERT_TRUE(QTest::qWaitFor([] { return shownSignatureView() != nullptr; }, 60000));
    // The person takes longer than the client waits for headers.
    QTest::qWait(5000);
    // Five seconds is longer than the client's two-second wait for headers, so a client that was
    // still waiting for headers would have quit by now.
    ASSERT_TRUE(client.running()) << "the client gave up";
    auto* view = shownSignatureView();
    sign(view);
    QTest::mouseClick(view->findChild<QPushButton*>("signButton"), Qt::LeftButton);
    std::optional<int> status;
    // wait(0ms) only polls. The assignment inside the lambda keeps the exit status once the client
    // has ended, and stays empty while it still runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (status = client.wait(0ms)).has_value(); }, 60000));
    EXPECT_EQ(status, 0);
    std::ifstream in(said);
    const std::string output((std::istreambuf_iterator<char>(in)), {});
    // The tool result is JSON text inside the client's printed JSON, so its quotes are escaped,
    // while the image item's are not.
    EXPECT_NE(output.find(R"(\"status\":\"signed\")"), std::string::npos) << output;
    EXPECT_NE(output.find(R"("type":"image")"), std::string::npos) << output.substr(0, 600);
}

TEST_F(SignatureOverHttpTest, PanelTryOutSignsAndDeletesTheFiles) {
    inkwarden::InkwardenApp app(settings);
    // The try-out starts from the panel's signatures section, with no HTTP client involved.
    auto* section = app.panel().findChild<inkwarden::SignaturesSection*>();
    ASSERT_NE(section, nullptr);
    auto* tryRow = section->findChild<inkwarden::MenuRow*>("tryItRow");
    QTest::mouseClick(tryRow, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return shownSignatureView() != nullptr; }, 20000));
    auto* view = shownSignatureView();
    EXPECT_EQ(view->findChild<QLabel*>("title")->text(), "Inkwarden asks for your company signature");
    EXPECT_EQ(view->findChild<QLabel*>("reason")->text(), "This is a test. Nothing is sent to your AI.");
    sign(view);
    QTest::mouseClick(view->findChild<QPushButton*>("signButton"), Qt::LeftButton);
    // The section reports its result itself once the window is signed, because no client is there
    // to receive it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->tryResult().has_value(); }, 20000));
    EXPECT_EQ(*section->tryResult(), "It works. The test signature was deleted.");
    // A panel try-out leaves no file behind in the store.
    EXPECT_EQ(app.signatureStore().count(), 0);
    EXPECT_FALSE(app.requestGate().isOpen());
}

TEST_F(SignatureOverHttpTest, QuittingWhileTheWindowIsOpenTellsTheClientItMayAskAgain) {
    // Held by a pointer so the test can destroy the application while the window is still open.
    auto app = std::make_unique<inkwarden::InkwardenApp>(settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->hostStatus().running(); }, 20000));
    auto answer = post(toolCall(port, "request_signature", R"({"reason":"Lease for the flat"})"));
    ASSERT_TRUE(QTest::qWaitFor([] { return shownSignatureView() != nullptr; }, 20000));
    // Quitting (the panel's Quit, SIGTERM, logout) first closes every window, then the
    // application goes.
    QEvent quit(QEvent::Quit);
    // sendEvent delivers the Quit event at once, so every window is closed before the application
    // is destroyed.
    QCoreApplication::sendEvent(qApp, &quit);
    // Destroying the application must still answer the pending HTTP request; the future must then
    // become ready within 20 seconds.
    app.reset();
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    const auto reply = answer.get();
    EXPECT_NE(reply.find("Inkwarden was closed before the user answered. This isn't a refusal: ask again once "
                         "Inkwarden is running."),
              std::string::npos)
        << reply;
    // The closing message tells the client to ask again, and must not carry the text a refusal
    // that ends further asking would use.
    EXPECT_EQ(reply.find("Don't ask again"), std::string::npos) << reply;
}

TEST_F(SignatureOverHttpTest, WelcomeTryOutThatIsCancelledLeavesOtherFilesAlone) {
    inkwarden::InkwardenApp app(settings);
    // Stands for a signature already given to a client, made before the trial and not by it.
    app.signatureStore().save("handed out a moment ago", "signature", "png");
    app.welcomeWindow().show();
    // The welcome's try-it button opens the same signature window that a client's request does,
    // with the plain signature title.
    QTest::mouseClick(app.welcomeWindow().view()->findChild<QPushButton*>("tryItButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return shownSignatureView() != nullptr; }, 20000));
    auto* view = shownSignatureView();
    EXPECT_EQ(view->findChild<QLabel*>("title")->text(), "Inkwarden asks for your signature");
    EXPECT_TRUE(app.welcomeWindow().window()->isVisible()) << "the welcome window stays open behind it";
    QTest::mouseClick(view->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    // Cancelling closes the request gate, and the pre-existing file must still be in the store
    // afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.requestGate().isOpen(); }, 20000));
    // The file handed to a client a moment ago is not the trial's to delete.
    EXPECT_EQ(app.signatureStore().count(), 1);
}

}  // namespace
