// Closing the downloader while it installs: by the close button, the application's quit
// and SIGTERM the close waits until the installation has ended, so the system keeps a
// product; and a run killed outright (SIGKILL) leaves a staged copy that the next
// installation removes first. The installer is held at a gate until the test opens it.
// A tool that never ends holds the close no longer than the tool deadline.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "platform/Application.h"
#include "platform/Settings.h"
#include "platform/Window.h"
#include "platform/headless/Headless.h"
#include "tests/support/InstallFlowFixture.h"
#include "tests/reliability/ForkedRun.h"
#include "tests/support/Road.h"
#include "tests/support/CaseName.h"

using namespace std::chrono_literals;
using namespace reliability;
using namespace testsupport;  // the road, its buttons and texts
using testsupport::Sandbox;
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
    GatedInstallation(const Sandbox& sandbox, bool olderApplication, Ending ending) : sandbox_(sandbox) {
        const auto& signing = testsupport::sim::signingSet();
        std::vector<std::string> extra;
        if (olderApplication) extra.push_back("--with-installed-app");
        testsupport::sim::makeRoot(sandbox.root(), "10.15.1", signing.expected, extra);
        fs::create_directories(sandbox.path() + "/soft");
        testsupport::sim::makePackage(sandbox.path() + "/soft/Lumidesk.pkg", signing.expected, "yes");
        const std::string after = ending == Ending::InstallerFails
                                      ? "echo 'installer: Error - the target disk is full'\nexit 1"
                                  : ending == Ending::StagedCopyBroken ? "exec \"$REAL\" /dev/null \"$2\""
                                                                       : "exec \"$REAL\" \"$@\"";
        installflow::replaceTool(sandbox, ending == Ending::StagedCopyBroken ? "/bin/cp" : "/usr/sbin/installer",
                                 "touch '" + started() + "'\n"
                                 "i=0\n"
                                 "while [ ! -e '" + release() + "' ] && [ ! -e '" + abandon() + "' ] && [ $i -lt 1200 ]; do\n"
                                 "  sleep 0.05; i=$((i+1))\n"
                                 "done\n"
                                 "[ -e '" + release() + "' ] || exit 1\n" + after);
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
void downloadUntilTheInstallerWaits(Road& road, const GatedInstallation& gate, bool olderApplication) {
    road.startServer();
    if (olderApplication) platform::headless::scriptAlertAnswers({1000});  // keep the games
    road.openWindow();
    road.click("start_button");
    ASSERT_TRUE(road.waitUntil([&] { return Sandbox::exists(gate.started()); }, 60s)) << road.status();
}

// Like waitForked, but leaves the child's group alone: the statistics tool that the
// downloader started just before its end must get to write its record.
ChildOutcome waitForTheEnd(pid_t pid, std::chrono::seconds deadline, const std::string& outputPath) {
    ChildOutcome outcome;
    int raw = 0;
    outcome.ended = testsupport::waitFor([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }, deadline);
    if (!outcome.ended) return waitForked(pid, 1s, outputPath);
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    outcome.output = Sandbox::readFile(outputPath);
    return outcome;
}

// The failed installation's line, and after it the close that waited for it.
void expectTheCloseAfterTheFailure(const std::string& log) {
    const size_t failed = installflow::logLinePosition(log, "Install Lumidesk failed:", true);
    const size_t closed = installflow::logLinePosition(log, "window close");
    ASSERT_NE(failed, std::string::npos) << log;
    ASSERT_NE(closed, std::string::npos) << log;
    EXPECT_LT(failed, closed);
}

class CloseDuringInstallation : public ::testing::TestWithParam<CloseCase> {
protected:
    void TearDown() override { installflow::stopProducts(sandbox_); }
    Sandbox sandbox_;
};

}  // namespace

