#include "install/FailureGuides.h"

#include "platform/Alert.h"
#include "platform/Settings.h"
#include "platform/Workspace.h"
#include "view/ScreenWords.h"

void showDriverPermissionGuide() {
    platform::Alert alert;
    alert.setMessageText(words::kPermissionGuide);
    alert.addButtonWithTitle(words::kPermissionGuideButton);
    if (alert.runModal() == platform::kAlertFirstButtonReturn)
        platform::Workspace::sharedWorkspace().openFile("/System/Library/PreferencePanes/Security.prefPane");
}

void showDriverSignatureGuide() {
    platform::Alert alert;
    alert.setMessageText(words::kSignatureGuide);
    alert.addButtonWithTitle(words::kSignatureGuideButton);
    if (alert.runModal() == platform::kAlertFirstButtonReturn)
        platform::Workspace::sharedWorkspace().openURL("https://" + platform::settings().forumHost + "/thread-593435-1-1.html");
}
