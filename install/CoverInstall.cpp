// The cover-install question and its flag file in the product's data folder.
#include "platform/Alert.h"
#include "platform/FileManager.h"
#include "platform/Paths.h"
#include "view/CoreImageView.h"

namespace {
std::string dataFolder() { return platform::homeDirectory() + "/Library/Application Support/LumideskData"; }
std::string flagFile() { return dataFolder() + "/CoverInstallFlag"; }
}  // namespace

void CoreImageView::removeCoverFile() {
    auto& fm = platform::FileManager::defaultManager();
    if (fm.fileExistsAtPath(flagFile()) || fm.isSymbolicLinkAtPath(flagFile())) fm.removeItemAtPath(flagFile());
}

void CoreImageView::isCoverInstall() {
    platform::Alert alert;
    alert.setMessageText("安装向导");
    alert.addButtonWithTitle("确定");
    alert.addButtonWithTitle("取消");
    alert.setInformativeText("是否保留已安装游戏和应用");
    int answer = alert.runModal();
    if (answer == platform::kAlertFirstButtonReturn) _isCoverInstall.store(false);
    if (answer == platform::kAlertFirstButtonReturn + 1) _isCoverInstall.store(true);

    if (_isCoverInstall.load()) {
        auto& fm = platform::FileManager::defaultManager();
        if (!fm.fileExistsAtPath(dataFolder()) && !fm.isSymbolicLinkAtPath(dataFolder()))
            fm.createDirectoryAtPath(dataFolder(), true);
        fm.createFileAtPath(flagFile());  // an existing flag file is emptied
    }
}
