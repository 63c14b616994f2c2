// A private X display for tests of the real window: Xvfb on a free display number with
// a small window manager, both stopped when this goes away.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess;

class XServer {
public:
    XServer();
    ~XServer();
    bool ok() const { return ok_; }
    const std::string& display() const { return display_; }
    // Runs a shell-free command line (argv) with DISPLAY set; returns its output.
    std::string run(const std::vector<std::string>& argv) const;
    // Window id of the first window whose title is title, or empty (waits up to deadline).
    std::string waitForWindow(const std::string& title, int deadlineMs) const;
    bool screenshot(const std::string& path) const;

private:
    std::string display_;
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> wm_;
    bool ok_ = false;
};

}  // namespace testsupport
