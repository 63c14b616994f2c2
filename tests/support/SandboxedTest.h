// The first link of the tests' fixture chain: a test with a sandbox of its own (home,
// system root and the package server, see Sandbox.h). The road (RoadTest.h) builds on
// it, the installation road (InstallRoadTest.h) on that.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"

namespace testsupport {

class SandboxedTest : public ::testing::Test {
protected:
    PackageServer& server() const { return sandbox_.server(); }  // the one running now

    Sandbox sandbox_;
};

}  // namespace testsupport
