// The virtualization driver: query it (first run) or restart it (later runs), then
// start the product or guide the user.
#include <cstdio>

#include "install/InstallRun.h"
#include "install/PrivilegedRun.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/SystemVersion.h"
#include "stats/WebStatic.h"
#include "view/CoreImageView.h"

namespace {
const char* const kDriverIdentifier = "com.corvane.emu.kext.VBoxDrv";
const char* const kStartupScript = "/Library/Application Support/CorvaneEmu/VirtualBoxStartup.sh";

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

bool atOrAboveSignatureThreshold() {
    int32_t major = 0, minor = 0, patch = 0;
    platform::Gestalt(platform::gestaltSystemVersionMajor, &major);
    platform::Gestalt(platform::gestaltSystemVersionMinor, &minor);
    platform::Gestalt(platform::gestaltSystemVersionBugFix, &patch);
    if (major != 10) return major > 10;
    if (minor != 14) return minor > 14;
    return patch >= 5;
}
}  // namespace

// Runs the tool and reads all its output into the (emptied) collected output, which
// also goes to standard output. False when the tool did not start.
bool CoreImageView::runDriverTool(InstallRun& run, const std::string& tool, const std::vector<std::string>& arguments,
                                  bool retryDriverIfNotStarted) {
    auto pipe = startPrivilegedRun(run, tool, arguments);
    if (!pipe) {
        run.releaseAuthorization();
        // Before the button shows: a click on it must find the flag already set.
        if (retryDriverIfNotStarted) _retryInstallVbox.store(true);
        updateStatus("安装vbox驱动失败，请重试");
        showButtonNamed("continueInsTall_button");
        return false;
    }
    run.collectedOutput.clear();
    readPrivilegedOutput(*pipe, run.collectedOutput);
    std::puts(run.collectedOutput.c_str());
    waitForEveryChild();
    if (run.authorizationStatus != 0) {
        platform::log("install vbox drive faild");
        platform::log("errAuthorizationFaild");
    }
    return true;
}

void CoreImageView::runDriverStage(const std::shared_ptr<InstallRun>& run) {
    bool loaded;
    bool afterQuery = !_retryInstallVbox.load();
    if (afterQuery) {
        updateStatus("正在查询vbox驱动状态");
        if (!runDriverTool(*run, "/usr/sbin/kextstat", {"-b", kDriverIdentifier}, true)) return;
        loaded = contains(run->collectedOutput, kDriverIdentifier);
    } else {
        updateStatus("正在安装vbox驱动");
        if (!runDriverTool(*run, kStartupScript, {"restart"}, false)) return;
        const std::string& out = run->collectedOutput;
        loaded = !(contains(out, "Error") && contains(out, "VBoxDrv") && contains(out, "VirtualBox"));
    }

    if (loaded) {
        executeWebStatic(_retryInstallVbox.load() ? "825" : "826");
        run->releaseAuthorization();
        startLumideskPlayer(nullptr);
        return;
    }

    if (atOrAboveSignatureThreshold()) {
        if (afterQuery) executeWebStatic("824");
        updateStatus("安装Lumidesk失败，请前往论坛查看安装教程");
        platform::log("10.14.5以上系统没有关闭sip");
        run->releaseAuthorization();
        auto guide = [this] { installFaildDueToSip(); };
        platform::performOnMainThreadAndWait(guide);
        return;
    }
    if (afterQuery) _retryInstallVbox.store(true);
    platform::log("install vbox drive faild");
    run->releaseAuthorization();
    updateStatus("安装vbox驱动失败，请重试");
    showButtonNamed("continueInsTall_button");
    if (afterQuery) executeWebStatic("823");
    auto guide = [this] { installFaildGuide(); };
    platform::performOnMainThreadAndWait(guide);
}
