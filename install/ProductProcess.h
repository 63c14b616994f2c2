// Stopping a running product before installing, and starting the installed one.
#pragma once

#include "install/InstallScreen.h"

// On the run's front half: every running product process stopped; returns once the
// stopping tool has ended.
void stopRunningProduct();
// On the background stage's worker: launches the installed application and ends the
// process; returns only when the launch failed (its ending, ProductNotStarted, says so).
void startProduct(InstallScreen& screen);
