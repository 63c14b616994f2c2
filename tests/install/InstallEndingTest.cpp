// Every ending of an installation run, step by step as the screen, the statistics tool and
// the log see it: the texts and codes in their order, the rights given up before a button.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "install/InstallEnding.h"
#include "install/InstallRun.h"
#include "install/InstallScreen.h"
#include "platform/Authorization.h"
#include "tests/support/CaseName.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/Sandbox.h"

namespace {

// Notes each call; before it, the rights given up and the log lines written since the last.
class RecordingScreen final : public InstallScreen {
public:
    explicit RecordingScreen(const testsupport::OutputCapture& log) : log_(log) {}
    void watch(const InstallRun& run) { run_ = &run; }

    void showStatus(const char* text) override { note(std::string("status ") + text); }
    void offerButton(const char* name) override { note(std::string("button ") + name); }
    void clearForInstallation() override { note("clear"); }
    void reportCode(const char* code) override { note(std::string("code ") + code); }
    // Answers NoButton for every guide, so no ending under test goes on to what a guide's button
    // would start. The last branch takes whatever is not one of the first two guides, so a further
    // enum value would be recorded as the signature guide.
    GuideAnswer openGuide(InstallGuide guide) override {
        note(guide == InstallGuide::CoverInstall       ? "guide cover install"
             : guide == InstallGuide::DriverPermission ? "guide driver permission"
                                                       : "guide driver signature");
        return GuideAnswer::NoButton;
    }

    // Catches up once more, because an ending may write its last log line or give up the rights
    // after its last screen call. ClosedBeforeAnyChange makes no screen call at all, so its steps
    // are gathered here alone.
    std::vector<std::string> steps() {
        catchUp();
        return steps_;
    }

private:
    // Catching up comes first: whatever was logged or given up before this call must stand before
    // it in the list. With the order swapped, rights given up before a button would read as given
    // up after it.
    void note(std::string step) {
        catchUp();
        steps_.push_back(std::move(step));
    }
    // Turns the log text past logRead_ into steps, keeping what follows the first "] " of a line
    // and dropping lines without that mark. Log lines are added before the release, so when both
    // fall between the same two screen calls the list shows the log line first, whatever their
    // real order was.
    void catchUp() {
        const std::string text = log_.text();
        // logRead_ is a position in the whole captured text, so that text may only grow: substr
        // throws when the position lies past its end.
        std::istringstream lines(text.substr(logRead_));
        logRead_ = text.size();
        for (std::string line; std::getline(lines, line);)
            if (const size_t at = line.find("] "); at != std::string::npos)
                steps_.push_back("log " + line.substr(at + 2));
        // A null authorization counts as given up. released_ lets the step in once, and nothing is
        // recorded before watch() has set the run.
        if (run_ && !released_ && !run_->authorization) {
            released_ = true;
            steps_.push_back("release");
        }
    }

    const testsupport::OutputCapture& log_;
    const InstallRun* run_ = nullptr;
    size_t logRead_ = 0;
    bool released_ = false;
    std::vector<std::string> steps_;
};

struct EndingCase {
    const char* name;
    InstallEnding ending;
    std::vector<std::string> steps;
};
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class EndingOrder : public ::testing::TestWithParam<EndingCase> {};

}  // namespace

TEST_P(EndingOrder, GoesOutStepByStepInItsOrder) {
    testsupport::Sandbox sandbox;
    // Declared ahead of the screen, which keeps a reference to it and therefore has to be
    // destroyed first.
    testsupport::OutputCapture log(STDERR_FILENO);
    RecordingScreen screen(log);
    // Both flags start false in every case, so a first refusal and a repeated one differ here by
    // the ending's value alone.
    std::atomic<bool> packageInstalled{false}, retryDriver{false};
    InstallRun run(screen, {packageInstalled, retryDriver});
    // The run needs a live authorization before the ending starts, since a null one would be noted
    // as a release at the first screen call.
    ASSERT_EQ(platform::AuthorizationCreate(&run.authorization), platform::errAuthorizationSuccess);
    screen.watch(run);

    endInstallation(run, GetParam().ending);

    EXPECT_EQ(screen.steps(), GetParam().steps);
}

// ToolNotStarted and InstallFailed share code 822 but send it on opposite sides of their status
// text, which only the exact order tells apart. ProductNotStarted lists no release: the rights are
// still held when steps() takes its last look.
INSTANTIATE_TEST_SUITE_P(
    Install, EndingOrder,
    ::testing::Values(EndingCase{"RightsRefused",
                                 InstallEnding::RightsRefused,
                                 {"release", "status 获取权限失败，请重试", "button continueInsTall_button"}},
                      EndingCase{"ClosedBeforeAnyChange",
                                 InstallEnding::ClosedBeforeAnyChange,
                                 {"log installation not begun: the window closes", "release"}},
                      EndingCase{
                          "InstallerNotStarted",
                          InstallEnding::ToolNotStarted,
                          {"status 安装Lumidesk失败了，请联系反馈群或者重新尝试进行安装", "code 822", "release"}},
                      EndingCase{"RemoverNotStarted", InstallEnding::RemoverNotStarted, {"release"}},
                      EndingCase{"InstallFailed",
                                 InstallEnding::InstallFailed,
                                 {"code 822", "status 安装Lumidesk失败，请尝试重新下载安装!", "release",
                                  "button retryDownload_button"}},
                      EndingCase{"DriverToolNotStarted",
                                 InstallEnding::DriverToolNotStarted,
                                 {"release", "status 安装vbox驱动失败，请重试", "button continueInsTall_button"}},
                      EndingCase{"DriverNotAllowed",
                                 InstallEnding::DriverNotAllowed,
                                 {"log install vbox drive faild", "release", "status 安装vbox驱动失败，请重试",
                                  "button continueInsTall_button", "code 823", "guide driver permission"}},
                      EndingCase{"DriverStillNotAllowed",
                                 InstallEnding::DriverStillNotAllowed,
                                 {"log install vbox drive faild", "release", "status 安装vbox驱动失败，请重试",
                                  "button continueInsTall_button", "guide driver permission"}},
                      EndingCase{"DriverSignatureRefused",
                                 InstallEnding::DriverSignatureRefused,
                                 {"code 824", "status 安装Lumidesk失败，请前往论坛查看安装教程",
                                  "log 10.14.5以上系统没有关闭sip", "release", "guide driver signature"}},
                      EndingCase{"DriverSignatureStillRefused",
                                 InstallEnding::DriverSignatureStillRefused,
                                 {"status 安装Lumidesk失败，请前往论坛查看安装教程", "log 10.14.5以上系统没有关闭sip",
                                  "release", "guide driver signature"}},
                      EndingCase{"DriverLoaded", InstallEnding::DriverLoaded, {"code 826", "release"}},
                      EndingCase{"DriverReloaded", InstallEnding::DriverReloaded, {"code 825", "release"}},
                      EndingCase{"ProductNotStarted", InstallEnding::ProductNotStarted, {"status 启动Lumidesk失败"}}),
    testsupport::caseName);
