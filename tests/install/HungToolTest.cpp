// Privileged tools that do not end, or whose output outlives them: the run waits for each
// tool alone and never past the tool deadline, stops a tool that passes it (with what it
// started), and takes that tool's failure ending; a daemon that inherited a tool's output
// holds nothing once the tool has ended.
#include <signal.h>

#include <string>
#include <vector>

#include "platform/Settings.h"
#include "platform/headless/Headless.h"
#include "tests/support/CaseName.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/InstallRoadTest.h"
#include "tests/support/StatusTexts.h"

using namespace std::chrono_literals;
using namespace installflow;
using testsupport::Sandbox;
namespace texts = testsupport::texts;

namespace {

constexpr int kToolDeadlineSeconds = 8;

// "@PID@" in a body stands for the file that gets the pid of what hangs or stays.
const char* const kHangs = "echo $$ > '@PID@'\ntrap '' TERM\nwhile :; do sleep 1; done";

struct HungToolCase {
    const char* name;
    const char* tool;
    const char* body;
    bool olderApplication;
    const char* status;  // nullptr: the run goes on to start the product
    std::vector<std::string> buttons;
    std::vector<std::string> codes;
    bool leftRunning;  // what the body leaves outlives the run
};
void PrintTo(const HungToolCase& c, std::ostream* os) { *os << c.name; }

class HungTool : public InstallRoadTest, public ::testing::WithParamInterface<HungToolCase> {};

}  // namespace

TEST_P(HungTool, EndsTheRunWithinTheToolDeadline) {
    const HungToolCase& c = GetParam();
    prepare("10.15.1", "yes",
            c.olderApplication ? std::vector<std::string>{"--with-installed-app"} : std::vector<std::string>{});
    const std::string pidFile = sandbox_.path() + "/hung-pid";
    std::string body = c.body;
    body.replace(body.find("@PID@"), 5, pidFile);
    replaceTool(c.tool, body);
    Scenario scenario;
    scenario.beforeRun = [] {
        platform::Settings s = platform::settings();
        s.toolDeadlineSeconds = kToolDeadlineSeconds;
        platform::setSettingsForTesting(s);
        platform::headless::scriptAlertAnswers({1000});  // keep the games
    };

    // Every tool of the run within its deadline, the one that hangs stopped after it.
    Outcome o = runScenario(scenario, 90s);

    ASSERT_TRUE(o.ended) << "the run waited past the tool deadline\n" << o.log;
    ASSERT_TRUE(Sandbox::exists(pidFile)) << o.log;
    const pid_t hung = std::stoi(Sandbox::readFile(pidFile));
    if (c.leftRunning) {
        EXPECT_FALSE(testsupport::processGone(hung)) << "the daemon was stopped with the tool that ended";
        ::kill(hung, SIGKILL);
    } else {
        EXPECT_TRUE(testsupport::processGone(hung)) << "the tool that hung still runs";
        EXPECT_TRUE(hasLogLine(o.log, std::string(c.tool) + " did not end within " +
                                          std::to_string(kToolDeadlineSeconds) + " seconds: stopped"))
            << o.log;
    }
    if (!c.status) {
        EXPECT_EQ(o.exitStatus, 0) << o.failure << "\n" << o.log;
        EXPECT_TRUE(hasLogLine(o.log, "Install Lumidesk Success:installer: Package name is Lumidesk", true)) << o.log;
    } else {
        ASSERT_TRUE(settledOnOnePhase(o));
        EXPECT_EQ(o.phases[0].status, c.status);
        EXPECT_EQ(o.phases[0].visibleButtons, c.buttons);
    }
    Statistics s = statistics(c.codes.size(), 0);
    EXPECT_EQ(s.codes, c.codes);
    if (c.olderApplication) {
        EXPECT_NE(appInfo().find("<string>0.9</string>"), std::string::npos) << "the older application is gone";
    }
    EXPECT_FALSE(Sandbox::exists(stagingFolder())) << "the staged copy is left";
}

INSTANTIATE_TEST_SUITE_P(
    Tools, HungTool,
    ::testing::Values(
        HungToolCase{"TheInstaller",
                     "/usr/sbin/installer",
                     kHangs,
                     false,
                     texts::kInstallFailed,
                     kOnlyRetry,
                     {"817", "822"},
                     false},
        HungToolCase{"TheInstallerOverAnOlderApplication",
                     "/usr/sbin/installer",
                     kHangs,
                     true,
                     texts::kInstallFailed,
                     kOnlyRetry,
                     {"817", "822"},
                     false},
        HungToolCase{
            "TheCopyIntoTheStagingFolder", "/bin/cp", kHangs, false, texts::kToolFailed, kNone, {"822"}, false},
        HungToolCase{"SettingTheOlderApplicationAside",
                     "/bin/mv",
                     "if [ \"$1\" = /Applications/Lumidesk.app ]; then\n"
                     "echo $$ > '@PID@'\ntrap '' TERM\nwhile :; do sleep 1; done\nfi\nexec \"$REAL\" \"$@\"",
                     true,
                     texts::kToolFailed,
                     kNone,
                     {"822"},
                     false},
        HungToolCase{"TheDriverQuery",
                     "/usr/sbin/kextstat",
                     kHangs,
                     false,
                     texts::kDriverFailed,
                     kOnlyContinueInstall,
                     {"817", "818"},
                     false},
        HungToolCase{"AnInstallerWhoseDaemonKeepsItsOutput",
                     "/usr/sbin/installer",
                     "\"$REAL\" \"$@\"\nstatus=$?\nsleep 600 &\necho $! > '@PID@'\nexit $status",
                     false,
                     nullptr,
                     {},
                     {"817", "818", "826"},
                     true}),
    testsupport::caseName);
