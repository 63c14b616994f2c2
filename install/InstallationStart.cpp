#include "install/InstallationStart.h"

#include "install/CoverInstall.h"
#include "install/InstallEnding.h"
#include "install/ProductItems.h"
#include "install/ProductProcess.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/UninterruptibleActivity.h"
#include "words/ScreenWords.h"

namespace {
const char* const kRightName = "com.corvane.LumideskDownloader";

// The run's rights; false when there are none (the run has ended).
bool obtainRights(InstallRun& run) {
    if (platform::AuthorizationCreate(&run.authorization) != platform::errAuthorizationSuccess) {
        platform::log("Could not create authorization reference object.");
        run.authorization = nullptr;
        run.authorizationStatus = -60033;
    } else {
        platform::authorization::setPasswordDialogWords({words::kWindowTitle, words::kPasswordMessage,
                                                         words::kPasswordWrong, words::kPasswordLabel,
                                                         words::kPasswordOk, words::kPasswordCancel});
        run.authorizationStatus = platform::AuthorizationCopyRights(run.authorization, kRightName,
                                                                    platform::kAuthorizationFlagInteractionAllowed |
                                                                        platform::kAuthorizationFlagExtendRights |
                                                                        platform::kAuthorizationFlagPreAuthorize);
    }
    if (run.authorizationStatus == platform::errAuthorizationSuccess) return true;
    run.releaseAuthorization();
    if (run.authorizationStatus != platform::errAuthorizationCanceled) platform::log("Pre-auth failed");
    endInstallation(run, InstallEnding::RightsRefused);
    return false;
}

// A close that came meanwhile (the close button, SIGTERM) ends the run before it changes
// anything; the close then goes on, once the run has given its rights up.
bool closeWaits(InstallRun& run) {
    if (!platform::actionsWaitForUninterruptibleActivities()) return false;
    endInstallation(run, InstallEnding::ClosedBeforeAnyChange);
    return true;
}
}  // namespace

std::shared_ptr<InstallRun> beginInstallation(InstallScreen& screen, InstallMemory memory,
                                              std::atomic<bool>& coverInstall) {
    screen.showStatus(words::kFinished);
    screen.clearForInstallation();
    stopRunningProduct();

    auto run = std::make_shared<InstallRun>(screen, memory);
    if (!obtainRights(*run)) return nullptr;

    if (!memory.packageInstalled.load()) {
        bool isDirectory = false;
        if (platform::FileManager::defaultManager().fileExistsAtPath(kApplicationPath, &isDirectory) && isDirectory) {
            run->existingApplication = true;
            // A close that waits for the run keeps it from being asked at all.
            keepCoverInstallAnswer(screen.openGuide(InstallGuide::CoverInstall), coverInstall);
        }
    }
    if (closeWaits(*run)) return nullptr;
    return run;
}
