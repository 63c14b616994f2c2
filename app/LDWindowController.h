// The main window's controller and delegate: titles the window, prepares libcurl once,
// and runs the closing sequences.
#pragma once

#include "platform/Window.h"

class LDWindowController : public platform::WindowController {
public:
    void windowDidLoad() override;
    // The close button: logs, submits statistics, cleans up libcurl, exits with 0.
    bool windowShouldClose(platform::Window& window) override;
    // The window went away by another path: the same without the exit.
    void windowWillClose() override;
};
