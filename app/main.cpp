#include <chrono>

#include "platform/Application.h"
#include "platform/Log.h"
#include "platform/SingleInstance.h"

int main(int argc, char** argv) {
    // One downloader per user: two would write the same temporary file. A later start
    // only brings the running one's window to the front; it opens no log file of its own,
    // which within the same second would replace the running one's.
    const std::string folder = platform::instanceFolder();
    if (platform::claimOnlyInstance(folder) == platform::InstanceClaim::AnotherRuns) {
        if (platform::askRunningInstanceForItsWindow(folder, std::chrono::seconds(5)))
            platform::log("The downloader is already running: its window was brought to the front");
        else
            platform::log("The downloader is already running but did not answer");
        return 0;
    }
    return platform::ApplicationMain(argc, argv);
}
