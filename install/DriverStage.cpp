/*
 * Decides from one privileged tool's output whether the driver is loaded, and turns that verdict
 * into an installation ending. The retry flag, which outlives the run, picks the tool: the query
 * while it is clear, the restart script once it is set. A tool that does not start or end has
 * already ended the run inside runDriverTool, so loadDriver then returns false at once and no path
 * ends a run twice.
 */
#include "install/DriverStage.h"

#include <cstdio>
#include <string>
#include <vector>

#include "install/InstallEnding.h"
#include "install/PrivilegedRun.h"
#include "platform/Log.h"
#include "platform/SystemVersion.h"
#include "words/ScreenWords.h"

namespace {
const char* const kDriverIdentifier = "com.corvane.emu.kext.VBoxDrv";
const char* const kStartupScript = "/Library/Application Support/CorvaneEmu/VirtualBoxStartup.sh";

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

bool atOrAboveSignatureThreshold() {
    int32_t major = 0, minor = 0, patch = 0;
    platform::Gestalt(platform::gestaltSystemVersionMajor, &major);
    platform::Gestalt(platform::gestaltSystemVersionMinor, &minor);
    platform::Gestalt(platform::gestaltSystemVersionBugFix, &patch);
    // Compared part by part: 10.14.4 is below, 10.14.5 and 10.15.0 are not, and 11.0 passes on its
    // major number alone.
    if (major != 10) return major > 10;
    if (minor != 14) return minor > 14;
    return patch >= 5;
}

// Runs the tool and reads all its output into the (emptied) collected output, which
// also goes to standard output. False when the tool did not start or end (the run has
// ended).
bool runDriverTool(InstallRun& run, const std::string& tool, const std::vector<std::string>& arguments,
                   bool retryDriverIfNotStarted) {
    auto pipe = startPrivilegedRun(run, tool, arguments);
    // Earlier tools of the run appended to the same string; their words must not reach the
    // searches in loadDriver.
    if (pipe) run.collectedOutput.clear();
    if (!pipe || finishPrivilegedRun(*pipe, run.collectedOutput) == ToolRun::Stopped) {
        // Before the button shows: a click on it must find the flag already set.
        if (retryDriverIfNotStarted) run.memory.retryDriver.store(true);
        endInstallation(run, InstallEnding::DriverToolNotStarted);
        return false;
    }
    std::puts(run.collectedOutput.c_str());
    // A failed status is logged and no more: the caller judges by the output.
    if (run.authorizationStatus != 0) {
        platform::log("install vbox drive faild");
        platform::log("errAuthorizationFaild");
    }
    return true;
}
}  // namespace

bool loadDriver(InstallRun& run) {
    bool loaded;
    // Kept in a local because the flag may be set further down, before the last ending is chosen.
    const bool afterQuery = !run.memory.retryDriver.load();
    if (afterQuery) {
        run.screen.showStatus(words::kQueryingDriver);
        if (!runDriverTool(run, "/usr/sbin/kextstat", {"-b", kDriverIdentifier}, true)) return false;
        // kextstat prints its header line even without a match, so the identifier itself is looked
        // for.
        loaded = contains(run.collectedOutput, kDriverIdentifier);
    } else {
        run.screen.showStatus(words::kInstallingDriver);
        if (!runDriverTool(run, kStartupScript, {"restart"}, false)) return false;
        const std::string& out = run.collectedOutput;
        // All three words together mean failure; output lacking one of them counts as loaded.
        loaded = !(contains(out, "Error") && contains(out, "VBoxDrv") && contains(out, "VirtualBox"));
    }

    if (loaded) {
        endInstallation(run,
                        run.memory.retryDriver.load() ? InstallEnding::DriverReloaded : InstallEnding::DriverLoaded);
        return true;
    }
    if (atOrAboveSignatureThreshold()) {
        endInstallation(
            run, afterQuery ? InstallEnding::DriverSignatureRefused : InstallEnding::DriverSignatureStillRefused);
        return false;
    }
    // Before the button shows: the next run restarts the driver.
    if (afterQuery) run.memory.retryDriver.store(true);
    endInstallation(run, afterQuery ? InstallEnding::DriverNotAllowed : InstallEnding::DriverStillNotAllowed);
    return false;
}
