// The second link of the fixture chain: the download road (Road.h) on the test's sandbox.
// The fixture is the road, so a test clicks, waits and reads the screen itself; a test
// that forks runs the road's steps in the child, where they change only the child.
#pragma once

#include "tests/support/Road.h"
#include "tests/support/SandboxedTest.h"

namespace testsupport {

class RoadTest : public SandboxedTest, public Road {
protected:
    RoadTest() : Road(sandbox_) {}
};

}  // namespace testsupport
