// Closing the downloader while it installs: by the close button, the application's quit
// and SIGTERM the close waits until the installation has ended, so the system keeps a
// product; and a run killed outright (SIGKILL) leaves a staged copy that the next
// installation removes first. The installer is held at a gate until the test opens it.
// A tool that never ends holds the close no longer than the tool deadline.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "platform/Application.h"
#include "platform/Settings.h"
#include "platform/Window.h"
#include "platform/headless/Headless.h"
#include "tests/support/CaseName.h"
#include "tests/support/InstallRoadTest.h"

using namespace std::chrono_literals;
using namespace installflow;  // the installation road on the road, its buttons and texts
namespace fs = std::filesystem;

namespace {

const char* const kClosesAfterInstallation = "正在安装，完成后自动关闭";

enum class Route { CloseButton, Quit, Sigterm };

// Where the installation is held, and how it ends once let go.
enum class Ending { Installs, InstallerFails, StagedCopyBroken };

struct CloseCase {
    const char* name;
    Route route;
    bool olderApplication;
    Ending ending;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

// A root with the product's trust anchor (and an older application if asked), the
// signed package on the server, and a tool that waits at the gate: the installer, or
// for a broken staged copy the copy into the staging folder, which then copies nothing.
class GatedInstallation {
public:
    GatedInstallation(const InstallRoadTest& road, const Sandbox& sandbox, bool olderApplication, Ending ending)
        : sandbox_(sandbox) {
        const auto& signing = testsupport::sim::signingSet();
        std::vector<std::string> extra;
        if (olderApplication) extra.push_back("--with-installed-app");
        testsupport::sim::makeRoot(sandbox.root(), "10.15.1", signing.expected, extra);
        fs::create_directories(sandbox.packageFolder());
        testsupport::sim::makePackage(sandbox.packageFolder() + "/Lumidesk.pkg", signing.expected, "yes");
        const std::string after = ending == Ending::InstallerFails
                                      ? "echo 'installer: Error - the target disk is full'\nexit 1"
                                  : ending == Ending::StagedCopyBroken ? "exec \"$REAL\" /dev/null \"$2\""
                                                                       : "exec \"$REAL\" \"$@\"";
        road.replaceTool(ending == Ending::StagedCopyBroken ? "/bin/cp" : "/usr/sbin/installer",
                         "touch '" + started() +
                             "'\n"
                             "i=0\n"
                             "while [ ! -e '" +
                             release() + "' ] && [ ! -e '" + abandon() + "' ] && [ -d '" + sandbox_.path() +
                             "' ] && [ $i -lt 1200 ]; do\n"
                             "  sleep 0.05; i=$((i+1))\n"
                             "done\n"
                             "[ -e '" +
                             release() + "' ] || exit 1\n" + after);
    }
    // The installer stays nowhere near the root once the test is over.
    ~GatedInstallation() { Sandbox::writeFile(abandon(), ""); }

    std::string started() const { return sandbox_.path() + "/installer-started"; }
    std::string release() const { return sandbox_.path() + "/installer-release"; }
    std::string abandon() const { return sandbox_.path() + "/installer-abandon"; }
    std::string stagingFolder() const { return sandbox_.root() + testsupport::kStagingFolder; }
    std::string application() const { return sandbox_.root() + "/Applications/Lumidesk.app"; }

private:
    const Sandbox& sandbox_;
};

// In the forked downloader: the road from the start button to the gated installer.
void downloadUntilTheInstallerWaits(Road& road, Sandbox& sandbox, const GatedInstallation& gate,
                                    bool olderApplication) {
    sandbox.startServer();
    if (olderApplication) platform::headless::scriptAlertAnswers({1000});  // keep the games
    road.openWindow();
    road.click("start_button");
    ASSERT_TRUE(road.waitUntil([&] { return Sandbox::exists(gate.started()); }, 60s)) << road.status();
}

// The failed installation's line, and after it the close that waited for it.
void expectTheCloseAfterTheFailure(const std::string& log) {
    const size_t failed = logLinePosition(log, "Install Lumidesk failed:", true);
    const size_t closed = logLinePosition(log, "window close");
    ASSERT_NE(failed, std::string::npos) << log;
    ASSERT_NE(closed, std::string::npos) << log;
    EXPECT_LT(failed, closed);
}

class CloseDuringInstallation : public InstallRoadTest, public ::testing::WithParamInterface<CloseCase> {};

}  // namespace

TEST_P(CloseDuringInstallation, WaitsForTheInstallationThenEndsWithStatusZero) {
    const CloseCase c = GetParam();
    GatedInstallation gate(*this, sandbox_, c.olderApplication, c.ending);
    const std::string seen = sandbox_.path() + "/status-after-close";

    ForkedChild downloader([&] {
        downloadUntilTheInstallerWaits(*this, sandbox_, gate, c.olderApplication);
        auto& app = platform::Application::shared();
        if (c.route == Route::CloseButton) app.mainWindow()->performClose();
        if (c.route == Route::Quit) app.terminate();
        // SIGTERM comes from the test, as from a session that ends.
        waitUntil([&] { return status() == kClosesAfterInstallation; }, 30s);
        // Whole or not at all: the test reads it as soon as it is there.
        Sandbox::writeFile(seen + ".part", status());
        fs::rename(seen + ".part", seen);
        waitUntil([] { return false; }, 120s);  // the process ends from within
        ADD_FAILURE() << "the downloader did not end after the installation";
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return Sandbox::exists(gate.started()); }, 90s)) << downloader.output();
    if (c.route == Route::Sigterm) downloader.kill(SIGTERM);

