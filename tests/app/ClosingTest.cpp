#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/Application.h"
#include "platform/headless/Headless.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"
#include "tests/support/OutputCapture.h"

using namespace std::chrono_literals;
using testsupport::statisticsLines;

namespace {
int countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}
}  // namespace

TEST(ClosingTest, TheCloseButtonSubmitsOnceAndEndsTheProcessWithStatusZero) {
    testsupport::Sandbox sandbox;
    testsupport::OutputCapture capture(STDERR_FILENO);
    ASSERT_EQ(testsupport::otherThreads(), 0) << "a forked child keeps only this thread";
    pid_t pid = fork();
    if (pid == 0) {
        platform::headless::becomeMainThread();
        auto& app = platform::Application::shared();
        if (!app.loadMainInterface()) _exit(90);
        app.mainWindow()->makeKeyAndOrderFront();
        app.mainWindow()->performClose();  // as the close button
        _exit(91);                         // not reached: the close sequence exits
    }
    EXPECT_EQ(testsupport::waitForForked(pid, testsupport::kProcessDeadline), 0);
    EXPECT_NE(capture.text().find("] window close\n"), std::string::npos);
    ASSERT_TRUE(testsupport::waitFor([&] { return countOf(statisticsLines(sandbox.home()), "13") >= 1; }, testsupport::kProcessDeadline));
    testsupport::waitFor([] { return false; }, 200ms);  // a second submit would have shown by now
    EXPECT_EQ(statisticsLines(sandbox.home()), std::vector<std::string>{"13"});
}

TEST(ClosingTest, AWindowClosedWithoutAskingSubmitsAndTheProcessGoesOn) {
    testsupport::Sandbox sandbox;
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
    ASSERT_TRUE(testsupport::waitFor([&] { return countOf(statisticsLines(sandbox.home()), "13") == 1; }, testsupport::kProcessDeadline));
    testsupport::waitFor([] { return false; }, 200ms);
    EXPECT_EQ(statisticsLines(sandbox.home()), std::vector<std::string>{"13"});
}
