// How an installation run ends, and what each ending leaves on the screen.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "install/InstallRun.h"

enum class InstallEnding {
    RightsRefused,                // no administrator rights (cancelled, refused, no reference)
    ClosedBeforeAnyChange,        // a close came before the run changed anything: silent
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
    ProductNotStarted,            // the installed application did not launch (the rights are gone)
};

// What an ending does, one step at a time, in the order the steps are listed.
enum class EndingStep : uint8_t {
    Release,  // the rights given up
    Log,      // the ending's log line
    Status,   // the status line's text
    Button,   // the one button offered for the next attempt
    Code,     // the statistics code
    Guide,    // the guide, which returns once the user has closed it
};

// What an ending shows; nullptr where it shows nothing.
struct InstallEndingLook {
    InstallEnding ending;
    const char* status;
    const char* button;
    const char* code;
    std::optional<InstallGuide> guide;
    const char* log;
    std::array<std::optional<EndingStep>, 6> steps;  // each used step once, in order
};

const InstallEndingLook& lookOf(InstallEnding ending);

// Any thread but the main one. Runs the ending's steps in its order. The rights always go
// before the button, so that no button of the ending can start a run while these are still
// held; the guide comes last, and what the user answers it is acted on here.
void endInstallation(InstallRun& run, InstallEnding ending);
// The same for the ending that comes after the run has given its rights up (the product's
// launch), on the run's screen.
void endInstallation(InstallScreen& screen, InstallEnding ending);
