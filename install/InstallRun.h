// What one installation run carries from its front half to its background stage.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Authorization.h"
#include "platform/UninterruptibleActivity.h"

struct InstallRun {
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
    ~InstallRun() { releaseAuthorization(); }
};
