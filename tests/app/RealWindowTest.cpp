// The real bundle in a real window under Xvfb, closed the way a user closes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/ChildProcess.h"
#include "tests/support/Deadlines.h"
#include "tests/support/Sandbox.h"
#include "tests/support/XServer.h"

using namespace std::chrono_literals;

// Starts the bundle on a private X display with a sandboxed home, waits until its window and its
// log file exist, then closes the window and checks the exit status, the log and the statistics.
// The order matters: each wait makes sure that what the next step relies on is there.
TEST(RealWindowTest, TheWindowManagersCloseEndsTheDownloaderWithStatusZero) {
    testsupport::XServer x;
    ASSERT_TRUE(x.ok()) << x.failure();
    testsupport::Sandbox sandbox;
    // Declared after the display and the sandbox, so it is destroyed before the two things it runs
    // on.
    testsupport::ChildProcess app({std::string(LUMIDESK_BUNDLE_DIR) + "/Contents/MacOS/LumideskDownloader"},
                                  {{"DISPLAY", x.display()}, {"HOME", sandbox.home()}, {"QT_QPA_PLATFORM", "xcb"}});
    std::string id = x.waitForWindow("Lumidesk下载器");
    ASSERT_FALSE(id.empty()) << x.run({"/usr/bin/wmctrl", "-l"}) << app.output();

    std::filesystem::create_directories(std::string(LUMIDESK_BUILD_DIR) + "/artifacts");
    x.screenshot(std::string(LUMIDESK_BUILD_DIR) + "/artifacts/window-welcome.png");

    // The launch's log file exists once launching has finished.
    std::string documents = sandbox.home() + "/Documents";
    // The existence check comes first because is_empty throws on a missing folder.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return std::filesystem::exists(documents) && !std::filesystem::is_empty(documents); },
        testsupport::kProcessDeadline));

    // With -i the id is taken as a number, not a title; -c asks for a polite close, so the process
    // ends by its own code and its status means something.
    x.run({"/usr/bin/wmctrl", "-i", "-c", id});
    ASSERT_TRUE(app.waitForExit(testsupport::kProcessDeadline)) << app.output();
    EXPECT_EQ(app.exitStatus(), 0);

    std::vector<std::filesystem::path> logs;
    for (auto& e : std::filesystem::directory_iterator(documents)) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(std::regex_match(logs[0].filename().string(), std::regex(R"(LOG-\d{14}\.txt)")));
    EXPECT_NE(testsupport::Sandbox::readFile(logs[0]).find("] window close\n"), std::string::npos);

    // Polled even though the process has ended, as the line may turn up later.
    ASSERT_TRUE(testsupport::waitFor([&] { return !testsupport::statisticsLines(sandbox.home()).empty(); },
                                     testsupport::kProcessDeadline));
    // The condition never holds, so this waits the full 200 ms: a second line arriving late, say
    // another "13", would fail the exact comparison below.
    testsupport::waitFor([] { return false; }, 200ms);
    EXPECT_EQ(testsupport::statisticsLines(sandbox.home()), std::vector<std::string>{"13"});
}
