// One installation run: made by downloadFinished on its caller's thread, handed whole to
// the background stage. The two halves never use it at the same time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "install/InstallScreen.h"
#include "platform/Authorization.h"
#include "platform/UninterruptibleActivity.h"

// What the view remembers from one run to the next: its _bAlreadyInstallPkg and
// _retryInstallVbox. A run writes them; the next run reads them after this one ended.
struct InstallMemory {
    std::atomic<bool>& packageInstalled;
    std::atomic<bool>& retryDriver;
};

struct InstallRun {
    InstallRun(InstallScreen& screenOfView, InstallMemory memoryOfView) : screen(screenOfView), memory(memoryOfView) {}
    InstallRun(const InstallRun&) = delete;
    InstallRun& operator=(const InstallRun&) = delete;

    InstallScreen& screen;  // the view, which outlives every run
    InstallMemory memory;
    int32_t authorizationStatus = 0;
    platform::AuthorizationRef authorization = nullptr;
    bool existingApplication = false;
    std::string collectedOutput;  // every privileged tool's output, appended
    bool staging = false;         // the package's staging folder may exist
    // From the rights request to the run's last ending (this context's end): a close or
    // quit meanwhile waits, so the system keeps the old product or gets the new one.
    platform::UninterruptibleActivity activity;

    // Gives the rights up (destroying them) and forgets the reference.
    void releaseAuthorization();
    // Every ending gives the rights up; a run that ends without one still does here.
    ~InstallRun() { releaseAuthorization(); }
};
