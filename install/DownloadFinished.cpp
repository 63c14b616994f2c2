// From a complete package to an installed product: the front half runs on the caller's
// thread (the transfer's worker, or the main thread for the continue-install button),
// the background stage on the default-priority global queue.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
// The older application is set aside here, not removed, until the new one is installed:
// a failed installation puts it back, so the system is never left without the product.
const char* const kPreviousApplication = "/Applications/.Lumidesk.app.previous";
// The installer is given a copy that only the administrator can change, so the package
// it installs is the one checked here, whatever happens meanwhile in the download folder.
const char* const kStagingFolder = "/Library/Caches/com.corvane.LumideskDownloader";
const char* const kStagedPackage = "/Library/Caches/com.corvane.LumideskDownloader/Lumidesk.pkg";

std::string temporaryFile() { return platform::homeDirectory() + "/Downloads/CVInst/Lumidesk.tmp"; }
std::string packageFile() { return platform::homeDirectory() + "/Downloads/CVInst/Lumidesk.pkg"; }

bool reportsFailure(const std::string& output) {
    return ci_find_substr(output, "error", std::locale()) != -1 || ci_find_substr(output, "invalid", std::locale()) != -1;
}

// A privileged tool run to its end; its output is not judged (its errors are in our log,
// its standard error being ours). False when it could not start.
bool runQuietly(InstallRun& run, const std::shared_ptr<platform::Pipe>& pipe) {
    if (!pipe) return false;
    std::string ignored;
    readPrivilegedOutput(*pipe, ignored);
    waitForEveryChild();
    return run.authorizationStatus == 0;
}

bool runQuietly(InstallRun& run, const std::string& tool, const std::vector<std::string>& arguments) {
    return runQuietly(run, startPrivilegedRun(run, tool, arguments));
}

