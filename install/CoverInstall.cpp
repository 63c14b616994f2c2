/*
 * Keeps the cover-install answer twice: in the caller's atomic for this run, and as an empty file
 * whose presence alone carries it beyond the process.
 */
#include "install/CoverInstall.h"

#include <string>

#include "platform/FileManager.h"
#include "platform/Paths.h"

namespace {
std::string dataFolder() { return platform::homeDirectory() + "/Library/Application Support/LumideskData"; }
std::string flagFile() { return dataFolder() + "/CoverInstallFlag"; }
}  // namespace

void removeCoverInstallFlag() {
    auto& fm = platform::FileManager::defaultManager();
    if (fm.fileExistsAtPath(flagFile()) || fm.isSymbolicLinkAtPath(flagFile())) fm.removeItemAtPath(flagFile());
}

void keepCoverInstallAnswer(GuideAnswer answer, std::atomic<bool>& coverInstall) {
    if (answer == GuideAnswer::NotAsked) return;
    if (answer == GuideAnswer::First) coverInstall.store(false);
    if (answer == GuideAnswer::Second) coverInstall.store(true);

    // Tests the stored value, not the answer: when no button was pressed, a value that was already
    // true still makes the file.
    if (coverInstall.load()) {
        auto& fm = platform::FileManager::defaultManager();
        if (!fm.fileExistsAtPath(dataFolder()) && !fm.isSymbolicLinkAtPath(dataFolder()))
            fm.createDirectoryAtPath(dataFolder(), true);
        fm.createFileAtPath(flagFile());  // an existing flag file is emptied
    }
}
