// The virtualization driver: query it (first run) or restart it (later runs). On the
// background stage's worker, after a successful installation or at once when an earlier
// run installed the package.
#pragma once

#include "install/InstallRun.h"

// True when the driver is loaded (its code reported, the rights given up): the product
// starts next. False when the run has ended with a message, a button or a guide.
bool loadDriver(InstallRun& run);
