// The whole road of one successful run, against nginx as an independent download server.
#include <gtest/gtest.h>

#include "tests/e2e/E2eWorld.h"

using namespace std::chrono_literals;
using e2e::World;

TEST(SuccessfulRoadTest, FromTheStartClickToTheRunningProductAgainstNginx) {
    World world("successful-road-nginx");
    world.layOutRoot("10.15.1");
    const std::string package = World::package(e2e::DriverLoads::AtInstallation);
    ASSERT_TRUE(world.startNginx(package)) << world.serverLog();
    world.writeChannel("Lumidesk.pkg");

    ASSERT_TRUE(world.launch());
    world.screenshot("welcome");
    ASSERT_TRUE(world.clickStart());
    world.screenshot("after-start");

    e2e::expectProductLaunched(world, package);
    const std::vector<std::string> expected{"814", "815", "817", "818", "826"};
    const auto statistics = world.settledStatistics(expected.size(), 1);
    EXPECT_EQ(e2e::events(statistics), expected);
    EXPECT_EQ(e2e::submits(statistics), 1u);
    EXPECT_NE(world.launchLog().find("Install Lumidesk Success:"), std::string::npos) << world.launchLog();
    EXPECT_NE(world.serverLog().find("GET /soft/Lumidesk.pkg HTTP/1.1 \"-\" 200"), std::string::npos)
        << world.serverLog();
}
