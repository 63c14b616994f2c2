/*
 * Builds a modal alert for the requested guide, runs it and translates the platform's button code
 * into an answer that does not depend on the platform.
 */
#include "view/InstallDialogs.h"

#include "platform/Alert.h"
#include "words/ScreenWords.h"

namespace {
GuideAnswer answerOf(int button) {
    if (button == platform::kAlertFirstButtonReturn) return GuideAnswer::First;
    // Button codes count up from the first in the order the buttons were added; any other code
    // becomes NoButton.
    if (button == platform::kAlertFirstButtonReturn + 1) return GuideAnswer::Second;
    return GuideAnswer::NoButton;
}
}  // namespace

GuideAnswer runInstallDialog(InstallGuide guide) {
    platform::Alert alert;
    switch (guide) {
        case InstallGuide::CoverInstall:
            alert.setMessageText(words::kCoverInstallTitle);
            // Order matters here: keeping must be added first to come back as First, and not
            // keeping as Second.
            alert.addButtonWithTitle(words::kCoverInstallKeep);
            alert.addButtonWithTitle(words::kCoverInstallDoNotKeep);
            alert.setInformativeText(words::kCoverInstallQuestion);
            break;
        case InstallGuide::DriverPermission:
            alert.setMessageText(words::kPermissionGuide);
            alert.addButtonWithTitle(words::kPermissionGuideButton);
            break;
        case InstallGuide::DriverSignature:
            alert.setMessageText(words::kSignatureGuide);
            alert.addButtonWithTitle(words::kSignatureGuideButton);
            break;
    }
    return answerOf(alert.runModal());
}
