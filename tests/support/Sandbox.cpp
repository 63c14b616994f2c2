/*
 * Gives a test its own folder tree, points HOME and the platform settings into it, and undoes what
 * it can when the object goes. The constructor makes home and root and keeps the old HOME; the
 * destructor stops the server before it deletes the folder that server reads from. Servers come
 * and go over one port_, and stopServer() moves their requests into earlierRequests_, so
 * requests() and gets() span restarts. The free functions below poll for conditions, read the logs
 * of the statistics tool, write scripts that wrap that tool and find out when a process started.
 */
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/Bundle.h"
#include "platform/Settings.h"
#include "sim/package_server/PackageServer.h"

namespace testsupport {

Sandbox::Sandbox() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumidesk-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    // mkdtemp fills in the X's in place and returns the same buffer, or null when it fails.
    path_ = made ? made : tmpl;
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(root());
    // An unset HOME leaves oldHome_ empty, and the destructor then leaves HOME as it is.
    if (const char* h = std::getenv("HOME")) oldHome_ = h;
    setenv("HOME", home().c_str(), 1);
    platform::Settings s = platform::builtInSettings();
    s.systemRoot = root();
    platform::setSettingsForTesting(s);
    platform::Bundle::setMainExecutablePathForTesting(std::string(LUMIDESK_BUNDLE_DIR) +
                                                      "/Contents/MacOS/LumideskDownloader");
}

Sandbox::~Sandbox() {
    stopServer();
    std::error_code ec;
    // A test may have taken rights away from the folder, and without them its entries could not be
    // listed or removed. The error code keeps both calls from throwing out of a destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
    if (!oldHome_.empty()) setenv("HOME", oldHome_.c_str(), 1);
}

void Sandbox::startServer(int64_t throttle) { startServer(PackageFault{}, throttle); }

void Sandbox::startServer(const PackageFault& fault, int64_t throttle) {
    stopServer();
    // Builds a new server for each attempt, with the fault and throttle already set before it can
    // accept a request.
    auto configured = [&] {
        auto server = std::make_unique<PackageServer>(packageFolder());
        server->setDefaultFault(fault);
        if (throttle > 0) server->setThrottle(throttle);
        return server;
    };
    std::filesystem::create_directories(packageFolder());
    // The old port may linger a while after its server stopped, or serve as another
    // process's own end of a connection meanwhile: try again until it is free.
    std::unique_ptr<PackageServer> started;
    waitFor(
        [&] {
            auto server = configured();
            if (!server->start(port_)) return false;
            started = std::move(server);
            return true;
        },
        kProcessDeadline, std::chrono::milliseconds(20));
    // FAIL() returns from this function, so server_ stays null and a later server() call throws.
    if (!started) FAIL() << "the package server did not start on port " << port_;
    server_ = std::move(started);
    // Only the first start gets here with port 0. Later starts reuse port_ and leave the download
    // host alone, even if a test has set another one since.
    if (port_ == 0) {
        port_ = server_->port();
        setDownloadHost("127.0.0.1:" + std::to_string(port_));
    }
}

void Sandbox::stopServer() {
    if (!server_) return;
    server_->stop();
    // Taken after stop() and before reset(): the list lives in the server object and goes with it.
    for (auto& r : server_->requests()) earlierRequests_.push_back(r);
    server_.reset();
}

PackageServer& Sandbox::server() const {
    if (!server_) throw std::logic_error("the sandbox's package server is not running");
    return *server_;
}

std::vector<RecordedRequest> Sandbox::requests() const {
    // Requests of stopped servers come first, then those of the running one, so the list stays in
    // the order of the servers.
    std::vector<RecordedRequest> all = earlierRequests_;
    if (server_)
        for (auto& r : server_->requests()) all.push_back(r);
    return all;
}

std::vector<RecordedRequest> Sandbox::gets() const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
        if (r.method == "GET") out.push_back(r);
    return out;
}

void Sandbox::setDownloadHost(const std::string& hostAndPort) {
    platform::Settings s = platform::settings();  // keeps the sandbox's system root
    s.downloadHost = hostAndPort;
    platform::setSettingsForTesting(s);
}

