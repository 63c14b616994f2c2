#include "tests/support/XServer.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

namespace testsupport {

XServer::XServer() {
    // Displays :100 and up, skipping any whose lock file exists.
    for (int n = 100 + (getpid() % 200); n < 400; ++n) {
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        struct stat st{};
        if (stat(lock.c_str(), &st) == 0) continue;
        display_ = ":" + std::to_string(n);
        xvfb_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/Xvfb", display_, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (waitFor([&] { return stat(socket.c_str(), &st) == 0 || !xvfb_->running(); }, std::chrono::seconds(10)) &&
            xvfb_->running()) {
            ok_ = true;
            break;
        }
        xvfb_.reset();
    }
    if (!ok_) return;
    wm_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/openbox"},
                                         std::map<std::string, std::string>{{"DISPLAY", display_}});
    // The window manager is ready once wmctrl can talk to it.
    waitFor([&] { return run({"/usr/bin/wmctrl", "-m"}).find("Name:") != std::string::npos; },
            std::chrono::seconds(10));
}

XServer::~XServer() {
    wm_.reset();
    xvfb_.reset();
}

std::string XServer::run(const std::vector<std::string>& argv) const {
    ChildProcess p(argv, {{"DISPLAY", display_}});
    if (!p.waitForExit(std::chrono::seconds(20))) return {};
    return p.output();
}

std::string XServer::waitForWindow(const std::string& title, int deadlineMs) const {
    std::string id;
    waitFor(
        [&] {
            std::string list = run({"/usr/bin/wmctrl", "-l"});
            size_t pos = 0;
            while (pos < list.size()) {
                size_t end = list.find('\n', pos);
                std::string line = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                if (line.size() > title.size() && line.compare(line.size() - title.size(), title.size(), title) == 0) {
                    id = line.substr(0, line.find(' '));
                    return true;
                }
                if (end == std::string::npos) break;
                pos = end + 1;
            }
            return false;
        },
        std::chrono::milliseconds(deadlineMs));
    return id;
}

bool XServer::screenshot(const std::string& path) const {
    run({"/usr/bin/import", "-window", "root", path});
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace testsupport
