// The installation's other roads in the real window: a refused password dialog, the
// driver failing below and from the signature threshold with its guide.
#include <gtest/gtest.h>

#include "tests/e2e/E2eWorld.h"

using namespace std::chrono_literals;
using e2e::World;

namespace {
constexpr int kNobody = 65534;
// The password dialog's 取消 button, measured from the dialog's lower right corner: the
// button row keeps the layout's margin of about 11 pixels; a button is 80 by 24 or more.
constexpr int kCancelFromRight = 11 + 40;
constexpr int kCancelFromBottom = 11 + 12;
}  // namespace

// As root no password dialog shows, so this runs the downloader as an unprivileged user.
// That user may not administer the machine: the dialog can be cancelled or answered,
// never passed, so the road ends here with the window closed.
using InstallationRoadTest = testsupport::SandboxedTest;

TEST_F(InstallationRoadTest, ARefusedPasswordDialogOffersContinueInstallWhichAsksAgain) {
    World world(sandbox_, "refused-password");
    world.layOutRoot("10.15.1");
    const std::string package = World::package(e2e::DriverLoads::AtInstallation);
    ASSERT_TRUE(world.startPackageServer(package)) << world.serverLog();
    world.writeChannel("Lumidesk.pkg");

    ASSERT_TRUE(world.launch(kNobody));
    ASSERT_TRUE(world.clickStart());
    std::string dialog = world.waitForDialog(testsupport::kWindowDeadline);
    ASSERT_FALSE(dialog.empty()) << "no password dialog\n" << world.diagnostics();
    world.screenshot("password-dialog");
    // 取消: the rightmost button of the row along the dialog's lower edge.
    ASSERT_TRUE(world.clickFromLowerRight(dialog, kCancelFromRight, kCancelFromBottom));
    ASSERT_TRUE(world.waitForNoDialog(testsupport::kProcessDeadline)) << world.diagnostics();
    world.screenshot("continue-install-offered");
    EXPECT_EQ(world.countInLog("Pre-auth failed"), 0u) << "a cancel is no failure";

    EXPECT_TRUE(world.waitForLog("Administrator rights not obtained: the password dialog was cancelled",
                                 testsupport::kProcessDeadline));

    // A new installation run: the dialog again. sudo says this user may not administer the
    // machine, which no other password changes: refused at once, without asking again.
    world.click(e2e::kLowerButton);
    ASSERT_TRUE(world.waitForLog("continueInsTall_button has been clicked", testsupport::kProcessDeadline))
        << world.diagnostics();
    const std::string second = world.waitForDialog(testsupport::kWindowDeadline, dialog);
    ASSERT_FALSE(second.empty()) << "continue-install asked for nothing\n" << world.diagnostics();
    world.type(second, "not-the-password");
    world.pressKey(second, "Return");
    ASSERT_TRUE(world.waitForNoDialog(testsupport::kProcessDeadline)) << world.diagnostics();
    EXPECT_TRUE(world.waitForLog("Administrator rights not obtained: this user may not act as the administrator",
                                 testsupport::kProcessDeadline))
        << world.diagnostics();
    EXPECT_EQ(world.countInLog("Pre-auth failed"), 1u);
    world.screenshot("continue-install-offered-again");

    // Nothing was installed; the download stays where it was.
    EXPECT_FALSE(testsupport::Sandbox::exists(world.root() + "/Applications/Lumidesk.app"));
    EXPECT_TRUE(e2e::sameContents(world.temporaryFile(), package));
    EXPECT_TRUE(world.running());

    world.closeMainWindow();
    ASSERT_TRUE(world.waitForExit(testsupport::kProcessDeadline)) << world.diagnostics();
    EXPECT_EQ(world.exitStatus(), 0);
    EXPECT_TRUE(world.waitForStatistic("13", testsupport::kProcessDeadline));
    e2e::expectRecord(world, {"814", "815"});
}

TEST_F(InstallationRoadTest, BelowTheSignatureThresholdTheDriverGuideAndContinueInstallReachTheProduct) {
    World world(sandbox_, "driver-guide-10.13.6");
    world.layOutRoot("10.13.6");
    const std::string package = World::package(e2e::DriverLoads::OnlyOnRestart);
    ASSERT_TRUE(world.startPackageServer(package)) << world.serverLog();
    world.writeChannel("Lumidesk.pkg");

    ASSERT_TRUE(world.launch());
    ASSERT_TRUE(world.clickStart());
    const std::string guide = world.waitForDialog(testsupport::kWindowDeadline);
    ASSERT_FALSE(guide.empty()) << "no permission guide\n" << world.diagnostics();
    world.screenshot("permission-guide");
    world.pressKey(guide, "Return");  // 立即前往设置
    ASSERT_TRUE(world.waitForNoDialog(testsupport::kProcessDeadline)) << world.diagnostics();
    // The guide's button opens the security preferences (here through the stand-in browser).
    EXPECT_TRUE(testsupport::waitFor(
        [&] {
            return world.openedAddresses().find("/System/Library/PreferencePanes/Security.prefPane") !=
                   std::string::npos;
        },
        testsupport::kProcessDeadline))
        << world.openedAddresses();
    world.screenshot("continue-install-offered");

    world.click(e2e::kLowerButton);
    ASSERT_TRUE(world.waitForLog("continueInsTall_button has been clicked", testsupport::kProcessDeadline))
        << world.diagnostics();

    e2e::expectProductLaunched(world, package);
    e2e::expectRecord(world, {"814", "815", "817", "818", "823", "825"});
}

TEST_F(InstallationRoadTest, FromTheSignatureThresholdTheGuideOpensTheForumAndNothingElseIsOffered) {
    World world(sandbox_, "signature-guide-10.15.1");
    world.layOutRoot("10.15.1", "no");
    const std::string package = World::package(e2e::DriverLoads::AtInstallation);
    ASSERT_TRUE(world.startPackageServer(package)) << world.serverLog();
    world.writeChannel("Lumidesk.pkg");

    ASSERT_TRUE(world.launch());
    ASSERT_TRUE(world.clickStart());
    const std::string guide = world.waitForDialog(testsupport::kWindowDeadline);
    ASSERT_FALSE(guide.empty()) << "no signature guide\n" << world.diagnostics();
    world.screenshot("signature-guide");
    world.pressKey(guide, "Return");  // 立即前往
    ASSERT_TRUE(world.waitForNoDialog(testsupport::kProcessDeadline)) << world.diagnostics();
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return world.openedAddresses() == "https://" LUMIDESK_E2E_FORUM_HOST "/thread-593435-1-1.html\n"; },
        testsupport::kProcessDeadline))
        << world.openedAddresses();
    world.screenshot("nothing-offered");

    // The shared button place holds no button now: a click there starts nothing.
    world.click(e2e::kLowerButton);
    e2e::settle();
    EXPECT_EQ(world.countInLog("has been clicked"), 1u) << world.launchLog();
    EXPECT_TRUE(world.running());

    world.closeMainWindow();
    ASSERT_TRUE(world.waitForExit(testsupport::kProcessDeadline)) << world.diagnostics();
    EXPECT_EQ(world.exitStatus(), 0);
    EXPECT_TRUE(world.waitForStatistic("13", testsupport::kProcessDeadline));
    e2e::expectRecord(world, {"814", "815", "817", "818", "824"});
    EXPECT_EQ(world.productLog(), "");
}
