#include "install/PackageInstallation.h"

#include <locale>
#include <string>

#include "install/InstallEnding.h"
#include "install/PackageStaging.h"
#include "install/PrivilegedRun.h"
#include "install/ProductItems.h"
#include "install/ci_find_substr.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "source/DownloadFolder.h"
#include "stats/StatisticsCodes.h"
#include "words/ScreenWords.h"

namespace {
// The older application is set aside here, not removed, until the new one is installed:
// a failed installation puts it back, so the system is never left without the product.
const char* const kPreviousApplication = "/Applications/.Lumidesk.app.previous";

bool reportsFailure(const std::string& output) {
    return ci_find_substr(output, "error", std::locale()) != -1 ||
           ci_find_substr(output, "invalid", std::locale()) != -1;
}

bool exists(const char* systemPath) { return platform::FileManager::defaultManager().fileExistsAtPath(systemPath); }

// The older application back in its place, over whatever a failed installer left there.
void putBackPreviousApplication(InstallRun& run) {
    if (!run.authorization || !exists(kPreviousApplication)) return;
    runQuietly(run, "/bin/rm", {"-rf", kApplicationPath});
    if (runQuietly(run, "/bin/mv", {kPreviousApplication, kApplicationPath}) == ToolRun::Ended &&
        exists(kApplicationPath))
        platform::log("Previous Lumidesk put back");
    else
        platform::log("Previous Lumidesk could not be put back: it stays at %s", kPreviousApplication);
}

// What an earlier, killed downloader left behind goes first, whatever this run then
// stages or refuses: its staged copy, and an older application it had set aside (what
// its installer left is not known to be whole; put back, it is set aside again like any
// older application).
void clearLeftovers(InstallRun& run) {
    if (platform::FileManager::defaultManager().fileExistsAtPath(kStagingFolder)) {
        run.staging = true;
        removeStagedPackage(run);
    }
    if (exists(kPreviousApplication)) {
        putBackPreviousApplication(run);
        run.existingApplication = exists(kApplicationPath);
    }
}

// The older application set aside; false when the tool did not start or end (the run has
// ended).
bool setAsideOlderApplication(InstallRun& run) {
    run.screen.showStatus(words::kUninstalling);
    auto pipe = startPrivilegedRun(run, "/bin/mv", {kApplicationPath, kPreviousApplication});
    if (!pipe) {
        removeStagedPackage(run);
        endInstallation(run, InstallEnding::RemoverNotStarted);
        return false;
    }
    if (finishPrivilegedRun(*pipe, run.collectedOutput) == ToolRun::Stopped) {
        // Stopped part-way: whatever it moved goes back before the run ends.
        removeStagedPackage(run);
        putBackPreviousApplication(run);
        endInstallation(run, InstallEnding::ToolNotStarted);
        return false;
    }
    if (run.authorizationStatus == 0) platform::log("uninstall Lumidesk Success");
    if (reportsFailure(run.collectedOutput)) platform::log("uninstall Lumidesk failed");
    return true;
}

enum class Installer { Succeeded, Failed, NotStarted };

Installer runInstaller(InstallRun& run) {
    run.screen.showStatus(words::kInstalling);
    run.screen.reportCode(statistics::kInstallerStarting);
    platform::log("Installing Lumidesk");
    auto pipe = startPrivilegedRun(run, "/usr/sbin/installer", {"-pkg", kStagedPackage, "-target", "/"});
    if (run.authorizationStatus != 0) return Installer::NotStarted;
    // An installer stopped at its deadline has not installed the product, whatever it said.
    if (pipe && finishPrivilegedRun(*pipe, run.collectedOutput) == ToolRun::Stopped) return Installer::Failed;
    return reportsFailure(run.collectedOutput) ? Installer::Failed : Installer::Succeeded;
}
}  // namespace

bool installPackage(InstallRun& run) {
    if (run.memory.packageInstalled.load()) return true;

    clearLeftovers(run);
    auto& fm = platform::FileManager::defaultManager();
    const std::string package = packageFilePath();
    fm.removeItemAtPath(package);
    fm.moveItemAtPath(temporaryFilePath(), package);

    // Nothing is removed or installed unless the package is signed by the product's maker.
    // A package that fails that check is refused before any privileged tool runs; the check
    // that counts is the one on the administrator's copy, which is what gets installed.
    Staging staging = signedByTheMaker(package) ? stagePackage(run, package) : Staging::Refused;
    if (staging == Staging::ToolNotStarted || staging == Staging::ToolStopped) {
        // The privileged tools do not start or do not end: a new download would not help.
        removeStagedPackage(run);
        endInstallation(run, InstallEnding::ToolNotStarted);
        return false;
    }
    const bool trusted = staging == Staging::Ready && signedByTheMaker(platform::mapSystemPath(kStagedPackage));

    bool failed = !trusted;
    if (trusted && run.existingApplication && !setAsideOlderApplication(run)) return false;
    if (trusted) {
        const Installer installer = runInstaller(run);
        if (installer == Installer::NotStarted) {
            removeStagedPackage(run);
            putBackPreviousApplication(run);
            endInstallation(run, InstallEnding::ToolNotStarted);
            return false;
        }
        failed = installer == Installer::Failed;
    }
    removeStagedPackage(run);

    if (failed) {
        putBackPreviousApplication(run);
        run.memory.packageInstalled.store(false);
        platform::log("Install Lumidesk failed:%s", run.collectedOutput.c_str());
        endInstallation(run, InstallEnding::InstallFailed);
        return false;
    }
    if (exists(kPreviousApplication)) runQuietly(run, "/bin/rm", {"-rf", kPreviousApplication});
    run.memory.packageInstalled.store(true);
    platform::log("Install Lumidesk Success:%s", run.collectedOutput.c_str());
    run.screen.reportCode(statistics::kInstalled);
    return true;
}
