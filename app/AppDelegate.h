// The application's delegate: sends the process's output into a log file per launch, and
// holds a quit (the menu's or SIGTERM's) back while an installation runs. Main thread.
#pragma once

#include "platform/Application.h"

class AppDelegate : public platform::ApplicationDelegate {
public:
    void applicationDidFinishLaunching() override;
    // During an installation: no; the window closes once it has ended.
    bool applicationShouldTerminate() override;
    void applicationWillTerminate() override;
    void redirectNSlogToDocumentFolder();
};
