// The application's delegate: sends the process's output into a log file per launch.
#pragma once

#include "platform/Application.h"

class AppDelegate : public platform::ApplicationDelegate {
public:
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    void redirectNSlogToDocumentFolder();
};
