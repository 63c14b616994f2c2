// A private X display for tests of the real window: Xvfb on a free display number with
// a small window manager, both stopped when this goes away.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Deadlines.h"

namespace testsupport {

class ChildProcess;

class XServer {
public:
    // Returns once the window manager is ready (or has failed): a window mapped before
    // it runs is never managed, so it would have no frame and no close from the manager.
    // screen: width x height x depth of its one screen, room for the windows a test shows.
    explicit XServer(std::string screen = "1024x768x24");
    ~XServer();
    bool ok() const { return ok_; }  // the display and its window manager are up
    std::string failure() const;     // when not ok: what Xvfb and the window manager wrote
    const std::string& display() const { return display_; }
    // Runs a shell-free command line (argv) with DISPLAY set; returns its output.
    std::string run(const std::vector<std::string>& argv) const;
    // Id (as wmctrl writes it) of a visible window whose title is title, once the window
    // manager manages it; empty when there is none by the deadline.
    std::string waitForWindow(const std::string& title, std::chrono::milliseconds deadline = kWindowDeadline) const;
    bool screenshot(const std::string& path) const;

private:
    bool start();
    void stop();

    std::string screen_;
    std::string display_;
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> wm_;
    bool ok_ = false;
    std::string earlierFailures_;
};

}  // namespace testsupport
