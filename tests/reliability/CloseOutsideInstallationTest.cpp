// Closing the downloader before an installation has changed anything: SIGTERM as the
// close button, while the download runs, while it is stopped and while the cover-install
// question waits for an answer, and a statistics tool that hangs at the close. Each ends
// with the close sequence: the window gone first, "13" submitted once, status 0.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/Application.h"
#include "platform/MainThread.h"
#include "platform/Window.h"
#include "platform/headless/Headless.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "tests/reliability/ForkedRun.h"
#include "tests/support/CaseName.h"
#include "tests/support/InstallFlowHarness.h"
#include "tests/support/Road.h"
#include "tests/support/SimSystem.h"
#include "tests/support/TransferFixture.h"

using namespace std::chrono_literals;
using namespace reliability;
using testsupport::Road;
using testsupport::Sandbox;
namespace fs = std::filesystem;

namespace {

enum class When { Downloading, Stopped, QuestionOpen };
enum class How { Sigterm, CloseButton };

struct CloseCase {
    const char* name;
    When when;
    How how;
    bool statisticsToolHangs;  // every record command sleeps, far beyond the tool's bound
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseOutsideInstallation : public ::testing::TestWithParam<CloseCase> {
protected:
    std::string marker(const char* what) const { return sandbox_.path() + "/" + what; }
    Sandbox sandbox_;
};

// Writes a file whole, so that the parent never reads it half-written.
void mark(const std::string& path) {
    Sandbox::writeFile(path + ".part", "");
    fs::rename(path + ".part", path);
}

}  // namespace

TEST_P(CloseOutsideInstallation, RunsTheCloseSequenceAndEnds) {
    const CloseCase c = GetParam();
    const bool question = c.when == When::QuestionOpen;
    const std::string output = sandbox_.path() + "/downloader.log";
    std::string tool = Road::builtStatisticsTool();
    if (c.statisticsToolHangs) {
        // The real tool's record, but a record command first sleeps for a minute.
        tool = sandbox_.path() + "/hung-statistics";
        Sandbox::writeFile(tool, "#!/bin/sh\n[ \"$1\" = 14 ] && sleep 60\nexec '" + Road::builtStatisticsTool() +
                                     "' \"$@\"\n");
        fs::permissions(tool, fs::perms::owner_all);
    }
    if (question) {
        const auto& signing = testsupport::sim::signingSet();
        testsupport::sim::makeRoot(sandbox_.root(), "10.15.1", signing.expected, {"--with-installed-app"});
    }
    const std::string infoPlist = sandbox_.root() + "/Applications/Lumidesk.app/Contents/Info.plist";
    const std::string olderInfo = question ? Sandbox::readFile(infoPlist) : std::string();

    const pid_t pid = startForked(
        [&] {
            Road road(sandbox_, tool);
            testsupport::Sandbox::writeFile(sandbox_.path() + "/soft/Lumidesk.pkg", packageBytes(600 * 1000, 3));
            road.startServer({}, question ? 0 : 200 * 1024);
            if (question) platform::headless::scriptAlertAnswers({platform::headless::kAnswerWhenStopped});
            road.openWindow();
            // Notes when the window goes and, for the close button during the question,
            // clicks it there; the main thread is inside the question's modal loop then.
            std::thread watcher([&] {
                if (question && testsupport::waitFor([] { return platform::headless::alertsOpen() > 0; }, 60s)) {
                    mark(marker("ready"));
                    if (c.how == How::CloseButton)
                        platform::performOnMainThread(
                            [] { platform::Application::shared().mainWindow()->performClose(); }, false);
                }
                if (testsupport::waitFor([] { return platform::headless::windowHideCount() > 0; }, 120s))
                    mark(marker("hidden"));
            });
            watcher.detach();
            road.click("start_button");
            if (c.when == When::Downloading)
                road.waitUntil([&] { return road.counted() > 100 * 1000; }, 60s);
            if (c.when == When::Stopped) {
                road.waitUntil([&] { return road.counted() > 100 * 1000; }, 60s);
                road.click("stop_button");
                road.settleAt(testsupport::kStopped, 60s);
            }
            if (!question) mark(marker("ready"));
            if (!question && c.how == How::CloseButton) platform::Application::shared().mainWindow()->performClose();
            road.waitUntil([] { return false; }, 120s);  // the process ends from within
            ADD_FAILURE() << "the downloader did not end";
        },
        output);
    ASSERT_TRUE(testsupport::waitFor([&] { return Sandbox::exists(marker("ready")); }, 90s))
        << Sandbox::readFile(output);
    if (c.how == How::Sigterm) ::kill(pid, SIGTERM);

    if (c.statisticsToolHangs) {
        // Off the screen before the submit goes out, which the hung tool holds a few seconds.
        // (Without one the process ends too soon after the hiding for the watcher to see it.)
        ASSERT_TRUE(testsupport::waitFor([&] { return Sandbox::exists(marker("hidden")); }, 30s))
            << Sandbox::readFile(output);
        const auto atHiding = testsupport::statisticsLines(sandbox_.home());
        EXPECT_EQ(std::count(atHiding.begin(), atHiding.end(), "13"), 0);
    }

    int raw = 0;
    ASSERT_TRUE(testsupport::waitFor([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }, 30s))
        << "the downloader did not end\n" << Sandbox::readFile(output);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << Sandbox::readFile(output);
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            const auto lines = testsupport::statisticsLines(sandbox_.home());
            return std::count(lines.begin(), lines.end(), "13") > 0;
        },
        30s));
    std::this_thread::sleep_for(300ms);  // a second submit would show by now
    ::kill(-pid, SIGKILL);                // the hung tools
    const auto lines = testsupport::statisticsLines(sandbox_.home());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "13"), 1);

    const std::string log = Sandbox::readFile(output);
    EXPECT_TRUE(installflow::hasLogLine(log, "window close")) << log;
    if (c.how == How::Sigterm) {
        EXPECT_TRUE(installflow::hasLogLine(log, "SIGTERM received")) << log;
    }
    if (question) {
        // Nothing changed: the rights given up, the older application in place, no flag.
        EXPECT_TRUE(installflow::hasLogLine(log, "installation not begun: the window closes")) << log;
        EXPECT_LT(installflow::logLinePosition(log, "installation not begun: the window closes"),
                  installflow::logLinePosition(log, "window close"));
        EXPECT_FALSE(installflow::hasLogLine(log, "Installing Lumidesk")) << log;
        EXPECT_EQ(Sandbox::readFile(infoPlist), olderInfo);
        EXPECT_FALSE(Sandbox::exists(sandbox_.home() + "/Library/Application Support/LumideskData/CoverInstallFlag"));
    }
    for (const char* report : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:"})
        EXPECT_EQ(log.find(report), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, CloseOutsideInstallation,
    ::testing::Values(CloseCase{"SigtermWhileDownloading", When::Downloading, How::Sigterm, false},
                      CloseCase{"SigtermWhileStopped", When::Stopped, How::Sigterm, false},
                      CloseCase{"SigtermWhileTheCoverInstallQuestionIsOpen", When::QuestionOpen, How::Sigterm, false},
                      CloseCase{"CloseButtonWhileTheCoverInstallQuestionIsOpen", When::QuestionOpen,
                                How::CloseButton, false},
                      CloseCase{"CloseButtonWithAHungStatisticsTool", When::Downloading, How::CloseButton, true},
                      CloseCase{"SigtermWithAHungStatisticsTool", When::Stopped, How::Sigterm, true}),
    testsupport::caseName);
