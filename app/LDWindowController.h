// The main window's controller and delegate: titles the window, prepares libcurl once,
// and runs the closing sequences. Every operation runs on the main thread.
#pragma once

#include "platform/Window.h"

class LDWindowController : public platform::WindowController {
public:
    void windowDidLoad() override;
    // The close button: logs, submits statistics, cleans up libcurl, exits with 0; during an
    // installation only once it has ended.
    bool windowShouldClose(platform::Window& window) override;
    // The window went away by another path: the same without the exit.
    void windowWillClose() override;

    // While an installation runs: keeps the close sequence for its end, shows so in the
    // status line and returns true (the window stays). On the main thread.
    bool closeAfterInstallation();

private:
    [[noreturn]] void closeSequence();
    bool closeKept_ = false;
};
