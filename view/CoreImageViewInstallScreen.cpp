// The view as an installation run sees it: the status line, the buttons, the statistics
// codes and the dialogs, each carried to the main thread.
#include "platform/TextField.h"
#include "platform/UninterruptibleActivity.h"
#include "stats/WebStatic.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"
#include "view/MainThreadHop.h"
#include "view/ScreenWords.h"

void CoreImageView::showStatus(const char* text) { updateStatus(text); }

void CoreImageView::offerButton(const char* name) { showButtonNamed(name); }

void CoreImageView::clearForInstallation() {
    onMainThread([self = self()] {
        if (self->_speed) self->_speed->setStringValue("");
        for (const char* name :
             {words::kStopButton, words::kContinueButton, words::kContinueInstallButton, words::kRetryDownloadButton})
            self->forEachButtonNamed(name, [](ImageButtonView& b) { b.setHidden(true); });
    });
}

void CoreImageView::reportCode(const char* code) { executeWebStatic(code); }

void CoreImageView::openGuide(InstallGuide guide) {
    auto open = [this, guide] {
        // A close waits for the run: nobody is there to answer, and the run gives way.
        if (platform::actionsWaitForUninterruptibleActivities()) return;
        switch (guide) {
            case InstallGuide::CoverInstall: isCoverInstall(); break;
            case InstallGuide::DriverPermission: installFaildGuide(); break;
            case InstallGuide::DriverSignature: installFaildDueToSip(); break;
        }
    };
    onMainThreadAndWait(open);
}
