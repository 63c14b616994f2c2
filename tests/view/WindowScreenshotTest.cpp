// The real program in a real window under Xvfb: its look is kept as an artifact, and a
// click on the start button reaches the button through the window; at 200 % it shows
// the pictures' 2x files.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Deadlines.h"
#include "tests/support/Sandbox.h"
#include "tests/support/XServer.h"
#include "tests/view/PictureReference.h"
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

// At 200 %: the window has twice the pixels and shows the pictures' 2x files, before the
// click and after it, on the download screen.
TEST(WindowScreenshot, TwiceTheScaleShowsThe2xPicturesUnderXvfb) {
    using viewtest::PlacedPicture;
    using viewtest::Representation;
    testsupport::Sandbox sandbox;
    std::filesystem::create_directories(sandbox.home() + "/Documents");
    testsupport::XServer x("1600x1000x24");
    ASSERT_TRUE(x.ok()) << x.failure();
    testsupport::ChildProcess app(
        {std::string(LUMIDESK_BUNDLE_DIR) + "/Contents/MacOS/LumideskDownloader"},
        {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"QT_SCALE_FACTOR", "2"}, {"HOME", sandbox.home()}});
    std::string id = x.waitForWindow("Lumidesk下载器");
    ASSERT_FALSE(id.empty()) << app.output();
    const double ratio = 2;
    const QSize points(640, 400);
    auto shoot = [&](const std::string& file) {
        std::string path = viewtest::artifactPath(file);
        x.run({"/usr/bin/import", "-window", id, path});
        return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_ARGB32);
    };
    // The reference from each representation; the shot is near the 2x one, and clearly
    // nearer to it than to the 1x files enlarged, where the pictures have their detail.
    struct Judged {
        viewtest::Difference sharp, soft;
    };
    auto judge = [&](const QImage& shot, std::vector<PlacedPicture> pictures, QRect detail) {
        Judged j;
        j.sharp = viewtest::difference(shot, viewtest::composeReference(points, ratio, pictures), detail);
        for (auto& p : pictures) p.representation = Representation::Single;
        j.soft = viewtest::difference(shot, viewtest::composeReference(points, ratio, pictures), detail);
        return j;
    };
    // Drawn at all: near one of the two.
    auto shows = [](const Judged& j) { return std::max(j.sharp.nearShare, j.soft.nearShare) > 0.99; };

    const QRectF start(220, 400 - 180 - 56, 200, 56);
    const std::vector<PlacedPicture> welcome = {{"firstbackground", QRectF(0, 0, 640, 400), Representation::Double},
                                                {"start_normal", start, Representation::Double}};
    QImage shot;
    bool drawn = testsupport::waitFor(
        [&] {
            shot = shoot("welcome-window-2x.png");
            return shot.width() == 1280 && shows(judge(shot, welcome, viewtest::devicePixels(start, ratio)));
        },
        testsupport::kWindowDeadline, std::chrono::milliseconds(200));
    EXPECT_TRUE(drawn);
    ASSERT_EQ(shot.size(), QSize(1280, 800)) << "640 x 400 points at 200 %";
    Judged whole = judge(shot, welcome, shot.rect());
    Judged button = judge(shot, welcome, viewtest::devicePixels(start, ratio));
    std::cout << "welcome at 2x: whole window " << whole.sharp << " (1x enlarged: " << whole.soft << "); start button "
              << button.sharp << " (1x enlarged: " << button.soft << ")\n";
    EXPECT_GE(whole.sharp.nearShare, 0.99) << whole.sharp;
    EXPECT_LE(whole.sharp.meanAbsolute, 1.0) << whole.sharp;
    EXPECT_LT(button.sharp.meanAbsolute * 3, button.soft.meanAbsolute) << button.sharp << "; " << button.soft;

    // The start button, at twice its point coordinates in pixels.
    x.run({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(int(ratio * 270)),
           std::to_string(int(ratio * (start.top() + 28))), "click", "1"});
    // Above the band of the bar and its texts the download screen is its background
    // alone, whatever the transfer does meanwhile.
    const QRect headline = viewtest::devicePixels(QRectF(0, 0, 640, 270), ratio);
    const std::vector<PlacedPicture> download = {{"secondbackground", QRectF(0, 0, 640, 400), Representation::Double}};
    Judged top;
    bool switched = testsupport::waitFor(
        [&] {
            shot = shoot("download-window-2x.png");
            top = judge(shot, download, headline);
            return shot.width() == 1280 && shows(top);
        },
        testsupport::kWindowDeadline, std::chrono::milliseconds(200));
    std::cout << "download screen at 2x, above the bar: " << top.sharp << " (1x enlarged: " << top.soft << ")\n";
    EXPECT_TRUE(switched);
    EXPECT_GE(top.sharp.nearShare, 0.99) << top.sharp;
    EXPECT_LE(top.sharp.meanAbsolute, 1.0) << top.sharp;
    EXPECT_LT(top.sharp.meanAbsolute * 3, top.soft.meanAbsolute) << top.sharp << "; " << top.soft;

    x.run({"/usr/bin/wmctrl", "-i", "-c", id});
    ASSERT_TRUE(app.waitForExit(testsupport::kProcessDeadline)) << app.output();
    EXPECT_EQ(app.exitStatus(), 0);
    EXPECT_NE(launchLog(sandbox.home()).find("start_button has been clicked"), std::string::npos);
}

}  // namespace
