#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/Application.h"
#include "platform/headless/Headless.h"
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
