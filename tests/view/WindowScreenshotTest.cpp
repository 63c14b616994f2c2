// The real program in a real window under Xvfb: its look is kept as an artifact, and a
// click on the start button reaches the button through the window.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <filesystem>

#include "tests/support/ChildProcess.h"
#include "tests/support/Deadlines.h"
#include "tests/support/Sandbox.h"
#include "tests/support/XServer.h"
#include "tests/view/QtTestSupport.h"

namespace {

std::string launchLog(const std::string& home) {
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(home + "/Documents"))
        text += testsupport::Sandbox::readFile(e.path().string());
    return text;
}

TEST(WindowScreenshot, WelcomeWindowUnderXvfb) {
    testsupport::Sandbox sandbox;
    std::filesystem::create_directories(sandbox.home() + "/Documents");
    testsupport::XServer x;
    ASSERT_TRUE(x.ok()) << x.failure();
    testsupport::ChildProcess app({std::string(LUMIDESK_BUNDLE_DIR) + "/Contents/MacOS/LumideskDownloader"},
                                  {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"HOME", sandbox.home()}});
    std::string id = x.waitForWindow("Lumidesk下载器");
    ASSERT_FALSE(id.empty()) << app.output();

    // Wait until the window shows the start button, then keep its picture.
    std::string shotPath = viewtest::artifactPath("welcome-window.png");
    QImage start(QString::fromStdString(std::string(LUMIDESK_BUNDLE_DIR) + "/Contents/Resources/start_normal.png"));
    ASSERT_FALSE(start.isNull());
    QPoint inStart(start.width() / 4, start.height() / 2);
    QPoint where((640 - start.width()) / 2 + inStart.x(), 400 - 180 - start.height() + inStart.y());
    bool drawn = testsupport::waitFor(
        [&] {
            x.run({"/usr/bin/import", "-window", id, shotPath});
            QImage shot(QString::fromStdString(shotPath));
            return shot.width() == 640 && viewtest::near(shot.pixelColor(where), start.pixelColor(inStart), 6);
        },
        testsupport::kWindowDeadline, std::chrono::milliseconds(200));
    EXPECT_TRUE(drawn);
    EXPECT_TRUE(x.screenshot(viewtest::artifactPath("welcome-screen.png")));

    x.run({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(where.x()), std::to_string(where.y()),
           "click", "1"});
    // The click is taken before the close, which ends the process with status 0.
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return launchLog(sandbox.home()).find("start_button has been clicked") != std::string::npos; },
        testsupport::kProcessDeadline, std::chrono::milliseconds(50)));
    x.run({"/usr/bin/wmctrl", "-i", "-c", id});
    ASSERT_TRUE(app.waitForExit(testsupport::kProcessDeadline)) << app.output();
    EXPECT_EQ(app.exitStatus(), 0);
    std::string log = launchLog(sandbox.home());
    EXPECT_NE(log.find("start_button has been clicked"), std::string::npos) << log;
    EXPECT_NE(log.find("CoreImageView hitTest"), std::string::npos);
    EXPECT_NE(log.find("window close"), std::string::npos);
}

}  // namespace
