// The suite's last check (tests/support/leftover-check.sh): it names and stops what its
// run's tests left running, lets what is just ending end first, and leaves the processes
// of any other run alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/Deadlines.h"
#include "tests/support/Sandbox.h"

namespace {

using testsupport::ChildProcess;

std::string checkScript() { return std::string(LUMIDESK_SOURCE_DIR) + "/tests/support/leftover-check.sh"; }

// A run's mark of this test's own, unlike any real run's.
std::string markOf(const std::string& run) { return "leftover-check-test:" + std::to_string(::getpid()) + ":" + run; }

// Once the child runs the program it was started for, with the environment given.
bool started(const ChildProcess& child) {
    return testsupport::waitFor(
        [&] {
            const std::string line =
                testsupport::Sandbox::readFile("/proc/" + std::to_string(child.pid()) + "/cmdline");
            return line.rfind("/bin/sleep", 0) == 0;
        },
        testsupport::kProcessDeadline);
}

}  // namespace

TEST(LeftoverCheck, StopsWhatItsRunLeftAndNothingElse) {
    const std::string run = markOf("this run");
    ChildProcess left({"/bin/sleep", "120"}, {{"LUMIDESK_TEST_SUITE", run}});
    ChildProcess another({"/bin/sleep", "120"}, {{"LUMIDESK_TEST_SUITE", markOf("another run")}});
    ASSERT_TRUE(started(left) && started(another));

    ChildProcess check({"/bin/sh", checkScript(), "2"}, {{"LUMIDESK_TEST_SUITE", run}});
    ASSERT_TRUE(check.waitForExit(testsupport::kProcessDeadline));

    EXPECT_EQ(check.exitStatus(), 1) << check.output();
    EXPECT_NE(check.output().find("  " + std::to_string(left.pid()) + ": /bin/sleep 120"), std::string::npos)
        << check.output();
    EXPECT_EQ(check.output().find(std::to_string(another.pid())), std::string::npos) << check.output();
    EXPECT_TRUE(testsupport::waitFor([&] { return !left.running(); }, testsupport::kProcessDeadline))
        << "the leftover was not stopped";
    EXPECT_TRUE(another.running()) << "another run's process was stopped";
}

TEST(LeftoverCheck, WaitsForWhatIsEndingAndPassesOnceNothingIsLeft) {
    const std::string run = markOf("ending");
    ChildProcess ending({"/bin/sleep", "1"}, {{"LUMIDESK_TEST_SUITE", run}});
    ASSERT_TRUE(started(ending));

    ChildProcess check({"/bin/sh", checkScript(), "60"}, {{"LUMIDESK_TEST_SUITE", run}});
    ASSERT_TRUE(check.waitForExit(testsupport::kProcessDeadline));

    EXPECT_EQ(check.exitStatus(), 0) << check.output();
    EXPECT_EQ(check.output(), "");
}