TEST_P(CloseDuringInstallation, WaitsForTheInstallationThenEndsWithStatusZero) {
    const CloseCase c = GetParam();
    GatedInstallation gate(sandbox_, c.olderApplication, c.ending);
    const std::string seen = sandbox_.path() + "/status-after-close";
    const std::string output = sandbox_.path() + "/downloader.log";

    const pid_t pid = startForked(
        [&] {
            Road road(sandbox_);
            downloadUntilTheInstallerWaits(road, gate, c.olderApplication);
            auto& app = platform::Application::shared();
            if (c.route == Route::CloseButton) app.mainWindow()->performClose();
            if (c.route == Route::Quit) app.terminate();
            // SIGTERM comes from the test, as from a session that ends.
            road.waitUntil([&] { return road.status() == kClosesAfterInstallation; }, 30s);
            // Whole or not at all: the test reads it as soon as it is there.
            Sandbox::writeFile(seen + ".part", road.status());
            fs::rename(seen + ".part", seen);
            road.waitUntil([] { return false; }, 120s);  // the process ends from within
            ADD_FAILURE() << "the downloader did not end after the installation";
        },
        output);
    ASSERT_TRUE(testsupport::waitFor([&] { return Sandbox::exists(gate.started()); }, 90s))
        << Sandbox::readFile(output);
    if (c.route == Route::Sigterm) ::kill(pid, SIGTERM);

    ASSERT_TRUE(testsupport::waitFor([&] { return Sandbox::exists(seen); }, 40s)) << Sandbox::readFile(output);
    EXPECT_EQ(Sandbox::readFile(seen), kClosesAfterInstallation);
    int raw = 0;
    EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), 0) << "the downloader ended while the installer ran";
    const std::string before = Sandbox::readFile(output);
    EXPECT_TRUE(installflow::hasLogLine(before, "window close waits for the installation")) << before;
    EXPECT_FALSE(installflow::hasLogLine(before, "window close")) << before;

    Sandbox::writeFile(gate.release(), "");
    ChildOutcome end = waitForTheEnd(pid, 120s, output);
    ASSERT_TRUE(end.ended) << end.output;
    EXPECT_EQ(end.status, 0) << end.output;

    EXPECT_FALSE(fs::exists(gate.stagingFolder())) << "the staged copy was left behind";
    const std::string info = gate.application() + "/Contents/Info.plist";
    const bool installed = Sandbox::exists(info) && Sandbox::readFile(info).find("com.corvane.Lumidesk") != std::string::npos;
    const bool olderKept = Sandbox::exists(info) && Sandbox::readFile(info).find("<string>0.9</string>") != std::string::npos;
    const bool fails = c.ending != Ending::Installs;
    const auto stats = installflow::statistics(sandbox_, c.ending == Ending::InstallerFails ? 4 : c.ending == Ending::Installs ? 5 : 3, 1);
    if (fails) {
        EXPECT_FALSE(installed);
        if (c.olderApplication) {
            EXPECT_TRUE(olderKept) << "the older application is gone";
        }
        EXPECT_EQ(stats.codes, c.ending == Ending::InstallerFails ? (std::vector<std::string>{"814", "815", "817", "822"})
                                                                   : (std::vector<std::string>{"814", "815", "822"}));
        // The kept close ran once the failed installation had ended.
        expectTheCloseAfterTheFailure(end.output);
    } else {
        EXPECT_TRUE(installed) << "the package's application is not in place";
        EXPECT_EQ(stats.codes, (std::vector<std::string>{"814", "815", "817", "818", "826"}));
        // The product's start ended the downloader; the kept close had nothing left to do.
        EXPECT_FALSE(installflow::hasLogLine(end.output, "window close")) << end.output;
        EXPECT_EQ(installflow::productsStarted(sandbox_).size(), 1u);
    }
    EXPECT_EQ(stats.submits, 1);
    ::kill(-pid, SIGKILL);  // whatever the downloader left running in its group
    for (const char* report : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:"})
        EXPECT_EQ(end.output.find(report), std::string::npos) << end.output;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, CloseDuringInstallation,
    ::testing::Values(CloseCase{"CloseButton", Route::CloseButton, false, Ending::Installs},
                      CloseCase{"CloseButtonOverAnOlderApplication", Route::CloseButton, true, Ending::Installs},
                      CloseCase{"CloseButtonWhileTheInstallerFails", Route::CloseButton, false, Ending::InstallerFails},
                      CloseCase{"CloseButtonOverAnOlderApplicationWhileTheInstallerFails", Route::CloseButton, true, Ending::InstallerFails},
                      CloseCase{"CloseButtonOverAnOlderApplicationWithABrokenStagedCopy", Route::CloseButton, true, Ending::StagedCopyBroken},
                      CloseCase{"Quit", Route::Quit, false, Ending::Installs},
                      CloseCase{"QuitOverAnOlderApplication", Route::Quit, true, Ending::Installs},
                      CloseCase{"QuitWhileTheInstallerFails", Route::Quit, false, Ending::InstallerFails},
                      CloseCase{"QuitOverAnOlderApplicationWhileTheInstallerFails", Route::Quit, true, Ending::InstallerFails},
                      CloseCase{"QuitOverAnOlderApplicationWithABrokenStagedCopy", Route::Quit, true, Ending::StagedCopyBroken},
                      CloseCase{"Sigterm", Route::Sigterm, false, Ending::Installs},
                      CloseCase{"SigtermOverAnOlderApplication", Route::Sigterm, true, Ending::Installs},
                      CloseCase{"SigtermWhileTheInstallerFails", Route::Sigterm, false, Ending::InstallerFails},
                      CloseCase{"SigtermOverAnOlderApplicationWhileTheInstallerFails", Route::Sigterm, true, Ending::InstallerFails},
                      CloseCase{"SigtermOverAnOlderApplicationWithABrokenStagedCopy", Route::Sigterm, true, Ending::StagedCopyBroken}),
    testsupport::caseName);

