// The front half of an installation run, on its caller's thread: the transfer's worker
// after the completion event, or the main thread for the continue-install button.
#pragma once

#include <atomic>
#include <memory>

#include "install/InstallRun.h"

// Clears the download screen, stops a running product, asks for administrator rights
// and, when an older application is there, the cover-install question, whose answer
// goes into coverInstall (the view's) and the flag file. The run for the background
// stage, or nothing when the rights were refused (the run has ended).
std::shared_ptr<InstallRun> beginInstallation(InstallScreen& screen, InstallMemory memory,
                                              std::atomic<bool>& coverInstall);
