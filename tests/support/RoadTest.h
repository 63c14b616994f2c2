// The second link of the fixture chain: the download road (Road.h) on the test's sandbox.
// The fixture is the road, so a test clicks, waits and reads the screen itself. A test
// whose road changes its process for good runs the road's steps in a forked child, where
// they change only the child.
#pragma once

#include <chrono>
#include <functional>

#include "tests/support/ForkedChild.h"
#include "tests/support/Road.h"
#include "tests/support/SandboxedTest.h"

namespace testsupport {

class RoadTest : public SandboxedTest, public Road {
protected:
    RoadTest() : Road(sandbox_) {}

    // Runs steps on this road in a forked child and expects it to pass with no worker
    // left at its end (see expectPassesInChild).
    void expectRoadPassesInChild(const std::function<void()>& steps, std::chrono::milliseconds deadline) {
        expectPassesInChild(
            [&] {
                steps();
                expectNoWorkerLeft();
            },
            deadline);
    }
};

}  // namespace testsupport
