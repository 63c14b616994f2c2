// From a complete package to an installed product: the front half runs on the caller's
// thread (the transfer's worker, or the main thread for the continue-install button),
// the background stage on the default-priority global queue.
#include <memory>

#include "install/InstallRun.h"
#include "install/PrivilegedRun.h"
#include "install/ci_find_substr.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/PackageSignature.h"
#include "platform/Paths.h"
#include "platform/ProtectedPath.h"
#include "platform/Settings.h"
#include "platform/TextField.h"
#include "platform/Thread.h"
#include "stats/WebStatic.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"

namespace {
const char* const kRightName = "com.corvane.LumideskDownloader";
const char* const kApplicationPath = "/Applications/Lumidesk.app";
// The installer is given a copy that only the administrator can change, so the package
// it installs is the one checked here, whatever happens meanwhile in the download folder.
const char* const kStagingFolder = "/Library/Caches/com.corvane.LumideskDownloader";
const char* const kStagedPackage = "/Library/Caches/com.corvane.LumideskDownloader/Lumidesk.pkg";

std::string temporaryFile() { return platform::homeDirectory() + "/Downloads/CVInst/Lumidesk.tmp"; }
std::string packageFile() { return platform::homeDirectory() + "/Downloads/CVInst/Lumidesk.pkg"; }

bool reportsFailure(const std::string& output) {
    return ci_find_substr(output, "error", std::locale()) != -1 || ci_find_substr(output, "invalid", std::locale()) != -1;
}

// A privileged tool run to its end; its output is not judged. False when it could not start.
bool runQuietly(InstallRun& run, const std::string& tool, const std::vector<std::string>& arguments) {
    auto pipe = startPrivilegedRun(run, tool, arguments);
    if (!pipe) return false;
    std::string ignored;
    readPrivilegedOutput(*pipe, ignored);
    waitForEveryChild();
    return run.authorizationStatus == 0;
}

// The administrator's copy of the package; false (with the reason logged) when it could not
// be made or is not out of the users' reach.
bool stagePackage(InstallRun& run, const std::string& package) {
    std::string why;
    if (!runQuietly(run, "/bin/rm", {"-rf", kStagingFolder}) ||
        !runQuietly(run, "/bin/mkdir", {"-p", "-m", "755", kStagingFolder}) ||
        !runQuietly(run, "/bin/cp", {package, kStagedPackage}))
        why = "a tool could not be started";
    else if (platform::isProtectedFromUsers(kStagedPackage, &why))
        return true;
    platform::log("Package staging failed: %s", why.c_str());
    return false;
}

void removeStagedPackage(InstallRun& run) {
    if (run.authorization) runQuietly(run, "/bin/rm", {"-rf", kStagingFolder});
}
}  // namespace

void CoreImageView::downloadFinished() {
    updateStatus("已完成下载");
    onMainThread([self = self()] {
        if (self->_speed) self->_speed->setStringValue("");
        for (const char* name : {"stop_button", "continue_button", "continueInsTall_button", "retryDownload_button"})
            self->forEachButtonNamed(name, [](ImageButtonView& b) { b.setHidden(true); });
    });

    killLumideskPlayer();

    auto run = std::make_shared<InstallRun>();
    if (platform::AuthorizationCreate(&run->authorization) != platform::errAuthorizationSuccess) {
        platform::log("Could not create authorization reference object.");
        run->authorization = nullptr;
        run->authorizationStatus = -60033;
    } else {
        run->authorizationStatus = platform::AuthorizationCopyRights(
            run->authorization, kRightName,
            platform::kAuthorizationFlagInteractionAllowed | platform::kAuthorizationFlagExtendRights |
                platform::kAuthorizationFlagPreAuthorize);
    }
    if (run->authorizationStatus != platform::errAuthorizationSuccess) {
        run->releaseAuthorization();
        if (run->authorizationStatus != platform::errAuthorizationCanceled) platform::log("Pre-auth failed");
        updateStatus("获取权限失败，请重试");
        showButtonNamed("continueInsTall_button");
        return;
    }

    if (!_bAlreadyInstallPkg.load()) {
        bool isDirectory = false;
        if (platform::FileManager::defaultManager().fileExistsAtPath(kApplicationPath, &isDirectory) && isDirectory) {
            run->existingApplication = true;
            auto ask = [this] { isCoverInstall(); };
            platform::performOnMainThreadAndWait(ask);
        }
    }

    platform::dispatchGlobalQueue([self = self(), run] { self->installInBackground(run); });
}

void CoreImageView::installInBackground(const std::shared_ptr<InstallRun>& run) {
    if (_bAlreadyInstallPkg.load()) {
        runDriverStage(run);
        return;
    }

    auto& fm = platform::FileManager::defaultManager();
    const std::string package = packageFile();
    fm.removeItemAtPath(package);
    fm.moveItemAtPath(temporaryFile(), package);

    // Nothing is removed or installed unless the package is signed by the product's maker.
    bool trusted = stagePackage(*run, package);
    if (trusted) {
        platform::PackageSignatureInfo signature =
            platform::checkPackageSignature(platform::mapSystemPath(kStagedPackage));
        trusted = signature.valid && signature.signer == platform::settings().packageSigner;
        if (!trusted) {
            platform::log("Package signature check failed: %s",
                          signature.valid ? ("signed by " + signature.signer).c_str() : signature.error.c_str());
        }
    }

    bool failed = !trusted;
    if (trusted && run->existingApplication) {
        updateStatus("正在卸载Lumidesk");
        auto pipe = startPrivilegedRun(*run, "/bin/rm", {"-rf", kApplicationPath});
        if (!pipe) {
            removeStagedPackage(*run);
            run->releaseAuthorization();
            return;
        }
        readPrivilegedOutput(*pipe, run->collectedOutput);
        waitForEveryChild();
        if (run->authorizationStatus == 0) platform::log("uninstall Lumidesk Success");
        if (reportsFailure(run->collectedOutput)) platform::log("uninstall Lumidesk failed");
    }

    if (trusted) {
        updateStatus("正在安装Lumidesk");
        executeWebStatic("817");
        platform::log("Installing Lumidesk");
        auto pipe = startPrivilegedRun(*run, "/usr/sbin/installer", {"-pkg", kStagedPackage, "-target", "/"});
        if (run->authorizationStatus != 0) {
            removeStagedPackage(*run);
            updateStatus("安装Lumidesk失败了，请联系反馈群或者重新尝试进行安装");
            executeWebStatic("822");
            run->releaseAuthorization();
            return;
        }
        if (pipe) readPrivilegedOutput(*pipe, run->collectedOutput);
        waitForEveryChild();
        failed = reportsFailure(run->collectedOutput);
    }
    removeStagedPackage(*run);

    if (failed) {
        _bAlreadyInstallPkg.store(false);
        platform::log("Install Lumidesk failed:%s", run->collectedOutput.c_str());
        executeWebStatic("822");
        updateStatus("安装Lumidesk失败，请尝试重新下载安装!");
        showButtonNamed("retryDownload_button");
        run->releaseAuthorization();
        return;
    }
    _bAlreadyInstallPkg.store(true);
    platform::log("Install Lumidesk Success:%s", run->collectedOutput.c_str());
    executeWebStatic("818");
    runDriverStage(run);
}