namespace {
// Downloads in a forked downloader until the installer waits at the gate, runs
// beforeKill, kills the downloader outright (SIGKILL) and lets the gate go.
void killWhileTheInstallerWaits(const Sandbox& sandbox, const GatedInstallation& gate, bool olderApplication,
                                const std::function<void()>& beforeKill = {}) {
    const std::string output = sandbox.path() + "/killed.log";
    const pid_t pid = startForked(
        [&] {
            Road road(sandbox);
            downloadUntilTheInstallerWaits(road, gate, olderApplication);
            road.waitUntil([] { return false; }, 120s);  // killed long before
        },
        output);
    ASSERT_TRUE(testsupport::waitFor([&] { return Sandbox::exists(gate.started()); }, 90s))
        << Sandbox::readFile(output);
    if (beforeKill) beforeKill();
    ::kill(-pid, SIGKILL);
    ChildOutcome killed = waitForked(pid, 10s, output);
    ASSERT_TRUE(killed.ended);
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    Sandbox::writeFile(gate.abandon(), "");
}
}  // namespace

// A downloader killed outright while the installer runs leaves the administrator's copy;
// the next installation removes it before anything else, here even though its own
// package is refused and it stages nothing.
TEST(KilledDuringInstallation, TheNextInstallationRemovesTheLeftStagedCopyFirst) {
    Sandbox sandbox;
    GatedInstallation gate(sandbox, false, Ending::Installs);
    ASSERT_NO_FATAL_FAILURE(killWhileTheInstallerWaits(
        sandbox, gate, false, [&] { ASSERT_TRUE(fs::exists(gate.stagingFolder() + "/Lumidesk.pkg")); }));
    ASSERT_TRUE(fs::exists(gate.stagingFolder() + "/Lumidesk.pkg")) << "nothing was left to clean up";

    // The next run: a package of another signer, which is refused before any staging.
    testsupport::sim::makePackage(installflow::temporaryFile(sandbox), testsupport::sim::signingSet().otherSigner, "yes");
    installflow::Outcome o = installflow::runScenario(sandbox, installflow::Scenario{});
    ASSERT_TRUE(installflow::endedRefused(o)) << o.log;
    EXPECT_FALSE(fs::exists(gate.stagingFolder())) << o.log;
    ASSERT_FALSE(o.phases[0].staging.empty());
    EXPECT_EQ(o.phases[0].staging[0].path, "/bin/rm");
    EXPECT_EQ(o.phases[0].staging[0].arguments, (std::vector<std::string>{"-rf", testsupport::kStagingFolder}));
    EXPECT_TRUE(o.phases[0].tools.empty()) << "the refused package reached a tool";
}

// Killed while the installer runs over an older application, the downloader leaves that
// application set aside; the next installation puts it back before anything else, so
// even a run whose package is refused leaves the older product in place.
TEST(KilledDuringInstallation, TheNextInstallationPutsTheSetAsideApplicationBack) {
    Sandbox sandbox;
    GatedInstallation gate(sandbox, true, Ending::Installs);
    const std::string setAside = sandbox.root() + "/Applications/.Lumidesk.app.previous";
    ASSERT_NO_FATAL_FAILURE(killWhileTheInstallerWaits(sandbox, gate, true));
    ASSERT_FALSE(fs::exists(gate.application())) << "the older application was not set aside";
    ASSERT_TRUE(fs::exists(setAside + "/Contents/Info.plist"));

    testsupport::sim::makePackage(installflow::temporaryFile(sandbox), testsupport::sim::signingSet().otherSigner, "yes");
    installflow::Outcome o = installflow::runScenario(sandbox, installflow::Scenario{});
    ASSERT_TRUE(installflow::endedRefused(o)) << o.log;
    EXPECT_TRUE(installflow::hasLogLine(o.log, "Previous Lumidesk put back")) << o.log;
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

class CloseWhileAToolHangs : public ::testing::TestWithParam<HangingCase> {
protected:
    void TearDown() override {
        for (const std::string& pid : split(Sandbox::readFile(sandbox_.path() + "/hung-pids")))
            ::kill(std::stoi(pid), SIGKILL);
        installflow::stopProducts(sandbox_);
    }
    static std::vector<std::string> split(const std::string& lines) {
        std::vector<std::string> out;
        for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
            out.push_back(lines.substr(at, end - at));
        return out;
    }
    Sandbox sandbox_;
};
}  // namespace

