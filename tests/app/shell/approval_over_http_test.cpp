/*
 * An end-to-end test of the approval flow: it starts the app on a reserved port with a test token,
 * sends a set_company_stamp tool call over HTTP from a helper thread, and waits for the approval
 * window to appear. While that window is open, it checks that a second request is turned away as
 * busy. It then presses Return to approve and checks the HTTP answer, the stamp file on disk and
 * the panel. The fixture shares one FolderWatch between the settings and the app.
 */
#include "shell/inkwarden_app.hpp"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "app/host/host_harness.hpp"
#include "panel/company_section.hpp"
#include "panel/menu_view.hpp"
#include "platform/base64.hpp"
#include "platform/file_access.hpp"
#include "signature/company_stamp.hpp"
#include "state/app_settings.hpp"
#include "support/qt_application.hpp"
#include "support/reserved_port.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_settings.hpp"

namespace {

using namespace std::chrono_literals;
using inkwarden::AppSettings;

// Builds a 64x32 solid image and encodes it as PNG in memory; that size is checked again after the
// panel reloads the stamp.
std::string pngBytes() {
    QImage image(64, 32, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

using inkwarden::testing::toolCall;

// Returns null until some visible top-level window holds a child named approvalView, so callers
// poll it rather than call it once.
QWidget* shownApprovalView() {
    for (auto* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        if (auto* view = window->findChild<QWidget*>("approvalView")) return view;
    }
    return nullptr;
}

class ApprovalOverHttpTest : public testing::Test {
protected:
    void SetUp() override {
        testing_support::qtApplication();
        std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
        // The port and token point the app's host at the reserved port and let the test client
        // authenticate.
        settings.file().update([this](boost::json::object& settings) {
            settings["port"] = port;
            settings["token"] = inkwarden::testing::testToken();
            settings["hasSeenWelcome"] = true;
        });
    }

    /// Posts from a helper thread while the Qt thread serves the dialog; gives the raw answer.
    std::future<std::string> post(const std::string& request) {
        // std::launch::async forces a separate thread, so the Qt thread stays free to pump events
        // in qWaitFor; otherwise the dialog could never show and the request would block.
        return std::async(std::launch::async, [this, request] {
            inkwarden::testing::RawClient client(port);
            client.send(request);
            return client.receiveAll();
        });
    }

    testing_support::AppFoldersSandbox home;
    // With a watch of their own that the stamp and the inbox share, as the application's.
    inkwarden::FolderWatch watch;
    // Declared after home and watch, since member order decides construction order and it needs
    // both.
    AppSettings settings{testing_support::settingsIn(home.path() / "config"), watch};
    testing_support::ReservedPort reserved;
    // Declared after reserved so that the reservation exists before its port is read.
    std::uint16_t port = reserved.port();
};

TEST_F(ApprovalOverHttpTest, ClientSetsTheStampOnceTheUserApprovesAndThePanelShowsIt) {
    inkwarden::InkwardenApp app(settings);
    // Posting before the host is running would fail to connect.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.hostStatus().running(); }, 20000));
    auto* section = app.panel().findChild<inkwarden::CompanySection*>();
    ASSERT_NE(section, nullptr);
    EXPECT_FALSE(section->stamp());

    const auto png = pngBytes();
    auto answer = post(toolCall(port, "set_company_stamp",
                                R"({"png_base64":")" + platform::base64Encode(png) + R"("})"));
    // qWaitFor keeps processing Qt events while it polls, which is what lets the app show the
    // dialog.
    ASSERT_TRUE(QTest::qWaitFor([] { return shownApprovalView() != nullptr; }, 20000));
    auto* view = shownApprovalView();
    EXPECT_EQ(view->findChild<QLabel*>("approvalTitle")->text(), "Claude wants to set your company stamp");
    EXPECT_TRUE(view->window()->windowFlags() & Qt::WindowStaysOnTopHint);

    // A second client meanwhile is told the window is busy, at once.
    auto busy = post(toolCall(port, "set_company_text", R"({"text":"ACME"})"));
    // wait_for(0s) only checks the future without blocking, so the event loop keeps running
    // between checks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return busy.wait_for(0s) == std::future_status::ready; }, 20000));
    EXPECT_NE(busy.get().find("Another Inkwarden request is already open."), std::string::npos);

    QTest::keyClick(view->window(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.wait_for(0s) == std::future_status::ready; }, 20000));
    // The result JSON sits escaped inside the raw answer, with backslash-quoted keys.
    EXPECT_NE(answer.get().find(R"({\"status\":\"saved\"})"), std::string::npos);
    // The stored file must match the normalized form of the PNG, not the raw bytes that were sent.
    EXPECT_EQ(inkwarden::readRegularFile(inkwarden::CompanyStamp::url(watch)), inkwarden::CompanyStamp::normalized(png));
    ASSERT_TRUE(section->stamp()) << "the panel shows the new stamp at once";
    EXPECT_EQ(section->stamp()->size(), QSize(64, 32));
}

}  // namespace