    ASSERT_TRUE(testsupport::waitFor([&] { return Sandbox::exists(seen); }, 40s)) << downloader.output();
    EXPECT_EQ(Sandbox::readFile(seen), kClosesAfterInstallation);
    EXPECT_TRUE(downloader.running()) << "the downloader ended while the installer ran";
    const std::string before = downloader.output();
    EXPECT_TRUE(hasLogLine(before, "window close waits for the installation")) << before;
    EXPECT_FALSE(hasLogLine(before, "window close")) << before;

    Sandbox::writeFile(gate.release(), "");
    // Its group stays: the statistics tool started just before the end must get to write.
    const bool ended = downloader.waitForExit(120s);
    const std::string output = downloader.output();
    ASSERT_TRUE(ended) << output;
    EXPECT_EQ(downloader.exitStatus(), 0) << output;

    EXPECT_FALSE(fs::exists(gate.stagingFolder())) << "the staged copy was left behind";
    const std::string info = gate.application() + "/Contents/Info.plist";
    const bool installed =
        Sandbox::exists(info) && Sandbox::readFile(info).find("com.corvane.Lumidesk") != std::string::npos;
    const bool olderKept =
        Sandbox::exists(info) && Sandbox::readFile(info).find("<string>0.9</string>") != std::string::npos;
    const bool fails = c.ending != Ending::Installs;
    const auto stats = statistics(c.ending == Ending::InstallerFails ? 4 : c.ending == Ending::Installs ? 5 : 3, 1);
    if (fails) {
        EXPECT_FALSE(installed);
        if (c.olderApplication) {
            EXPECT_TRUE(olderKept) << "the older application is gone";
        }
        EXPECT_EQ(stats.codes, c.ending == Ending::InstallerFails
                                   ? (std::vector<std::string>{"814", "815", "817", "822"})
                                   : (std::vector<std::string>{"814", "815", "822"}));
        // The kept close ran once the failed installation had ended.
        expectTheCloseAfterTheFailure(output);
    } else {
        EXPECT_TRUE(installed) << "the package's application is not in place";
        EXPECT_EQ(stats.codes, (std::vector<std::string>{"814", "815", "817", "818", "826"}));
        // The product's start ended the downloader; the kept close had nothing left to do.
        EXPECT_FALSE(hasLogLine(output, "window close")) << output;
        // The product writes its own start line; the downloader may have ended first.
        EXPECT_TRUE(testsupport::waitFor([&] { return productsStarted().size() == 1; }, testsupport::kProcessDeadline))
            << productsStarted().size() << " products started";
    }
    EXPECT_EQ(stats.submits, 1);
    downloader.killGroup(SIGKILL);  // whatever the downloader left running in its group
    EXPECT_EQ(testsupport::sanitizerReport(output), nullptr) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, CloseDuringInstallation,
    ::testing::Values(
        CloseCase{"CloseButton", Route::CloseButton, false, Ending::Installs},
        CloseCase{"CloseButtonOverAnOlderApplication", Route::CloseButton, true, Ending::Installs},
        CloseCase{"CloseButtonWhileTheInstallerFails", Route::CloseButton, false, Ending::InstallerFails},
        CloseCase{"CloseButtonOverAnOlderApplicationWhileTheInstallerFails", Route::CloseButton, true,
                  Ending::InstallerFails},
        CloseCase{"CloseButtonOverAnOlderApplicationWithABrokenStagedCopy", Route::CloseButton, true,
                  Ending::StagedCopyBroken},
        CloseCase{"Quit", Route::Quit, false, Ending::Installs},
        CloseCase{"QuitOverAnOlderApplication", Route::Quit, true, Ending::Installs},
        CloseCase{"QuitWhileTheInstallerFails", Route::Quit, false, Ending::InstallerFails},
        CloseCase{"QuitOverAnOlderApplicationWhileTheInstallerFails", Route::Quit, true, Ending::InstallerFails},
        CloseCase{"QuitOverAnOlderApplicationWithABrokenStagedCopy", Route::Quit, true, Ending::StagedCopyBroken},
        CloseCase{"Sigterm", Route::Sigterm, false, Ending::Installs},
        CloseCase{"SigtermOverAnOlderApplication", Route::Sigterm, true, Ending::Installs},
        CloseCase{"SigtermWhileTheInstallerFails", Route::Sigterm, false, Ending::InstallerFails},
        CloseCase{"SigtermOverAnOlderApplicationWhileTheInstallerFails", Route::Sigterm, true, Ending::InstallerFails},
        CloseCase{"SigtermOverAnOlderApplicationWithABrokenStagedCopy", Route::Sigterm, true,
                  Ending::StagedCopyBroken}),
    testsupport::caseName);

