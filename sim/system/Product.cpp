// The simulated product, installed as Lumidesk.app/Contents/MacOS/Lumidesk so that its
// process is named "Lumidesk". It notes its start and its end in
// "$HOME/Library/Logs/Lumidesk.log" ("started <pid> <executable>", "stopped <pid>") and
// otherwise waits until it is told to stop.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

void note(const std::string& line) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return;
    std::filesystem::path logs = std::filesystem::path(home) / "Library/Logs";
    std::error_code ec;
    std::filesystem::create_directories(logs, ec);
    std::ofstream out(logs / "Lumidesk.log", std::ios::app);
    out << line << '\n';
}

}  // namespace

int main() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    std::error_code ec;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    note("started " + std::to_string(getpid()) + " " + self);
    int received = 0;
    sigwait(&stopSignals, &received);
    note("stopped " + std::to_string(getpid()));
    return 0;
}
