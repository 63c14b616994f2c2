// Stand-in for "/usr/bin/killall": signals the processes whose name is exactly one of
// the given names. A simulated root is one machine: with --root, only processes whose
// program lies inside that root are reached, so that roots of tests running side by
// side cannot stop each other's product.
//   lumidesk-sim-killall [--root <root>] [-<signal>] <name>...
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "sim/system/SimRoot.h"

namespace fs = std::filesystem;

namespace {

// Turns a signal given by name or number into its value, or -1 when it is not known; main treats a
// negative result as an error.
int signalByName(const std::string& name) {
    static const std::map<std::string, int> names = {{"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT},
                                                     {"KILL", SIGKILL}, {"TERM", SIGTERM}, {"USR1", SIGUSR1},
                                                     {"USR2", SIGUSR2}, {"STOP", SIGSTOP}, {"CONT", SIGCONT}};
    // The SIG prefix is optional: "SIGHUP" and "HUP" are both looked up as "HUP".
    std::string n = name.rfind("SIG", 0) == 0 ? name.substr(3) : name;
    // A number skips the table, so "9" gives 9. One too large for an int makes stoi throw, which
    // becomes -1 instead of ending the program.
    if (!n.empty() && std::isdigit(static_cast<unsigned char>(n[0]))) {
        try {
            return std::stoi(n);
        } catch (...) {
            return -1;
        }
    }
    auto it = names.find(n);
    return it == names.end() ? -1 : it->second;
}

std::string trimmedLine(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The program of a process, as the kernel knows it (a deleted file keeps its old path).
std::string programOf(const fs::path& process) {
    std::error_code ec;
    // When the link cannot be read the result is empty. An empty path is below no root, so with
    // --root that process is left alone.
    std::string exe = fs::read_symlink(process / "exe", ec).string();
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    return exe;
}

bool isBelow(const std::string& path, const fs::path& folder) {
    std::string prefix = folder.string();
    // The closing slash keeps neighbours apart: without it the root "/tmp/r1" would also take in
    // "/tmp/r10/bin/app".
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    int sig = SIGTERM;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else if (a.size() > 1 && a[0] == '-' && names.empty()) {
            // Reached only while no name has been given; after the first name, "-HUP" would be
            // taken as a process name.
            sig = signalByName(a.substr(1));
            if (sig < 0) {
                std::cerr << "killall: unknown signal " << a.substr(1) << "\n";
                return 1;
            }
        } else {
            names.push_back(a);
        }
    }
    if (names.empty()) {
        std::cerr << "usage: killall [-SIGNAL] procname ...\n";
        return 1;
    }
    fs::path canonicalRoot;
    std::error_code ec;
    if (!root.empty()) {
        // The kernel reports program paths with links resolved, so a root reached through a link
        // has to be resolved too or nothing would match it.
        canonicalRoot = fs::canonical(root, ec);
        if (ec) {
            std::cerr << "killall: no system root at " << root << "\n";
            return 1;
        }
    }

    int matched = 0;
    const pid_t self = getpid();
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string pidText = entry.path().filename().string();
        // Only the entries of /proc made up wholly of digits are processes.
        if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = static_cast<pid_t>(std::stol(pidText));
        if (pid == self) continue;
        bool ok = false;
        std::string name = trimmedLine(sim::readFile((entry.path() / "comm").string(), &ok));
        // A process may end between the listing and this read; it is then passed over.
        if (!ok) continue;
        bool wanted = false;
        for (const auto& n : names) wanted = wanted || n == name;
        if (!wanted) continue;
        if (!root.empty() && !isBelow(programOf(entry.path()), canonicalRoot)) continue;
        // Only signals that were accepted count, so finding a process but not being permitted to
        // signal it still ends in exit status 1.
        if (::kill(pid, sig) == 0) ++matched;
    }
    if (matched == 0) {
        std::cerr << "No matching processes belonging to you were found\n";
        return 1;
    }
    return 0;
}
