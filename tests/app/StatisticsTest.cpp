#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Bundle.h"
#include "platform/headless/Headless.h"
#include "stats/WebStatic.h"
#include "tests/support/Deadlines.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/Sandbox.h"

using namespace std::chrono_literals;
using testsupport::statisticsLines;

TEST(StatisticsTest, RecordAndSubmitStartTheToolBesideTheExecutableWithTheirArguments) {
    testsupport::Sandbox sandbox;
    executeWebStatic("814");
    ASSERT_TRUE(testsupport::waitFor([&] { return statisticsLines(sandbox.home()).size() == 1; },
                                     testsupport::kProcessDeadline));
    executeWebStatic("815");
    ASSERT_TRUE(testsupport::waitFor([&] { return statisticsLines(sandbox.home()).size() == 2; },
                                     testsupport::kProcessDeadline));
    submitWebStatic();
    ASSERT_TRUE(testsupport::waitFor([&] { return statisticsLines(sandbox.home()).size() == 3; },
                                     testsupport::kProcessDeadline));
    EXPECT_EQ(statisticsLines(sandbox.home()), (std::vector<std::string>{"14 814", "14 815", "13"}));
    // The tool logs the submit before it writes what went out: wait for the latter too.
    const std::string submitted = sandbox.home() + "/Library/Logs/WebStatistics.submitted";
    ASSERT_TRUE(testsupport::waitFor([&] { return !testsupport::Sandbox::readFile(submitted).empty(); },
                                     testsupport::kProcessDeadline));
    EXPECT_EQ(testsupport::Sandbox::readFile(submitted), "814 815\n");
}

TEST(StatisticsTest, AMissingToolIsLoggedAndTheCallerGoesOn) {
    testsupport::Sandbox sandbox;
    platform::Bundle::setMainExecutablePathForTesting(sandbox.path() + "/Empty.app/Contents/MacOS/LumideskDownloader");
    testsupport::OutputCapture capture(STDERR_FILENO);
    executeWebStatic("814");
    submitWebStatic();
    // Both tries are over before the log is read and before the sandbox puts HOME back,
    // which a tool starting on the reporter's thread would be reading.
    awaitWebStaticStarted();
    std::string log = capture.text();
    EXPECT_NE(log.find("WebStatistics could not be started"), std::string::npos) << log;
    EXPECT_FALSE(testsupport::Sandbox::exists(sandbox.home() + "/Library/Logs/WebStatistics.log"));
}

// Reports made back to back reach the tool in the order they were made, and a submit
// right after them (as the close does, before the process ends) takes every one along.
TEST(StatisticsTest, ReportsMadeBackToBackKeepTheirOrderAndTheSubmitTakesThemAll) {
    testsupport::Sandbox sandbox;
    std::vector<std::string> codes, expected;
    for (int i = 0; i < 30; ++i) codes.push_back(std::to_string(800 + i));
    std::string submittedCodes;
    for (const auto& code : codes) {
        executeWebStatic(code.c_str());
        expected.push_back("14 " + code);
        submittedCodes += (submittedCodes.empty() ? "" : " ") + code;
    }
    submitWebStatic();
    expected.push_back("13");
    ASSERT_TRUE(testsupport::waitFor([&] { return statisticsLines(sandbox.home()).size() == expected.size(); },
                                     testsupport::kProcessDeadline));
    EXPECT_EQ(statisticsLines(sandbox.home()), expected);
    const std::string submitted = sandbox.home() + "/Library/Logs/WebStatistics.submitted";
    ASSERT_TRUE(testsupport::waitFor([&] { return !testsupport::Sandbox::readFile(submitted).empty(); },
                                     testsupport::kProcessDeadline));
    EXPECT_EQ(testsupport::Sandbox::readFile(submitted), submittedCodes + "\n");
}

// A tool that hangs holds no caller: the submit only joins the queue behind it, and the
// wait before the process ends gives up on it within its bound.
TEST(StatisticsTest, AHungToolHoldsNoCallerAndTheSubmitFollowsItWithinItsBound) {
    testsupport::Sandbox sandbox;
    platform::headless::becomeMainThread();
    const std::string bundle = sandbox.path() + "/Hung.app/Contents/MacOS";
    const std::string pidFile = sandbox.path() + "/hung.pid";
    testsupport::Sandbox::writeFile(bundle + "/WebStatistics",
                                    "#!/bin/sh\nif [ \"$1\" = 14 ]; then echo $$ > '" + pidFile +
                                        "'; exec sleep 60; fi\n"
                                        "exec '" LUMIDESK_BUNDLE_DIR "/Contents/MacOS/WebStatistics' \"$@\"\n");
    std::filesystem::permissions(bundle + "/WebStatistics", std::filesystem::perms::owner_all);
    platform::Bundle::setMainExecutablePathForTesting(bundle + "/LumideskDownloader");

    const auto before = std::chrono::steady_clock::now();
    executeWebStatic("814");
    submitWebStatic();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "a report waited for the tool";
    ASSERT_TRUE(
        testsupport::waitFor([&] { return testsupport::Sandbox::exists(pidFile); }, testsupport::kProcessDeadline));
    EXPECT_TRUE(statisticsLines(sandbox.home()).empty()) << "the submit went out before the report made before it";

    awaitWebStaticStarted();
    EXPECT_TRUE(testsupport::waitFor([&] { return statisticsLines(sandbox.home()) == std::vector<std::string>{"13"}; },
                                     testsupport::kProcessDeadline));
    ::kill(std::atoi(testsupport::Sandbox::readFile(pidFile).c_str()), SIGKILL);
}
