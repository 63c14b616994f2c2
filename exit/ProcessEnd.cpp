#include "exit/ProcessEnd.h"

#include <cstdlib>

#include "platform/MainThread.h"
#include "platform/Process.h"
#include "stats/WebStatic.h"
#include "transfer/CurlGlobal.h"

void submitAndReleaseCurl() {
    submitWebStatic();
    // A transfer still inside libcurl ends with the process; its clean-up is skipped.
    curlGlobalCleanupWhenIdle();
}

void endProcess() {
    submitAndReleaseCurl();
    // On the main thread the loop is left for good, so the ordinary exit may run the
    // static destructors; from any other thread the loop still runs and they must not.
    if (platform::isMainThread()) std::exit(0);
    platform::exitProcess(0);
}
