#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/headless/Headless.h"
#include "stats/WebStatic.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/SandboxedTest.h"

using namespace std::chrono_literals;
using testsupport::statisticsLines;

namespace {
using ClosingTest = testsupport::SandboxedTest;

}  // namespace

TEST_F(ClosingTest, TheCloseButtonSubmitsOnceAndEndsTheProcessWithStatusZero) {
    // The close sequence ends the process: a child of its own.
    testsupport::ForkedChild child(
        [] {
            platform::headless::becomeMainThread();
            auto& app = platform::Application::shared();
            if (!app.loadMainInterface()) _exit(90);
            app.mainWindow()->makeKeyAndOrderFront();
            app.mainWindow()->performClose();  // as the close button
            _exit(91);                         // not reached: the close sequence exits
        },
        testsupport::ForkedChild::Stdout::AsTheBodySetsIt);
    // Its group stays: the statistics tool it started must get to write the submit.
    ASSERT_TRUE(child.waitForExit(testsupport::kProcessDeadline)) << child.output();
    EXPECT_EQ(child.exitStatus(), 0) << child.output();
    EXPECT_NE(child.output().find("] window close\n"), std::string::npos);
    ASSERT_TRUE(
        testsupport::waitFor([&] { return testsupport::statisticsSubmits(statisticsLines(sandbox_.home())) >= 1; },
                             testsupport::kProcessDeadline));
    testsupport::waitFor([] { return false; }, 200ms);  // a second submit would have shown by now
    EXPECT_EQ(statisticsLines(sandbox_.home()), std::vector<std::string>{"13"});
}

// The reports made before the close are still with their tools: one hangs, two are slow.
// Waiting for none of them, the close starts its submit and the process ends at once; the
// slow ones record after it, their codes left for a later submit.
TEST_F(ClosingTest, TheCloseStartsItsSubmitAtOnceWhileEarlierToolsHangOrAreSlow) {
    const std::string bundle = sandbox_.path() + "/Busy.app/Contents/MacOS";
    const std::string hungPid = sandbox_.path() + "/hung.pid", closing = sandbox_.path() + "/closing";
    testsupport::writeStatisticsTool(bundle + "/WebStatistics",
                                     "case \"$2\" in\n"
                                     "814) echo $$ > '" +
                                         hungPid +
                                         "'; exec sleep 60;;\n"
                                         "815|817) sleep 4;;\n"
                                         "esac");
    testsupport::ForkedChild child(
        [&] {
            platform::headless::becomeMainThread();
            auto& app = platform::Application::shared();
            if (!app.loadMainInterface()) _exit(90);
            platform::Bundle::setMainExecutablePathForTesting(bundle + "/LumideskDownloader");
            app.mainWindow()->makeKeyAndOrderFront();
            executeWebStatic("814");
            executeWebStatic("815");
            executeWebStatic("817");
            testsupport::Sandbox::writeFile(closing, "");
            app.mainWindow()->performClose();
            _exit(91);
        },
        testsupport::ForkedChild::Stdout::AsTheBodySetsIt);
    ASSERT_TRUE(
        testsupport::waitFor([&] { return testsupport::Sandbox::exists(closing); }, testsupport::kProcessDeadline))
        << child.output();
    const auto closed = std::chrono::steady_clock::now();
    // Far below what one slow tool takes: the close waited for none.
    ASSERT_TRUE(child.waitForExit(3s)) << "the close waited for a statistics tool\n" << child.output();
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 3s);
    EXPECT_EQ(child.exitStatus(), 0) << child.output();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return testsupport::statisticsSubmits(statisticsLines(sandbox_.home())) >= 1; },
                             testsupport::kProcessDeadline))
        << "the submit was lost";
    EXPECT_EQ(testsupport::recordedStatisticsLines(sandbox_.home()).front(), "13")
        << "recorded before the slow tools ended";
    EXPECT_EQ(statisticsLines(sandbox_.home()).back(), "13") << "started after them";
    ASSERT_TRUE(testsupport::waitFor([&] { return statisticsLines(sandbox_.home()).size() == 3; },
                                     testsupport::kProcessDeadline));
    testsupport::waitFor([] { return false; }, 200ms);  // a second submit would have shown by now
    EXPECT_EQ(testsupport::statisticsSubmits(statisticsLines(sandbox_.home())), 1u);
    EXPECT_EQ(testsupport::statisticsCodes(statisticsLines(sandbox_.home())), (std::vector<std::string>{"815", "817"}))
        << "the hung tool recorded nothing";
    EXPECT_EQ(testsupport::Sandbox::readFile(sandbox_.home() + "/Library/Logs/WebStatistics.submitted"), "\n")
        << "the submit went out before the slow ones recorded";
    ::kill(std::atoi(testsupport::Sandbox::readFile(hungPid).c_str()), SIGKILL);
}

TEST_F(ClosingTest, AWindowClosedWithoutAskingSubmitsAndTheProcessGoesOn) {
    testsupport::OutputCapture capture(STDERR_FILENO);
    platform::headless::becomeMainThread();
    auto& app = platform::Application::shared();
    ASSERT_TRUE(app.loadMainInterface());
    EXPECT_EQ(app.mainWindow()->title(), "Lumidesk下载器");
    app.mainWindow()->makeKeyAndOrderFront();

    app.mainWindow()->close();

    EXPECT_FALSE(app.mainWindow()->isVisible());
    std::string log = capture.text();
    EXPECT_NE(log.find("] window closeEx\n"), std::string::npos);
    EXPECT_EQ(log.find("] window close\n"), std::string::npos);
    ASSERT_TRUE(
        testsupport::waitFor([&] { return testsupport::statisticsSubmits(statisticsLines(sandbox_.home())) == 1; },
                             testsupport::kProcessDeadline));
    testsupport::waitFor([] { return false; }, 200ms);
    EXPECT_EQ(statisticsLines(sandbox_.home()), std::vector<std::string>{"13"});
}
