// The download's other roads in the real window: stop and continue, a dropped
// connection and continue, closing the window while the bytes come in.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/E2eWorld.h"

using namespace std::chrono_literals;
using e2e::World;

namespace {

// Returns false when the deadline passes first. The size is only a lower bound, since the file
// keeps growing between polls and may be well past it on return.
bool waitForPartialDownload(World& world, long long atLeast) {
    return testsupport::waitFor([&] { return World::fileSize(world.temporaryFile()) >= atLeast; },
                                testsupport::kProcessDeadline);
}

// The temporary file's size once it has stopped changing for a second, or -1.
long long settledSize(World& world) {
    // No file has a size of -2, so the first poll always counts as a change and starts the clock
    // there. The result stays -1 if the size never holds still before the deadline.
    long long last = -2, settled = -1;
    auto since = std::chrono::steady_clock::now();
    testsupport::waitFor(
        [&] {
            const long long now = World::fileSize(world.temporaryFile());
            // Any change restarts the full second. With sizes 100, 250, 250 the second runs from
            // the first sight of 250, not from 100.
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
                return false;
            }
            if (std::chrono::steady_clock::now() - since < 1s) return false;
            settled = now;
            return true;
        },
        testsupport::kProcessDeadline);
    return settled;
}

}  // namespace

using DownloadRoadTest = testsupport::SandboxedTest;

TEST_F(DownloadRoadTest, StopAndContinueMidDownloadGiveTheWholePackageWithOneStartReport) {
    World world(sandbox_, "stop-and-continue");
    world.layOutRoot("10.15.1");
    const std::string package = World::package(e2e::DriverLoads::AtInstallation);
    const long long size = World::fileSize(package);
    ASSERT_TRUE(world.startPackageServer(package, World::slowThrottle(package))) << world.serverLog();
    world.writeChannel("Lumidesk.pkg");

    ASSERT_TRUE(world.launch());
    world.screenshot("welcome");
    ASSERT_TRUE(world.clickStart());
    // A fifth of the package, 200 bytes of 1000 for instance, shows that the transfer is under way
    // and leaves most of it for the stop to interrupt.
    ASSERT_TRUE(waitForPartialDownload(world, size / 5)) << world.diagnostics();
    world.screenshot("downloading");

    // Stop and continue are the same button on the screen, told apart by what the log says was
    // clicked. Waiting for the stop line before the next click keeps the two from running
    // together.
    world.click(e2e::kLowerButton);
    ASSERT_TRUE(world.waitForLog("stop_button has been clicked", testsupport::kProcessDeadline)) << world.diagnostics();
    // Bytes already on their way may still be written after the click, so the size is read only
    // once it has come to rest.
    const long long stoppedAt = settledSize(world);
    ASSERT_GT(stoppedAt, 0) << world.diagnostics();
    ASSERT_LT(stoppedAt, size) << "the stop came too late to stop anything";
    world.screenshot("stopped");

    world.click(e2e::kLowerButton);
    ASSERT_TRUE(world.waitForLog("continue_button has been clicked", testsupport::kProcessDeadline))
        << world.diagnostics();
    world.screenshot("continued");

    e2e::expectProductLaunched(world, package);
    // There is one 814 although the download was continued: going on after a stop is not reported
    // as a new start.
    e2e::expectRecord(world, {"814", "815", "817", "818", "826"});
    EXPECT_EQ(world.countInLog("CoreImageView continueDownload"), 1u);
}

TEST_F(DownloadRoadTest, AfterADroppedConnectionContinueFinishesTheSamePackage) {
    World world(sandbox_, "dropped-connection");
    world.layOutRoot("10.15.1");
    const std::string package = World::package(e2e::DriverLoads::AtInstallation);
    const long long size = World::fileSize(package);
    // Every request for this address drops after that many bytes: one continue is
    // then enough for the rest.
    const long long dropAfter = size * 6 / 10;
    ASSERT_TRUE(world.startPackageServer(package)) << world.serverLog();
    // With a package of 1000 bytes the connection drops after 600. The continue then needs only
    // the last 400, below the limit, so the same address can finish the job.
    world.writeChannel("Lumidesk.pkg?fault=drop&after=" + std::to_string(dropAfter));

    ASSERT_TRUE(world.launch());
    ASSERT_TRUE(world.clickStart());
    // The 821 report is the sign that the failure has been handled, so the partial file can be
    // compared and the button clicked from here on.
    ASSERT_TRUE(world.waitForStatistic("821", testsupport::kProcessDeadline)) << world.diagnostics();
    world.screenshot("dropped");
    // The file must be exactly the first part of the package, because the continue adds to it: a
    // missing or extra byte here would spoil the finished package.
    EXPECT_EQ(testsupport::Sandbox::readFile(world.temporaryFile()),
              testsupport::Sandbox::readFile(package).substr(0, static_cast<size_t>(dropAfter)));
    EXPECT_TRUE(world.running());

    world.click(e2e::kLowerButton);
    ASSERT_TRUE(world.waitForLog("continue_button has been clicked", testsupport::kProcessDeadline))
        << world.diagnostics();

    e2e::expectProductLaunched(world, package);
    // A continue after a failure is a new download start.
    e2e::expectRecord(world, {"814", "821", "814", "815", "817", "818", "826"});
}

TEST_F(DownloadRoadTest, ClosingTheWindowMidDownloadEndsWithZeroAndLeavesThePartialFile) {
    World world(sandbox_, "close-mid-download");
    world.layOutRoot("10.15.1");
    const std::string package = World::package(e2e::DriverLoads::AtInstallation);
    const long long size = World::fileSize(package);
    ASSERT_TRUE(world.startPackageServer(package, World::slowThrottle(package))) << world.serverLog();
    world.writeChannel("Lumidesk.pkg");

    ASSERT_TRUE(world.launch());
    ASSERT_TRUE(world.clickStart());
    ASSERT_TRUE(waitForPartialDownload(world, size / 5)) << world.diagnostics();
    world.screenshot("downloading");

    world.closeMainWindow();
    ASSERT_TRUE(world.waitForExit(testsupport::kProcessDeadline)) << world.diagnostics();
    EXPECT_EQ(world.exitStatus(), 0) << world.diagnostics();
    // The submit is recorded by a separate tool that can outlive the downloader, so the exit alone
    // does not mean the line is there yet.
    EXPECT_TRUE(world.waitForStatistic("13", testsupport::kProcessDeadline));
    // Only the start is recorded, with no 821: closing the window is not reported as a failed
    // download.
    e2e::expectRecord(world, {"814"});
    EXPECT_NE(world.launchLog().find("window close"), std::string::npos);

    const long long left = World::fileSize(world.temporaryFile());
    EXPECT_GE(left, size / 5);
    EXPECT_LT(left, size);
    // The checks above do not end the test when they fail, so a negative size can still get here.
    // Raising it to 0 keeps the cast from turning it into a huge length.
    EXPECT_EQ(testsupport::Sandbox::readFile(world.temporaryFile()),
              testsupport::Sandbox::readFile(package).substr(0, static_cast<size_t>(std::max(0LL, left))));
    // The finished package's own path stays empty after a close, and the product's log shows that
    // nothing was launched.
    EXPECT_FALSE(std::filesystem::exists(world.packageFile()));
    EXPECT_EQ(world.productLog(), "");
}
