// One downloader per user: a lock on a file in the user's own folder, which the system
// releases with the process (a killed downloader blocks nobody), and a local socket
// beside it by which a later start asks the running one for its window.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace platform {

enum class InstanceClaim {
    Only,         // this process holds the lock now and listens for later starts
    AnotherRuns,  // another process of this user holds it
    Unguarded,    // the folder or lock cannot be had: go on without the guard
};

// "~/Library/Application Support/com.corvane.LumideskDownloader"
std::string instanceFolder();

// Takes the lock (held until the process ends) and opens the socket, before anything
// else of the program runs.
InstanceClaim claimOnlyInstance(const std::string& folder);

// In a later start: asks the running one to bring its window to the front; false when
// it did not answer within the deadline.
bool askRunningInstanceForItsWindow(const std::string& folder, std::chrono::milliseconds deadline);

// In the only instance, once the window exists: each later start's request runs
// bringWindowToFront on the main thread, with a log line.
void answerLaterStarts(std::function<void()> bringWindowToFront);

}  // namespace platform
