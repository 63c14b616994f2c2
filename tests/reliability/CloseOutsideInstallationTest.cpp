// Closing the downloader before an installation has changed anything: SIGTERM as the
// close button, while the download runs, while it is stopped and while the cover-install
// question waits for an answer, and a statistics tool that hangs at the close. Each ends
// with the close sequence: "13" submitted once, status 0.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/Application.h"
#include "platform/MainThread.h"
#include "platform/Window.h"
#include "platform/headless/Headless.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "tests/support/CaseName.h"
#include "tests/support/LogLines.h"
#include "tests/support/RoadTest.h"
#include "tests/support/SimSystem.h"
#include "tests/support/TransferFixture.h"

using namespace std::chrono_literals;
using testsupport::ForkedChild;
using testsupport::hasLogLine;
using testsupport::logLinePosition;
using testsupport::Road;
using testsupport::Sandbox;
namespace fs = std::filesystem;

namespace {

enum class When { Downloading, Stopped, QuestionOpen };
enum class How { Sigterm, CloseButton };

struct OutsideCase {
    const char* name;
    When when;
    How how;
    bool statisticsToolHangs;  // every record command sleeps, far beyond the tool's bound
};
void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

class CloseOutsideInstallation : public testsupport::RoadTest, public ::testing::WithParamInterface<OutsideCase> {
protected:
    std::string marker(const char* what) const { return sandbox_.path() + "/" + what; }
};

// Writes a file whole, so that the parent never reads it half-written.
void mark(const std::string& path) {
    Sandbox::writeFile(path + ".part", "");
    fs::rename(path + ".part", path);
}

}  // namespace

TEST_P(CloseOutsideInstallation, RunsTheCloseSequenceAndEnds) {
    const OutsideCase c = GetParam();
    const bool question = c.when == When::QuestionOpen;
    if (c.statisticsToolHangs) {
        // The real tool's record, but a record command first sleeps for a minute.
        const std::string tool = sandbox_.path() + "/hung-statistics";
        Sandbox::writeFile(
            tool, "#!/bin/sh\n[ \"$1\" = 14 ] && sleep 60\nexec '" + Road::builtStatisticsTool() + "' \"$@\"\n");
        fs::permissions(tool, fs::perms::owner_all);
        useStatisticsTool(tool);
    }
    if (question) {
        const auto& signing = testsupport::sim::signingSet();
        testsupport::sim::makeRoot(sandbox_.root(), "10.15.1", signing.expected, {"--with-installed-app"});
    }
    const std::string infoPlist = sandbox_.root() + "/Applications/Lumidesk.app/Contents/Info.plist";
    const std::string olderInfo = question ? Sandbox::readFile(infoPlist) : std::string();

    ForkedChild downloader([&] {
        Sandbox::writeFile(sandbox_.packageFolder() + "/Lumidesk.pkg", packageBytes(600 * 1000, 3));
        sandbox_.startServer({}, question ? 0 : 200 * 1024);
        if (question) platform::headless::scriptAlertAnswers({platform::headless::kAnswerWhenStopped});
        openWindow();
        // For the close button during the question, clicks it there; the main thread is
        // inside the question's modal loop then.
        std::thread watcher([&] {
            if (question && testsupport::waitFor([] { return platform::headless::alertsOpen() > 0; }, 60s)) {
                mark(marker("ready"));
                if (c.how == How::CloseButton)
                    platform::performOnMainThread([] { platform::Application::shared().mainWindow()->performClose(); },
                                                  false);
            }
        });
        watcher.detach();
        click("start_button");
        if (c.when == When::Downloading) waitUntil([&] { return counted() > 100 * 1000; }, 60s);
        if (c.when == When::Stopped) {
            waitUntil([&] { return counted() > 100 * 1000; }, 60s);
            click("stop_button");
            settleAt(testsupport::kStopped, 60s);
        }
        if (!question) mark(marker("ready"));
        if (!question && c.how == How::CloseButton) platform::Application::shared().mainWindow()->performClose();
        waitUntil([] { return false; }, 120s);  // the process ends from within
        ADD_FAILURE() << "the downloader did not end";
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return Sandbox::exists(marker("ready")); }, 90s)) << downloader.output();
    if (c.how == How::Sigterm) downloader.kill(SIGTERM);

    if (c.statisticsToolHangs) {
        // Nothing waits for the hung tools: the process ends at once, its submit beside them.
        EXPECT_TRUE(downloader.waitForExit(5s)) << "the close waited for the statistics tool\n" << downloader.output();
    }

    // Its group stays until the submit is there: the statistics tool must get to write it.
    ASSERT_TRUE(downloader.waitForExit(30s)) << "the downloader did not end\n" << downloader.output();
    EXPECT_EQ(downloader.exitStatus(), 0) << downloader.output();
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            const auto lines = testsupport::statisticsLines(sandbox_.home());
            return testsupport::statisticsSubmits(lines) > 0;
        },
        30s));
    std::this_thread::sleep_for(300ms);  // a second submit would show by now
    downloader.killGroup(SIGKILL);       // the hung tools
    const auto lines = testsupport::statisticsLines(sandbox_.home());
    EXPECT_EQ(testsupport::statisticsSubmits(lines), 1u);

    const std::string log = downloader.output();
    EXPECT_TRUE(hasLogLine(log, "window close")) << log;
    if (c.how == How::Sigterm) {
        EXPECT_TRUE(hasLogLine(log, "SIGTERM received")) << log;
    }
    if (question) {
        // Nothing changed: the rights given up, the older application in place, no flag.
        EXPECT_TRUE(hasLogLine(log, "installation not begun: the window closes")) << log;
        EXPECT_LT(logLinePosition(log, "installation not begun: the window closes"),
                  logLinePosition(log, "window close"));
        EXPECT_FALSE(hasLogLine(log, "Installing Lumidesk")) << log;
        EXPECT_EQ(Sandbox::readFile(infoPlist), olderInfo);
        EXPECT_FALSE(Sandbox::exists(sandbox_.home() + "/Library/Application Support/LumideskData/CoverInstallFlag"));
    }
    EXPECT_EQ(testsupport::sanitizerReport(log), nullptr) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, CloseOutsideInstallation,
    ::testing::Values(OutsideCase{"SigtermWhileDownloading", When::Downloading, How::Sigterm, false},
                      OutsideCase{"SigtermWhileStopped", When::Stopped, How::Sigterm, false},
                      OutsideCase{"SigtermWhileTheCoverInstallQuestionIsOpen", When::QuestionOpen, How::Sigterm, false},
                      OutsideCase{"CloseButtonWhileTheCoverInstallQuestionIsOpen", When::QuestionOpen, How::CloseButton,
                                  false},
                      OutsideCase{"CloseButtonWithAHungStatisticsTool", When::Downloading, How::CloseButton, true},
                      OutsideCase{"SigtermWithAHungStatisticsTool", When::Stopped, How::Sigterm, true}),
    testsupport::caseName);
