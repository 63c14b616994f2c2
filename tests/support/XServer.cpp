#include "tests/support/XServer.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

namespace testsupport {
namespace {
// Each look starts a process: not more often than this.
constexpr std::chrono::milliseconds kPollInterval{100};
}  // namespace

XServer::XServer(std::string screen) : screen_(std::move(screen)) {
    // Another display's server may hold ours by mistake (two servers that both took the
    // stale lock of a killed one): then nothing connects to it, and a fresh start helps.
    for (int attempt = 0; attempt < 4 && !ok_; ++attempt) {
        if (attempt > 0) {
            earlierFailures_ += failure() + "\n";
            stop();
        }
        ok_ = start();
    }
}

bool XServer::start() {
    // Xvfb picks a free display itself and tells us which (-displayfd): choosing one here
    // and starting Xvfb on it would race with other tests doing the same at once.
    int fds[2];
    if (pipe(fds) != 0) return false;
    xvfb_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen_, "-nolisten", "tcp"});
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto end = std::chrono::steady_clock::now() + kProcessDeadline;
    while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty() || !xvfb_->running()) return false;
    display_ = ":" + number;
    wm_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/openbox"},
                                         std::map<std::string, std::string>{{"DISPLAY", display_}});
    // The window manager is ready once wmctrl can talk to it.
    return waitFor(
               [&] {
                   return !wm_->running() || run({"/usr/bin/wmctrl", "-m"}).find("Name:") != std::string::npos;
               },
               kProcessDeadline, kPollInterval) &&
           wm_->running();
}

void XServer::stop() {
    // Asked to end, Xvfb removes its lock file and sockets; a killed one leaves them for
    // the next server to take over, and two servers that do so at once share a display.
    for (auto* process : {&wm_, &xvfb_}) {
        if (!*process) continue;
        (*process)->kill(SIGTERM);
        (*process)->waitForExit(std::chrono::seconds(10));
        process->reset();  // kills what did not end
    }
}

std::string XServer::failure() const {
    std::string text = earlierFailures_ + "display '" + display_ + "'";
    if (xvfb_) text += "\n--- Xvfb\n" + xvfb_->output();
    if (wm_) text += "\n--- openbox\n" + wm_->output();
    return text;
}

XServer::~XServer() { stop(); }

std::string XServer::run(const std::vector<std::string>& argv) const {
    ChildProcess p(argv, {{"DISPLAY", display_}});
    if (!p.waitForExit(kProcessDeadline)) return {};
    return p.output();
}

std::string XServer::waitForWindow(const std::string& title, std::chrono::milliseconds deadline) const {
    std::string id;
    waitFor(
        [&] {
            // The window itself, from the X server; then the window manager's mark on it.
            const std::string found = run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
            const unsigned long window = std::strtoul(found.c_str(), nullptr, 10);
            if (window == 0) return false;
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%08lx", window);
            if (run({"/usr/bin/xprop", "-id", hex, "WM_STATE"}).find("window state:") == std::string::npos)
                return false;
            id = hex;
            return true;
        },
        deadline, kPollInterval);
    return id;
}

bool XServer::screenshot(const std::string& path) const {
    run({"/usr/bin/import", "-window", "root", path});
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace testsupport