// A file that cannot be opened reads as an empty string, which processStartTicks() relies on.
std::string Sandbox::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Sandbox::writeFile(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

bool Sandbox::exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow the last link, so a dangling symbolic link counts as
    // existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string difference(const std::string& actual, const std::string& expected) {
    if (actual == expected) return "";
    // "abc" against "abd" stops at byte 2. When one string is the beginning of the other, i ends
    // at the shorter length.
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    std::ostringstream out;
    out << actual.size() << " bytes instead of " << expected.size() << ", first difference at byte " << i;
    return out.str();
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline,
             std::chrono::milliseconds interval) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(interval);
    }
    // One last look after the deadline, so that a condition met during the final sleep still
    // counts and a zero deadline still checks once.
    return cond();
}

std::vector<std::string> recordedStatisticsLines(const std::string& home) {
    std::vector<std::string> lines;
    std::ifstream in(home + "/Library/Logs/WebStatistics.log");
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> statisticsLines(const std::string& home) {
    struct Started {
        long long ticks;
        long long pid;
        std::string line;
    };
    std::vector<Started> started;
    std::ifstream in(home + "/Library/Logs/WebStatistics.started");
    for (std::string text; std::getline(in, text);) {
        std::istringstream fields(text);
        Started s{};
        // A line that does not begin with two numbers is skipped.
        if (!(fields >> s.ticks >> s.pid)) continue;
        // The rest of the line is the tool's arguments; a tool started without any gives an empty
        // line.
        std::getline(fields >> std::ws, s.line);
        started.push_back(std::move(s));
    }
    // Within one clock tick the pid tells; one that wrapped around is the later.
    static const long long pidMax = [] {
        // Stays 0 when the file cannot be read, and the fallback then applies.
        long long max = 0;
        std::ifstream("/proc/sys/kernel/pid_max") >> max;
        return max > 0 ? max : 32768;
    }();
    std::stable_sort(started.begin(), started.end(), [](const Started& a, const Started& b) {
        if (a.ticks != b.ticks) return a.ticks < b.ticks;
        if (a.pid == b.pid) return false;
        // The distance from a to b going upwards, modulo pidMax; a comes first when it is less
        // than half the range. With pidMax 32768, pid 32767 against pid 5 gives 6, so 32767 is the
        // earlier. The other way round gives 32762, which is not below 16384.
        return ((b.pid - a.pid) % pidMax + pidMax) % pidMax < pidMax / 2;
    });
    std::vector<std::string> lines;
    for (auto& s : started) lines.push_back(std::move(s.line));
    return lines;
}

// The blank belongs to the prefix: "14 305" gives "305", while "140 1" is passed over.
std::vector<std::string> statisticsCodes(const std::vector<std::string>& lines) {
    std::vector<std::string> codes;
    for (const auto& line : lines)
        if (line.rfind("14 ", 0) == 0) codes.push_back(line.substr(3));
    return codes;
}

size_t statisticsSubmits(const std::vector<std::string>& lines) {
    size_t n = 0;
    for (const auto& line : lines) n += line == "13";
    return n;
}

void writeStatisticsTool(const std::string& path, const std::string& before) {
    // The shell runs before first, so an exit in it keeps the built tool from starting. exec keeps
    // the process id, so a start noted by the script is also that of the tool.
    Sandbox::writeFile(
        path, "#!/bin/sh\n" + before + "\nexec '" LUMIDESK_BUNDLE_DIR "/Contents/MacOS/WebStatistics' \"$@\"\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// sed cuts up to the last ") ", because the name itself may hold blanks or parentheses. What
// remains begins with field 3, so field 20 of the rest is field 22 of the whole. The file name
// stands in single quotes and must not contain one.
std::string noteStatisticsToolStart(const std::string& file) {
    // The 22nd field of the process's stat, counted after the name in parentheses.
    return "echo \"$(sed 's/.*) //' /proc/$$/stat | cut -d' ' -f20) $*\" >> '" + file + "'";
}

long long processStartTicks(int pid) {
    const std::string stat = Sandbox::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return -1;
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    // The text after ") " begins with field 3. The loop reads fields 3 to 21 and leaves the stream
    // before field 22; if the line ends early, ticks stays -1.
    for (int i = 3; i < 22 && fields >> field;) ++i;
    long long ticks = -1;
    fields >> ticks;
    return ticks;
}

}  // namespace testsupport
