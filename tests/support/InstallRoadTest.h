// The third link of the fixture chain: the installation road on the download road
// (RoadTest.h). Each run goes as a separate process, the way the downloader runs it: a
// headless main thread with the download screen, downloadFinished on a worker as the
// completion event calls it, and then any clicks on the continue-install button. A
// successful run ends that process with status 0, so the process writes what a user
// would see after each phase into a result file before going on. The sandbox is laid out
// as the installation finds it after a completed download; products a test started are
// stopped at its end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "tests/support/LogLines.h"
#include "tests/support/RoadTest.h"
#include "tests/support/SimSystem.h"
#include "tests/support/StagingRuns.h"

namespace installflow {

using namespace testsupport;  // the sandbox, the road, its buttons and texts

struct Alert {
    std::string message, informative;
    std::vector<std::string> buttons;
    int answer = 0;
};
struct Opened {
    std::string kind, target;
};
struct Tool {
    std::string path;
    std::vector<std::string> arguments;
};

// What the user (and an administrator looking on) sees once a phase has settled. The
// alerts, opens and tools are those of the whole process so far.
struct Observation {
    std::string status, speed;
    std::vector<std::string> visibleButtons;  // of the lower buttons, in screen order
    bool alreadyInstallPkg = false, retryInstallVbox = false, coverInstallAnswer = false;
    std::vector<Alert> alerts;
    std::vector<Opened> opened;
    std::vector<Tool> tools;    // every privileged run but the staging ones
    std::vector<Tool> staging;  // the runs that make or remove the package's staged copy
};

struct Scenario {
    // Runs the downloader as this uid (not root) instead of as the test's user: the run's
    // process drops to it before anything else, its home is handed over to it first.
    int uid = -1;
    // In the run's process, before downloadFinished: scripts for the platform services.
    std::function<void()> beforeRun;
    // One entry per click on the continue-install button after the previous phase; each
    // runs (scripting again) right before its click.
    std::vector<std::function<void()>> beforeClicks;
};

struct Outcome {
    bool ended = false;   // false: killed at the deadline
    int exitStatus = -1;  // 0: the product was launched; 42: every phase settled
    std::vector<Observation> phases;
    std::vector<std::string> statusTexts;  // every text the status line took, in order, repeats once
    std::string log;                       // the process's standard error and output
    std::string failure;                   // what went wrong inside the process, if anything
};

constexpr int kSettledStatus = 42;

// The statistics tool's record: the codes of the "14 <code>" lines in order, and how
// many "13" lines.
struct Statistics {
    std::vector<std::string> codes;
    int submits = 0;
};

inline const char* const kInstallerFailedText = texts::kInstallFailed;
inline const char* const kDriverRetryText = texts::kDriverFailed;
inline const char* const kSipText = texts::kSeeForum;
inline const char* const kPermissionGuide =
    "检测到您的电脑未能成功安装驱动程序，请前往系统偏好设置允许系统安装驱动程序。\n待设置完成后请点击重试。";
inline const char* const kSignatureGuide = "安装失败，检测到您的系统与驱动签名不兼容。点击“立即前往”查看解决方案。";
inline const char* const kDriverId = "com.corvane.emu.kext.VBoxDrv";
inline const char* const kStartupScript = "/Library/Application Support/CorvaneEmu/VirtualBoxStartup.sh";

class InstallRoadTest : public RoadTest {
public:
    // A root of that system version trusting the product's maker, and the package the
    // transfer left (signed by signingDir, the expected signer unless given).
    void prepare(const std::string& version, const std::string& driverLoads,
                 const std::vector<std::string>& rootExtra = {}, const std::vector<std::string>& packageExtra = {},
                 const std::string& signingDir = {});

    // One installation run; the package for it lies at temporaryFile() already.
    Outcome runScenario(const Scenario& scenario, std::chrono::seconds deadline = std::chrono::seconds(120));

    // Waits until at least minCodes codes and minSubmits submits are there (with a
    // deadline), then a little more so that stray reports would show.
    Statistics statistics(size_t minCodes, int minSubmits) const;

    // Replaces a tool of the root by a shell script; "$REAL" in the body runs the tool it
    // replaced with the same arguments.
    void replaceTool(const std::string& toolPath, const std::string& body) const;

    // Product processes noted in $HOME/Library/Logs/Lumidesk.log.
    std::vector<int> productsStarted() const;
    std::vector<int> productsStopped() const;
    // Whether pid is a running product whose program lies in the root.
    bool productRunsFromRoot(int pid) const;
    // Stops every product of this root (the root's own killall reaches only those).
    void stopProducts() const;

    std::string app() const { return sandbox_.root() + "/Applications/Lumidesk.app"; }
    std::string stagingFolder() const { return sandbox_.root() + testsupport::kStagingFolder; }
    std::string appInfo() const { return Sandbox::readFile(app() + "/Contents/Info.plist"); }
    std::string installerTool() const { return "/usr/sbin/installer"; }
    std::vector<std::string> installerArguments() const { return {"-pkg", kStagedPackage, "-target", "/"}; }

protected:
    void TearDown() override { stopProducts(); }
};

using InstallFlowTest = InstallRoadTest;

// The run ended by itself and settled after one phase, o.phases[0] (its end).
::testing::AssertionResult settledOnOnePhase(const Outcome& o);
// The run settled on the failed installation, offering only a new download.
bool endedRefused(const Outcome& o);

std::vector<std::string> toolPaths(const Observation& o);
std::string forumPage();
size_t occurrences(const std::string& text, const std::string& part);

}  // namespace installflow
