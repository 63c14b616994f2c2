#include <gtest/gtest.h>

#include "platform/Bundle.h"
#include "stats/WebStatic.h"
#include "tests/support/Sandbox.h"
#include "tests/support/StderrCapture.h"

using namespace std::chrono_literals;
using testsupport::statisticsLines;

TEST(StatisticsTest, RecordAndSubmitStartTheToolBesideTheExecutableWithTheirArguments) {
    testsupport::Sandbox sandbox;
    executeWebStatic("814");
    ASSERT_TRUE(testsupport::waitFor([&] { return statisticsLines(sandbox.home()).size() == 1; }, testsupport::kProcessDeadline));
    executeWebStatic("815");
    ASSERT_TRUE(testsupport::waitFor([&] { return statisticsLines(sandbox.home()).size() == 2; }, testsupport::kProcessDeadline));
    submitWebStatic();
    ASSERT_TRUE(testsupport::waitFor([&] { return statisticsLines(sandbox.home()).size() == 3; }, testsupport::kProcessDeadline));
    EXPECT_EQ(statisticsLines(sandbox.home()), (std::vector<std::string>{"14 814", "14 815", "13"}));
    // The tool logs the submit before it writes what went out: wait for the latter too.
    const std::string submitted = sandbox.home() + "/Library/Logs/WebStatistics.submitted";
    ASSERT_TRUE(testsupport::waitFor([&] { return !testsupport::Sandbox::readFile(submitted).empty(); }, testsupport::kProcessDeadline));
    EXPECT_EQ(testsupport::Sandbox::readFile(submitted), "814 815\n");
}

TEST(StatisticsTest, AMissingToolIsLoggedAndTheCallerGoesOn) {
    testsupport::Sandbox sandbox;
    platform::Bundle::setMainExecutablePathForTesting(sandbox.path() + "/Empty.app/Contents/MacOS/LumideskDownloader");
    testsupport::StderrCapture capture;
    executeWebStatic("814");
    submitWebStatic();
    std::string log = capture.text();
    EXPECT_NE(log.find("WebStatistics could not be started"), std::string::npos) << log;
    EXPECT_FALSE(testsupport::Sandbox::exists(sandbox.home() + "/Library/Logs/WebStatistics.log"));
}