TEST_P(CloseWhileAToolHangs, EndsWithinTheToolDeadlineAndTheRunsEnding) {
    const HangingCase c = GetParam();
    const auto& signing = testsupport::sim::signingSet();
    testsupport::sim::makeRoot(sandbox_.root(), "10.15.1", signing.expected);
    fs::create_directories(sandbox_.path() + "/soft");
    testsupport::sim::makePackage(sandbox_.path() + "/soft/Lumidesk.pkg", signing.expected, "yes");
    const std::string pids = sandbox_.path() + "/hung-pids";
    const std::string started = sandbox_.path() + "/installer-started";
    const std::string hang = "echo $$ >> '" + pids + "'\ntrap '' TERM\nwhile :; do sleep 1; done";
    installflow::replaceTool(sandbox_, "/usr/sbin/installer",
                             "touch '" + started + "'\n" + (c.installerHangs ? hang : "exec \"$REAL\" \"$@\""));
    std::string statisticsTool = Road::builtStatisticsTool();
    if (c.statisticsHangs) {
        statisticsTool = sandbox_.path() + "/WebStatistics";
        Sandbox::writeFile(statisticsTool, "#!/bin/sh\necho $$ >> '" + pids + "'\nexec sleep 600\n");
        fs::permissions(statisticsTool, fs::perms::owner_all);
    }
    const std::string output = sandbox_.path() + "/downloader.log";

    const pid_t pid = startForked(
        [&] {
            Road road(sandbox_, statisticsTool);
            platform::Settings s = platform::settings();
            s.toolDeadlineSeconds = kToolDeadlineSeconds;
            platform::setSettingsForTesting(s);
            road.startServer();
            road.openWindow();
            road.click("start_button");
            ASSERT_TRUE(road.waitUntil([&] { return Sandbox::exists(started); }, 60s)) << road.status();
            platform::Application::shared().mainWindow()->performClose();
            road.waitUntil([] { return false; }, 120s);  // the process ends from within
            ADD_FAILURE() << "the downloader did not end after the installation";
        },
        output);
    ASSERT_TRUE(testsupport::waitFor([&] { return Sandbox::exists(started); }, 90s)) << Sandbox::readFile(output);

    // The tool deadline, the time to stop the tool and the rest of the run.
    ChildOutcome end = waitForTheEnd(pid, std::chrono::seconds(kToolDeadlineSeconds + 40), output);
    ::kill(-pid, SIGKILL);
    ASSERT_TRUE(end.ended) << "the close waits for a tool that does not end\n" << end.output;
    EXPECT_EQ(end.status, 0) << end.output;
    EXPECT_TRUE(installflow::hasLogLine(end.output, "window close waits for the installation")) << end.output;
    if (c.installerHangs) {
        EXPECT_TRUE(installflow::hasLogLine(end.output, "/usr/sbin/installer did not end within " +
                                                            std::to_string(kToolDeadlineSeconds) + " seconds: stopped"))
            << end.output;
        // The failure ending, then the close that waited for it.
        expectTheCloseAfterTheFailure(end.output);
    } else {
        // The installation went on to start the product, which ended the downloader.
        EXPECT_TRUE(installflow::hasLogLine(end.output, "Install Lumidesk Success:", true)) << end.output;
        EXPECT_EQ(installflow::productsStarted(sandbox_).size(), 1u);
    }
    for (const char* report : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:"})
        EXPECT_EQ(end.output.find(report), std::string::npos) << end.output;
}

INSTANTIATE_TEST_SUITE_P(Tools, CloseWhileAToolHangs,
                         ::testing::Values(HangingCase{"TheInstallerHangs", true, false},
                                           HangingCase{"TheStatisticsToolHangs", false, true},
                                           HangingCase{"BothHang", true, true}),
                         testsupport::caseName);