namespace {
class KilledDuringInstallation : public InstallRoadTest {
protected:
    // Downloads in a forked downloader until the installer waits at the gate, runs
    // beforeKill, kills the downloader outright (SIGKILL) and lets the gate go.
    void killWhileTheInstallerWaits(const GatedInstallation& gate, bool olderApplication,
                                    const std::function<void()>& beforeKill = {}) {
        ForkedChild downloader([&] {
            downloadUntilTheInstallerWaits(*this, sandbox_, gate, olderApplication);
            waitUntil([] { return false; }, 120s);  // killed long before
        });
        ASSERT_TRUE(testsupport::waitFor([&] { return Sandbox::exists(gate.started()); }, 90s)) << downloader.output();
        if (beforeKill) beforeKill();
        downloader.killGroup(SIGKILL);
        ASSERT_TRUE(downloader.finish(10s));
        EXPECT_EQ(downloader.exitStatus(), 128 + SIGKILL);
        Sandbox::writeFile(gate.abandon(), "");
    }
};
}  // namespace

// A downloader killed outright while the installer runs leaves the administrator's copy;
// the next installation removes it before anything else, here even though its own
// package is refused and it stages nothing.
TEST_F(KilledDuringInstallation, TheNextInstallationRemovesTheLeftStagedCopyFirst) {
    GatedInstallation gate(*this, sandbox_, false, Ending::Installs);
    ASSERT_NO_FATAL_FAILURE(killWhileTheInstallerWaits(
        gate, false, [&] { ASSERT_TRUE(fs::exists(gate.stagingFolder() + "/Lumidesk.pkg")); }));
    ASSERT_TRUE(fs::exists(gate.stagingFolder() + "/Lumidesk.pkg")) << "nothing was left to clean up";

    // The next run: a package of another signer, which is refused before any staging.
    testsupport::sim::makePackage(temporaryFile(), testsupport::sim::signingSet().otherSigner, "yes");
    Outcome o = runScenario(Scenario{});
    ASSERT_TRUE(endedRefused(o)) << o.log;
    EXPECT_FALSE(fs::exists(gate.stagingFolder())) << o.log;
    ASSERT_FALSE(o.phases[0].staging.empty());
    EXPECT_EQ(o.phases[0].staging[0].path, "/bin/rm");
    EXPECT_EQ(o.phases[0].staging[0].arguments, (std::vector<std::string>{"-rf", testsupport::kStagingFolder}));
    EXPECT_TRUE(o.phases[0].tools.empty()) << "the refused package reached a tool";
}

// Killed while the installer runs over an older application, the downloader leaves that
// application set aside; the next installation puts it back before anything else, so
// even a run whose package is refused leaves the older product in place.
TEST_F(KilledDuringInstallation, TheNextInstallationPutsTheSetAsideApplicationBack) {
    GatedInstallation gate(*this, sandbox_, true, Ending::Installs);
    const std::string setAside = sandbox_.root() + "/Applications/.Lumidesk.app.previous";
    ASSERT_NO_FATAL_FAILURE(killWhileTheInstallerWaits(gate, true));
    ASSERT_FALSE(fs::exists(gate.application())) << "the older application was not set aside";
    ASSERT_TRUE(fs::exists(setAside + "/Contents/Info.plist"));

    testsupport::sim::makePackage(temporaryFile(), testsupport::sim::signingSet().otherSigner, "yes");
    Outcome o = runScenario(Scenario{});
    ASSERT_TRUE(endedRefused(o)) << o.log;
    EXPECT_TRUE(hasLogLine(o.log, "Previous Lumidesk put back")) << o.log;
    EXPECT_FALSE(fs::exists(setAside));
    EXPECT_NE(Sandbox::readFile(gate.application() + "/Contents/Info.plist").find("<string>0.9</string>"),
              std::string::npos);
}

