#include "tests/support/XServer.h"

#include <poll.h>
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
    // Xvfb picks a free display itself and tells us which (-displayfd): choosing one here
    // and starting Xvfb on it would race with other tests doing the same at once.
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty() || !xvfb_->running()) {
        xvfb_.reset();
        return;
    }
    display_ = ":" + number;
    ok_ = true;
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
