// The background stage of a run: from the download folder's file to an installed
// application. On the default-priority global queue's worker.
#pragma once

#include "install/InstallRun.h"

// True when the package is installed (now, or by an earlier run) and the driver stage
// comes next; false when the run has ended.
bool installPackage(InstallRun& run);
