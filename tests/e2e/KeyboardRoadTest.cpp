// The whole road with the keyboard alone, in the real window: Tab puts a focus ring round
// the start button, Space starts the download, and the product is installed and started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/E2eWorld.h"

using e2e::World;

namespace {

// The start button's frame in the window (top-left origin): 200 x 56 at (220, 164).
struct Spot {
    const char* where;
    int x, y;
};
const Spot kRingSpots[] = {
    {"top edge", 320, 165}, {"bottom edge", 320, 218}, {"left edge", 221, 192}, {"right edge", 418, 192}};
constexpr Spot kInside{"inside", 300, 180};

// Presses Tab until the start button shows its focus ring; returns the window's picture
// then, empty when no ring came. A key that came before the window took input is lost;
// the start button is the only control shown, so another Tab keeps the focus on it.
std::string tabToTheStartButton(World& world, const std::string& unfocusedShot) {
    std::vector<std::string> unfocused;
    for (const Spot& s : kRingSpots) unfocused.push_back(world.pixelAt(unfocusedShot, s.x, s.y));
    std::string focused;
    const auto ringShown = [&] {
        world.pressKey(world.mainWindow(), "Tab");
        focused = world.windowShot("welcome-start-focused");
        const std::string first = world.pixelAt(focused, kRingSpots[0].x, kRingSpots[0].y);
        for (size_t i = 0; i < std::size(kRingSpots); ++i) {
            const std::string p = world.pixelAt(focused, kRingSpots[i].x, kRingSpots[i].y);
            if (p.empty() || p != first || p == unfocused[i]) return false;
        }
        return true;
    };
    if (testsupport::waitFor(ringShown, testsupport::kWindowDeadline, std::chrono::milliseconds(500))) return focused;
    ADD_FAILURE() << "no focus ring round the start button after Tab; see " << focused << "\n" << world.diagnostics();
    return {};
}

}  // namespace

using KeyboardRoadTest = testsupport::SandboxedTest;

TEST_F(KeyboardRoadTest, TabThenSpaceStartsTheDownloadAndTheRoadEndsWithTheProduct) {
    World world(sandbox_, "keyboard-road");
    world.layOutRoot("10.15.1");
    const std::string package = World::package(e2e::DriverLoads::AtInstallation);
    ASSERT_TRUE(world.startPackageServer(package)) << world.serverLog();
    world.writeChannel("Lumidesk.pkg");
    ASSERT_TRUE(world.launch());

    const std::string before = world.windowShot("welcome-no-focus");
    ASSERT_FALSE(before.empty());
    const std::string focused = tabToTheStartButton(world, before);
    ASSERT_FALSE(focused.empty());
    for (size_t i = 0; i < std::size(kRingSpots); ++i)
        EXPECT_NE(world.pixelAt(focused, kRingSpots[i].x, kRingSpots[i].y),
                  world.pixelAt(before, kRingSpots[i].x, kRingSpots[i].y))
            << kRingSpots[i].where;
    EXPECT_EQ(world.pixelAt(focused, kInside.x, kInside.y), world.pixelAt(before, kInside.x, kInside.y))
        << "the ring is round the picture, the picture stays";
    EXPECT_EQ(world.countInLog("has been clicked"), 0u) << "Tab presses nothing";

    world.pressKey(world.mainWindow(), "space");
    ASSERT_TRUE(world.waitForLog("start_button has been clicked", testsupport::kProcessDeadline))
        << world.diagnostics();
    world.screenshot("after-space");

    e2e::expectProductLaunched(world, package);
    e2e::expectRecord(world, {"814", "815", "817", "818", "826"});
    EXPECT_EQ(world.countInLog("start_button has been clicked"), 1u);
}

// As an ordinary user, so that the password dialog shows: Escape cancels it, Tab and Space
// reach the continue-install button that the cancel left, and the dialog that asks again
// takes the typed password and Return. Nobody may administer this machine, so the road
// ends with the rights refused.
TEST_F(KeyboardRoadTest, ThePasswordDialogAndContinueInstallByKeysAlone) {
    constexpr int kOrdinaryUser = 65534;
    World world(sandbox_, "keyboard-password");
    world.layOutRoot("10.15.1");
    const std::string package = World::package(e2e::DriverLoads::AtInstallation);
    ASSERT_TRUE(world.startPackageServer(package)) << world.serverLog();
    world.writeChannel("Lumidesk.pkg");
    ASSERT_TRUE(world.launch(kOrdinaryUser));

    const std::string before = world.windowShot("welcome-no-focus");
    ASSERT_FALSE(tabToTheStartButton(world, before).empty());
    world.pressKey(world.mainWindow(), "space");
    ASSERT_TRUE(world.waitForLog("start_button has been clicked", testsupport::kProcessDeadline))
        << world.diagnostics();
    const std::string dialog = world.waitForDialog(testsupport::kWindowDeadline);
    ASSERT_FALSE(dialog.empty()) << "no password dialog\n" << world.diagnostics();
    world.screenshot("password-dialog");
    world.pressKey(dialog, "Escape");
    ASSERT_TRUE(world.waitForNoDialog(testsupport::kProcessDeadline)) << world.diagnostics();
    EXPECT_TRUE(world.waitForLog("Administrator rights not obtained: the password dialog was cancelled",
                                 testsupport::kProcessDeadline))
        << world.diagnostics();

    world.pressKey(world.mainWindow(), "Tab");
    world.screenshot("continue-install-focused");
    world.pressKey(world.mainWindow(), "space");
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
    EXPECT_EQ(world.countInLog("start_button has been clicked"), 1u);
    EXPECT_EQ(world.countInLog("continueInsTall_button has been clicked"), 1u);

    world.closeMainWindow();
    ASSERT_TRUE(world.waitForExit(testsupport::kProcessDeadline)) << world.diagnostics();
    EXPECT_EQ(world.exitStatus(), 0);
    e2e::expectRecord(world, {"814", "815"});
}
