// The view as an installation run sees it (install/InstallScreen.h): the status line, the
// buttons, the statistics codes and the dialogs, each carried to the main thread; a
// dialog's answer goes back to the run.
#include "platform/TextField.h"
#include "platform/UninterruptibleActivity.h"
#include "stats/WebStatic.h"
#include "view/CoreImageView.h"
#include "view/ImageButtonView.h"
#include "view/InstallDialogs.h"
#include "view/MainThreadHop.h"
#include "words/ScreenWords.h"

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

GuideAnswer CoreImageView::openGuide(InstallGuide guide) {
    GuideAnswer answer = GuideAnswer::NotAsked;
    auto open = [&answer, guide] {
        // A close waits for the run: nobody is there to answer, and the run gives way.
        if (platform::actionsWaitForUninterruptibleActivities()) return;
        answer = runInstallDialog(guide);
    };
    onMainThreadAndWait(open);
    return answer;
}
