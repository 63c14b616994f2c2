#include "install/CoverInstall.h"

#include <string>

#include "platform/Alert.h"
#include "platform/FileManager.h"
#include "platform/Paths.h"
#include "view/ScreenWords.h"

namespace {
std::string dataFolder() { return platform::homeDirectory() + "/Library/Application Support/LumideskData"; }
std::string flagFile() { return dataFolder() + "/CoverInstallFlag"; }
}  // namespace

void removeCoverInstallFlag() {
    auto& fm = platform::FileManager::defaultManager();
    if (fm.fileExistsAtPath(flagFile()) || fm.isSymbolicLinkAtPath(flagFile())) fm.removeItemAtPath(flagFile());
}

void askCoverInstall(std::atomic<bool>& coverInstall) {
    platform::Alert alert;
    alert.setMessageText(words::kCoverInstallTitle);
    alert.addButtonWithTitle(words::kCoverInstallKeep);
    alert.addButtonWithTitle(words::kCoverInstallDoNotKeep);
    alert.setInformativeText(words::kCoverInstallQuestion);
    int answer = alert.runModal();
    if (answer == platform::kAlertFirstButtonReturn) coverInstall.store(false);
    if (answer == platform::kAlertFirstButtonReturn + 1) coverInstall.store(true);

    if (coverInstall.load()) {
        auto& fm = platform::FileManager::defaultManager();
        if (!fm.fileExistsAtPath(dataFolder()) && !fm.isSymbolicLinkAtPath(dataFolder()))
            fm.createDirectoryAtPath(dataFolder(), true);
        fm.createFileAtPath(flagFile());  // an existing flag file is emptied
    }
}
