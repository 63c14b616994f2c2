// Stand-in statistics tool. "14 <code>" records an event, "13" submits what was recorded.
// Each call appends one line, its arguments joined by one space, to
// $HOME/Library/Logs/WebStatistics.log; a submit also moves the pending codes to
// WebStatistics.submitted (one line per submit) so a test can tell what went out.
// Calls started one right after the other run side by side and may record in either
// order, so each line also goes to WebStatistics.started with the moment its process was
// started ("<clock ticks since boot> <pid> <line>"): the order in which the downloader
// made its reports.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

bool appendLine(const std::string& path, const std::string& line) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string text = line + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// The 22nd field of /proc/self/stat, counted after the name in parentheses.
std::string startTicks() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return "0";
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field;) ++i;
    return field;
}

}  // namespace

int main(int argc, char** argv) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return 2;
    std::filesystem::path logs = std::filesystem::path(home) / "Library" / "Logs";
    std::error_code ec;
    std::filesystem::create_directories(logs, ec);

    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }

    // Concurrent calls are separate processes: one lock keeps log and pending list in step.
    std::string lockPath = (logs / "WebStatistics.lock").string();
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);

    bool ok = appendLine((logs / "WebStatistics.log").string(), line);
    ok = appendLine((logs / "WebStatistics.started").string(),
                    startTicks() + " " + std::to_string(getpid()) + " " + line) &&
         ok;
    std::string pending = (logs / "WebStatistics.pending").string();
    if (argc == 3 && std::string(argv[1]) == "14") {
        ok = appendLine(pending, argv[2]) && ok;
    } else if (argc == 2 && std::string(argv[1]) == "13") {
        std::ifstream in(pending);
        std::string code, codes;
        while (in >> code) codes += (codes.empty() ? "" : " ") + code;
        ok = appendLine((logs / "WebStatistics.submitted").string(), codes) && ok;
        std::filesystem::remove(pending, ec);
    }

    if (lock >= 0) ::close(lock);
    return ok ? 0 : 1;
}