// The download folder's package, opened once and only if it is this user's own plain file:
// the administrator's copy is made from this open file, so neither a link nor a swap at
// that path can change what is copied.
int openOwnPackage(const std::string& package, std::string* why) {
    int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = package + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        *why = package + " is not a plain file of this user";
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the package at path is validly signed by the product's maker; logs why not.
bool signedByTheMaker(const std::string& path) {
    platform::PackageSignatureInfo signature = platform::checkPackageSignature(path);
    if (signature.valid && signature.signer == platform::settings().packageSigner) return true;
    platform::log("Package signature check failed: %s",
                  signature.valid ? ("signed by " + signature.signer).c_str() : signature.error.c_str());
    return false;
}

enum class Staging { Ready, ToolNotStarted, Refused };

// Copies the open package into a fresh staging folder; *tool names a tool that did not start.
Staging copyToStaging(InstallRun& run, int fd, const char** tool, std::string* why) {
    *tool = "/bin/rm";
    run.staging = true;
    if (!runQuietly(run, "/bin/rm", {"-rf", kStagingFolder})) return Staging::ToolNotStarted;
    // Closed to everybody else while the copy is made, whatever the administrator's umask:
    // the copy's mode is settled before the folder opens for us to read it.
    *tool = "/bin/mkdir";
    if (!runQuietly(run, "/bin/mkdir", {"-m", "700", kStagingFolder})) return Staging::ToolNotStarted;
    // Checked before anything is written into it: a folder somebody else made between the
    // removal and mkdir is refused before the copy could follow a link inside it.
    if (!platform::isProtectedFromUsers(kStagingFolder, why, true)) return Staging::Refused;
    *tool = "/bin/cp";
    if (!runQuietly(run, startPrivilegedRun(run, "/bin/cp", {"/dev/stdin", kStagedPackage}, fd)))
        return Staging::ToolNotStarted;
    *tool = "/bin/chmod";
    if (!runQuietly(run, "/bin/chmod", {"644", kStagedPackage})) return Staging::ToolNotStarted;
    if (!runQuietly(run, "/bin/chmod", {"755", kStagingFolder})) return Staging::ToolNotStarted;
    return platform::isProtectedFromUsers(kStagedPackage, why) ? Staging::Ready : Staging::Refused;
}

// The administrator's copy of the package, out of the users' reach; the reason is logged
// when there is none.
Staging stagePackage(InstallRun& run, const std::string& package) {
    std::string why;
    const char* tool = nullptr;
    Staging staging = Staging::Refused;
    if (const int fd = openOwnPackage(package, &why); fd >= 0) {
        staging = copyToStaging(run, fd, &tool, &why);
        ::close(fd);
    }
    if (staging == Staging::ToolNotStarted)
        platform::log("Package staging failed: %s could not be started (%d)", tool,
                      static_cast<int>(run.authorizationStatus));
    else if (staging == Staging::Refused)
        platform::log("Package staging failed: %s", why.c_str());
    return staging;
}

void removeStagedPackage(InstallRun& run) {
    if (run.staging && run.authorization) runQuietly(run, "/bin/rm", {"-rf", kStagingFolder});
    run.staging = false;
}

bool exists(const char* systemPath) { return platform::FileManager::defaultManager().fileExistsAtPath(systemPath); }

// The older application back in its place, over whatever a failed installer left there.
void putBackPreviousApplication(InstallRun& run) {
    if (!run.authorization || !exists(kPreviousApplication)) return;
    runQuietly(run, "/bin/rm", {"-rf", kApplicationPath});
    if (runQuietly(run, "/bin/mv", {kPreviousApplication, kApplicationPath}) && exists(kApplicationPath))
        platform::log("Previous Lumidesk put back");
    else
        platform::log("Previous Lumidesk could not be put back: it stays at %s", kPreviousApplication);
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
    // A copy left by a downloader that was killed half-way goes first, whatever this run
    // then stages or refuses.
    if (fm.fileExistsAtPath(kStagingFolder)) {
        run->staging = true;
        removeStagedPackage(*run);
    }
    // So does an older application it had set aside: what its installer left is not known
    // to be whole. Put back, it is set aside again like any older application.
    if (exists(kPreviousApplication)) {
        putBackPreviousApplication(*run);
        run->existingApplication = exists(kApplicationPath);
    }
    const std::string package = packageFile();
    fm.removeItemAtPath(package);
    fm.moveItemAtPath(temporaryFile(), package);

    // Nothing is removed or installed unless the package is signed by the product's maker.
    // A package that fails that check is refused before any privileged tool runs; the check
    // that counts is the one on the administrator's copy, which is what gets installed.
    Staging staging = signedByTheMaker(package) ? stagePackage(*run, package) : Staging::Refused;
    if (staging == Staging::ToolNotStarted) {
        // The privileged tools do not start: a new download would not help.
        removeStagedPackage(*run);
        updateStatus("安装Lumidesk失败了，请联系反馈群或者重新尝试进行安装");
        executeWebStatic("822");
        run->releaseAuthorization();
        return;
    }
    const bool trusted = staging == Staging::Ready && signedByTheMaker(platform::mapSystemPath(kStagedPackage));

    bool failed = !trusted;
    if (trusted && run->existingApplication) {
        updateStatus("正在卸载Lumidesk");
        auto pipe = startPrivilegedRun(*run, "/bin/mv", {kApplicationPath, kPreviousApplication});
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
            putBackPreviousApplication(*run);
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
        putBackPreviousApplication(*run);
        _bAlreadyInstallPkg.store(false);
        platform::log("Install Lumidesk failed:%s", run->collectedOutput.c_str());
        executeWebStatic("822");
        updateStatus("安装Lumidesk失败，请尝试重新下载安装!");
        showButtonNamed("retryDownload_button");
        run->releaseAuthorization();
        return;
    }
    if (exists(kPreviousApplication)) runQuietly(*run, "/bin/rm", {"-rf", kPreviousApplication});
    _bAlreadyInstallPkg.store(true);
    platform::log("Install Lumidesk Success:%s", run->collectedOutput.c_str());
    executeWebStatic("818");
    runDriverStage(run);
}
