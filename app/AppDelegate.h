// The application's delegate: sends the process's output into a log file per launch,
// holds a quit back while an installation runs, and takes SIGTERM for the close button.
// Main thread.
#pragma once

#include "platform/Application.h"

class AppDelegate : public platform::ApplicationDelegate {
public:
    void applicationDidFinishLaunching() override;
    // During an installation: no; the window closes once it has ended.
    bool applicationShouldTerminate() override;
    void applicationWillTerminate() override;
    // As the close button: the close sequence, during an installation once it has ended.
    void applicationReceivedTerminationSignal() override;
    void redirectNSlogToDocumentFolder();
};
