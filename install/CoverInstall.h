// The cover-install answer and its flag file in the product's data folder.
#pragma once

#include <atomic>

#include "install/InstallScreen.h"

// Any thread: the flag file gone, if there is one.
void removeCoverInstallFlag();
// Any thread, with the question's answer: "确定" (the installed games and applications
// stay) clears coverInstall, "取消" (they do not) sets it, no button leaves it; when it is
// then set, the flag file is left, empty. A question never asked changes nothing.
void keepCoverInstallAnswer(GuideAnswer answer, std::atomic<bool>& coverInstall);
