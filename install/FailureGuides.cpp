#include "install/FailureGuides.h"

#include "platform/Alert.h"
#include "platform/Settings.h"
#include "platform/Workspace.h"

void showDriverPermissionGuide() {
    platform::Alert alert;
    alert.setMessageText("检测到您的电脑未能成功安装驱动程序，请前往系统偏好设置允许系统安装驱动程序。\n待设置完成后请点击重试。");
    alert.addButtonWithTitle("立即前往设置");
    if (alert.runModal() == platform::kAlertFirstButtonReturn)
        platform::Workspace::sharedWorkspace().openFile("/System/Library/PreferencePanes/Security.prefPane");
}

void showDriverSignatureGuide() {
    platform::Alert alert;
    alert.setMessageText("安装失败，检测到您的系统与驱动签名不兼容。点击“立即前往”查看解决方案。");
    alert.addButtonWithTitle("立即前往");
    if (alert.runModal() == platform::kAlertFirstButtonReturn)
        platform::Workspace::sharedWorkspace().openURL("https://" + platform::settings().forumHost + "/thread-593435-1-1.html");
}
