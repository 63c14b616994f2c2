/*
 * Opens the security settings or a forum page, depending on which guide was answered with its
 * first button.
 */
#include "install/FailureGuides.h"

#include "platform/Settings.h"
#include "platform/Workspace.h"

void followGuide(InstallGuide guide, GuideAnswer answer) {
    if (answer != GuideAnswer::First) return;
    if (guide == InstallGuide::DriverPermission)
        platform::Workspace::sharedWorkspace().openFile("/System/Library/PreferencePanes/Security.prefPane");
    // The host comes from the settings; the page's path is fixed here.
    if (guide == InstallGuide::DriverSignature)
        platform::Workspace::sharedWorkspace().openURL("https://" + platform::settings().forumHost +
                                                       "/thread-593435-1-1.html");
}
