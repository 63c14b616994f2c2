// The cover-install question and its flag file in the product's data folder.
#pragma once

#include <atomic>

// Any thread: the flag file gone, if there is one.
void removeCoverInstallFlag();
// Main thread: asks whether installed games and applications stay; "取消" (they do not)
// sets coverInstall and leaves the flag file, empty.
void askCoverInstall(std::atomic<bool>& coverInstall);
