// Every code the statistics tool is given, named once: the milestones of a run, in the
// order a run reaches them, and the tool's two commands. The flow sends these, never a copy.
#pragma once

namespace statistics {

// --- the download ---
inline constexpr const char* kDownloadStarted = "814";   // start, a continue not after the user's stop, retry
inline constexpr const char* kDownloadFinished = "815";  // the completion event, before the installation
inline constexpr const char* kDownloadFailed = "821";    // a broken transfer or a failed probe

// --- the installation ---
inline constexpr const char* kInstallerStarting = "817";  // just before the package installer runs
inline constexpr const char* kInstalled = "818";          // the installer succeeded
inline constexpr const char* kInstallFailed = "822";      // the installer did not start, or failed

// --- the driver ---
inline constexpr const char* kDriverNotAllowed = "823";        // not loaded, system below 10.14.5
inline constexpr const char* kDriverSignatureRefused = "824";  // not loaded, 10.14.5 or later
inline constexpr const char* kDriverReloaded = "825";          // loaded by the restart
inline constexpr const char* kDriverLoaded = "826";            // found loaded by the query

// --- the tool's commands ---
inline constexpr const char* kRecordCommand = "14";  // then the code
inline constexpr const char* kSubmitCommand = "13";

}  // namespace statistics
