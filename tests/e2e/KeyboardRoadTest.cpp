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
    std::vector<std::string> unfocused;
    for (const Spot& s : kRingSpots) unfocused.push_back(world.pixelAt(before, s.x, s.y));

    // A key that came before the window took input is lost; the start button is the only
    // control shown, so another Tab keeps the focus where it is.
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
    ASSERT_TRUE(testsupport::waitFor(ringShown, testsupport::kWindowDeadline, std::chrono::milliseconds(500)))
        << "no focus ring round the start button after Tab; see " << focused << "\n"
        << world.diagnostics();
    for (size_t i = 0; i < std::size(kRingSpots); ++i)
        EXPECT_NE(world.pixelAt(focused, kRingSpots[i].x, kRingSpots[i].y), unfocused[i]) << kRingSpots[i].where;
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
