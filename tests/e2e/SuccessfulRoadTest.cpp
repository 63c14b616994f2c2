// The whole road of one successful run, against nginx as an independent download server.
#include <gtest/gtest.h>

#include "tests/e2e/E2eWorld.h"

using namespace std::chrono_literals;
using e2e::World;

using SuccessfulRoadTest = testsupport::SandboxedTest;

// Differs from the other roads in its server: startNginx stands where they call
// startPackageServer, so the downloader is also tried against a server not written for these
// tests.
TEST_F(SuccessfulRoadTest, FromTheStartClickToTheRunningProductAgainstNginx) {
    World world(sandbox_, "successful-road-nginx");
    world.layOutRoot("10.15.1");
    const std::string package = World::package(e2e::DriverLoads::AtInstallation);
    ASSERT_TRUE(world.startNginx(package)) << world.serverLog();
    world.writeChannel("Lumidesk.pkg");

    ASSERT_TRUE(world.launch());
    world.screenshot("welcome");
    ASSERT_TRUE(world.clickStart());
    world.screenshot("after-start");

    e2e::expectProductLaunched(world, package);
    e2e::expectRecord(world, {"814", "815", "817", "818", "826"});
    EXPECT_NE(world.launchLog().find("Install Lumidesk Success:"), std::string::npos) << world.launchLog();
    // Matching GET leaves a HEAD probe out, and status 200, not 206, means that the package was
    // sent whole and not as a range.
    EXPECT_NE(world.serverLog().find("GET /soft/Lumidesk.pkg HTTP/1.1 \"-\" 200"), std::string::npos)
        << world.serverLog();
}
