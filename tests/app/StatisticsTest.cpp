/*
 * Checks that each statistics report starts a separate tool process and that the caller neither
 * waits for it nor fails with it. The tests call the two report functions and then judge them from
 * outside, by polling the files the tool writes under the sandbox's home or by reading captured
 * stderr. The tool is looked for beside the main executable, so a test that needs no tool, or a
 * slow one, first points the bundle's executable path at a folder of its own. Because the tools
 * run apart from the caller, a check on their output needs a wait before it, and order holds only
 * where a test enforces it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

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
    // Waiting for this line before the next report fixes the order of the log. Without it two
    // tools would run side by side and could record 815 before 814, and the exact comparison below
    // would fail at random.
    ASSERT_TRUE(testsupport::waitFor([&] { return statisticsLines(sandbox.home()).size() == 1; },
                                     testsupport::kProcessDeadline));
    executeWebStatic("815");
    ASSERT_TRUE(testsupport::waitFor([&] { return statisticsLines(sandbox.home()).size() == 2; },
                                     testsupport::kProcessDeadline));
    submitWebStatic();
    ASSERT_TRUE(testsupport::waitFor([&] { return statisticsLines(sandbox.home()).size() == 3; },
                                     testsupport::kProcessDeadline));
    // A record is logged as 14 followed by its code, a submit as a bare 13. The submit sends both
    // codes recorded before it, joined on one line.
    EXPECT_EQ(statisticsLines(sandbox.home()), (std::vector<std::string>{"14 814", "14 815", "13"}));
    // The tool logs the submit before it writes what went out: wait for the latter too.
    const std::string submitted = sandbox.home() + "/Library/Logs/WebStatistics.submitted";
    ASSERT_TRUE(testsupport::waitFor([&] { return !testsupport::Sandbox::readFile(submitted).empty(); },
                                     testsupport::kProcessDeadline));
    EXPECT_EQ(testsupport::Sandbox::readFile(submitted), "814 815\n");
}

TEST(StatisticsTest, AMissingToolIsLoggedAndTheCallerGoesOn) {
    testsupport::Sandbox sandbox;
    // Nothing is ever written into this bundle folder, so the start has no program to run.
    platform::Bundle::setMainExecutablePathForTesting(sandbox.path() + "/Empty.app/Contents/MacOS/LumideskDownloader");
    testsupport::OutputCapture capture(STDERR_FILENO);
    executeWebStatic("814");
    // The second report follows a failed first one, so reaching the next line also shows that the
    // failure stays inside the call.
    submitWebStatic();
    std::string log = capture.text();
    EXPECT_NE(log.find("WebStatistics could not be started"), std::string::npos) << log;
    EXPECT_FALSE(testsupport::Sandbox::exists(sandbox.home() + "/Library/Logs/WebStatistics.log"));
}

// Reports made while earlier tools still run each start their tool at once, in the order
// made; none waits for another, and neither does the caller. Each tool here holds on
// until released, so a report that waited for the one before it would not start within
// the deadline.
TEST(StatisticsTest, EachReportStartsItsToolAtOnceWhileTheEarlierOnesStillRun) {
    testsupport::Sandbox sandbox;
    platform::headless::becomeMainThread();
    const std::string bundle = sandbox.path() + "/Busy.app/Contents/MacOS";
    const std::string started = sandbox.path() + "/started", release = sandbox.path() + "/release";
    // The tool notes its start first and then polls up to 1200 times at 0.05 seconds, about a
    // minute. It also leaves the loop once the sandbox folder is gone, so a test that fails early
    // leaves no tool polling for the full minute.
    testsupport::writeStatisticsTool(bundle + "/WebStatistics",
                                     testsupport::noteStatisticsToolStart(started) + "\nn=0; while [ ! -e '" + release +
                                         "' ] && [ -d '" + sandbox.path() +
                                         "' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done");
    platform::Bundle::setMainExecutablePathForTesting(bundle + "/LumideskDownloader");

    const std::vector<std::string> made{"14 814", "14 815", "14 817", "14 818", "14 826", "13"};
    const auto before = std::chrono::steady_clock::now();
    // Dropping the first three characters turns "14 814" into "814". The loop stops one short of
    // the end because the last entry, "13", stands for the submit made after it.
    for (size_t i = 0; i + 1 < made.size(); ++i) executeWebStatic(made[i].substr(3).c_str());
    submitWebStatic();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "a report waited for a tool";

    auto startedLines = [&] {
        std::vector<std::string> lines;
        std::istringstream in(testsupport::Sandbox::readFile(started));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    // The 10 seconds must stay well below the minute a tool holds on by itself; otherwise tools
    // run one after another could also pass.
    const bool allStarted = testsupport::waitFor([&] { return startedLines().size() == made.size(); }, 10s);
    EXPECT_TRUE(allStarted) << "started while the earlier tools ran: " << startedLines().size();
    // The log appears only when a tool gets past its loop, so its absence shows that the tools
    // counted above were all still running.
    EXPECT_FALSE(testsupport::Sandbox::exists(sandbox.home() + "/Library/Logs/WebStatistics.log"))
        << "a tool ended before it was released";

    // Started one after the other: their start times never go back.
    std::map<std::string, long long> startOf;
    // Each line is a start time, a space and the report. From "1234 14 814" the number parse stops
    // at the first space and gives 1234, while the rest, "14 814", becomes the key. The reports
    // are all different, so no entry overwrites another.
    for (const auto& line : startedLines()) startOf[line.substr(line.find(' ') + 1)] = std::stoll(line);
    // The guard on allStarted matters because indexing the map with a missing report would insert
    // a time of 0 and give a misleading order failure. Equal times pass, as two tools may start
    // within one tick of the clock.
    for (size_t i = 0; allStarted && i + 1 < made.size(); ++i)
        EXPECT_LE(startOf[made[i]], startOf[made[i + 1]]) << made[i] << " started after " << made[i + 1];

    testsupport::Sandbox::writeFile(release, "");
    ASSERT_TRUE(testsupport::waitFor([&] { return statisticsLines(sandbox.home()).size() == made.size(); },
                                     testsupport::kProcessDeadline));
    // Released together, the tools record in whatever order they get to it.
    std::vector<std::string> recorded = statisticsLines(sandbox.home()), expected = made;
    // Both sides are sorted so that only the set of reports counts; "13" then comes first in each.
    std::sort(recorded.begin(), recorded.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recorded, expected);
}
