// The downloader view's installation operations. Each is a thin entry: the work is done
// by the functions of install/ over the run and the view's InstallScreen face, and the
// dialogs' answers go to install/ to act on.
#include <memory>

#include "install/CoverInstall.h"
#include "install/DriverStage.h"
#include "install/FailureGuides.h"
#include "install/InstallationStart.h"
#include "install/PackageInstallation.h"
#include "install/ProductProcess.h"
#include "platform/Thread.h"
#include "view/CoreImageView.h"
#include "view/InstallDialogs.h"

void CoreImageView::removeCoverFile() { removeCoverInstallFlag(); }

void CoreImageView::isCoverInstall() {
    keepCoverInstallAnswer(runInstallDialog(InstallGuide::CoverInstall), _isCoverInstall);
}

void CoreImageView::installFaildGuide() {
    followGuide(InstallGuide::DriverPermission, runInstallDialog(InstallGuide::DriverPermission));
}

void CoreImageView::installFaildDueToSip() {
    followGuide(InstallGuide::DriverSignature, runInstallDialog(InstallGuide::DriverSignature));
}

void CoreImageView::downloadFinished() {
    std::shared_ptr<InstallRun> run =
        beginInstallation(*this, {_bAlreadyInstallPkg, _retryInstallVbox}, _isCoverInstall);
    if (run) platform::dispatchGlobalQueue([self = self(), run] { self->installInBackground(run); });
}

void CoreImageView::installInBackground(const std::shared_ptr<InstallRun>& run) {
    if (installPackage(*run)) runDriverStage(run);
}

void CoreImageView::runDriverStage(const std::shared_ptr<InstallRun>& run) {
    if (loadDriver(*run)) startLumideskPlayer(nullptr);
}

void CoreImageView::killLumideskPlayer() { stopRunningProduct(); }

void CoreImageView::startLumideskPlayer(const std::shared_ptr<platform::Object>&) { startProduct(*this); }
