// The administrator's copy of the package. The installer is given a copy that only the
// administrator can change, so the package it installs is the one checked here, whatever
// happens meanwhile in the download folder. On the background stage's thread.
#pragma once

#include <string>

#include "install/InstallRun.h"

inline constexpr const char* kStagingFolder = "/Library/Caches/com.corvane.LumideskDownloader";
inline constexpr const char* kStagedPackage = "/Library/Caches/com.corvane.LumideskDownloader/Lumidesk.pkg";

enum class Staging {
    Ready,
    ToolNotStarted,
    ToolStopped,  // a tool ran past its deadline and was stopped (logged)
    Refused,
};

// Whether the package at path is validly signed by the product's maker; logs why not.
bool signedByTheMaker(const std::string& path);
// The download folder's package copied into a fresh staging folder; the reason is logged
// when there is no copy.
Staging stagePackage(InstallRun& run, const std::string& package);
// The staging folder gone, while the run still holds the rights.
void removeStagedPackage(InstallRun& run);