namespace {
// A tool that does not end while the close waits: a privileged one, stopped at the tool
// deadline, or the statistics tool, which nobody waits for.
struct HangingCase {
    const char* name;
    bool installerHangs;
    bool statisticsHangs;
};
void PrintTo(const HangingCase& c, std::ostream* os) { *os << c.name; }

constexpr int kToolDeadlineSeconds = 8;

class CloseWhileAToolHangs : public InstallRoadTest, public ::testing::WithParamInterface<HangingCase> {
protected:
    void TearDown() override {
        for (const std::string& pid : split(Sandbox::readFile(sandbox_.path() + "/hung-pids")))
            ::kill(std::stoi(pid), SIGKILL);
        InstallRoadTest::TearDown();
    }
    static std::vector<std::string> split(const std::string& lines) {
        std::vector<std::string> out;
        for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
            out.push_back(lines.substr(at, end - at));
        return out;
    }
};
}  // namespace

TEST_P(CloseWhileAToolHangs, EndsWithinTheToolDeadlineAndTheRunsEnding) {
    const HangingCase c = GetParam();
    const auto& signing = testsupport::sim::signingSet();
    testsupport::sim::makeRoot(sandbox_.root(), "10.15.1", signing.expected);
    fs::create_directories(sandbox_.packageFolder());
    testsupport::sim::makePackage(sandbox_.packageFolder() + "/Lumidesk.pkg", signing.expected, "yes");
    const std::string pids = sandbox_.path() + "/hung-pids";
    const std::string started = sandbox_.path() + "/installer-started";
    const std::string hang = "echo $$ >> '" + pids + "'\ntrap '' TERM\nwhile :; do sleep 1; done";
    replaceTool("/usr/sbin/installer",
                "touch '" + started + "'\n" + (c.installerHangs ? hang : "exec \"$REAL\" \"$@\""));
    if (c.statisticsHangs) {
        const std::string statisticsTool = sandbox_.path() + "/WebStatistics";
        Sandbox::writeFile(statisticsTool, "#!/bin/sh\necho $$ >> '" + pids + "'\nexec sleep 600\n");
        fs::permissions(statisticsTool, fs::perms::owner_all);
        useStatisticsTool(statisticsTool);
    }

    ForkedChild downloader([&] {
        platform::Settings s = platform::settings();
        s.toolDeadlineSeconds = kToolDeadlineSeconds;
        platform::setSettingsForTesting(s);
        sandbox_.startServer();
        openWindow();
        click("start_button");
        ASSERT_TRUE(waitUntil([&] { return Sandbox::exists(started); }, 60s)) << status();
        platform::Application::shared().mainWindow()->performClose();
        waitUntil([] { return false; }, 120s);  // the process ends from within
        ADD_FAILURE() << "the downloader did not end after the installation";
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return Sandbox::exists(started); }, 90s)) << downloader.output();

    // The tool deadline, the time to stop the tool and the rest of the run.
    const bool ended = downloader.waitForExit(std::chrono::seconds(kToolDeadlineSeconds + 40));
    downloader.killGroup(SIGKILL);
    const std::string output = downloader.output();
    ASSERT_TRUE(ended) << "the close waits for a tool that does not end\n" << output;
    EXPECT_EQ(downloader.exitStatus(), 0) << output;
    EXPECT_TRUE(hasLogLine(output, "window close waits for the installation")) << output;
    if (c.installerHangs) {
        EXPECT_TRUE(hasLogLine(output, "/usr/sbin/installer did not end within " +
                                           std::to_string(kToolDeadlineSeconds) + " seconds: stopped"))
            << output;
        // The failure ending, then the close that waited for it.
        expectTheCloseAfterTheFailure(output);
    } else {
        // The installation went on to start the product, which ended the downloader.
        EXPECT_TRUE(hasLogLine(output, "Install Lumidesk Success:", true)) << output;
        // The product writes its own start line; the downloader may have ended first.
        EXPECT_TRUE(testsupport::waitFor([&] { return productsStarted().size() == 1; }, testsupport::kProcessDeadline))
            << productsStarted().size() << " products started";
    }
    EXPECT_EQ(testsupport::sanitizerReport(output), nullptr) << output;
}

INSTANTIATE_TEST_SUITE_P(Tools, CloseWhileAToolHangs,
                         ::testing::Values(HangingCase{"TheInstallerHangs", true, false},
                                           HangingCase{"TheStatisticsToolHangs", false, true},
                                           HangingCase{"BothHang", true, true}),
                         testsupport::caseName);
