// How an installation run ends, and what each ending leaves on the screen.
#pragma once

#include <optional>

#include "install/InstallRun.h"

enum class InstallEnding {
    RightsRefused,                // no administrator rights (cancelled, refused, no reference)
    ToolNotStarted,               // a staging tool or the installer did not start
    RemoverNotStarted,            // the older application could not be set aside: silent
    InstallFailed,                // unsigned package, or the installer's output says so
    DriverToolNotStarted,         // kextstat or the driver start-up script did not start
    DriverNotAllowed,             // the query found no driver, system below 10.14.5
    DriverStillNotAllowed,        // the same after a restart
    DriverSignatureRefused,       // the query found no driver, 10.14.5 or later
    DriverSignatureStillRefused,  // the same after a restart
    DriverLoaded,                 // the query found the driver: the product starts next
    DriverReloaded,               // the restart loaded it: the product starts next
};

// What an ending shows; nullptr where it shows nothing.
struct InstallEndingLook {
    InstallEnding ending;
    const char* status;  // the status line's text
    const char* button;  // the one button offered for the next attempt
    const char* code;    // the statistics code
    std::optional<InstallGuide> guide;
};

const InstallEndingLook& lookOf(InstallEnding ending);

// Any thread but the main one. Gives the rights up first, so that no button of the ending
// can start a run while these are still held; then the code, the status line, the button
// and, last, the guide, which returns once the user has closed it.
void endInstallation(InstallRun& run, InstallEnding ending);
