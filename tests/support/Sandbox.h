// A temporary folder per test, used as HOME and as the simulated system root, removed
// afterwards, with the package server over its package folder. Also points the
// in-process flow at the built bundle.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/package_server/PackageServer.h"
#include "tests/support/Deadlines.h"

namespace testsupport {

class Sandbox {
public:
    Sandbox();   // new temp dir; HOME and the system root setting point into it
    ~Sandbox();  // stops the server, removes the folder
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& path() const { return path_; }
    std::string home() const { return path_ + "/home"; }
    std::string root() const { return path_ + "/root"; }
    // What the package server serves under /soft/.
    std::string packageFolder() const { return path_ + "/soft"; }
    // Where a test lays out the downloader's own bundle: what lies beside it (the channel
    // file, the version record) is then the test's.
    std::string bundlePath() const { return path_ + "/LumideskDownloader.app"; }

    // The package server over packageFolder() on loopback. The first start takes a new
    // port and points the download host at it; a restart (with another fault, say) takes
    // the same port again, so that an address the view keeps leads to the new server.
    void startServer(int64_t throttle = 0);
    void startServer(const PackageFault& fault, int64_t throttle = 0);
    void stopServer();
    bool serving() const { return server_ != nullptr; }
    PackageServer& server() const;                  // the one running now
    std::vector<RecordedRequest> requests() const;  // of every server so far
    std::vector<RecordedRequest> gets() const;
    void setDownloadHost(const std::string& hostAndPort);

    static std::string readFile(const std::string& path);
    static void writeFile(const std::string& path, const std::string& contents);
    static bool exists(const std::string& path);

private:
    std::string path_;
    std::string oldHome_;
    int port_ = 0;
    std::unique_ptr<PackageServer> server_;
    std::vector<RecordedRequest> earlierRequests_;
};

// Empty when the two byte strings are equal; otherwise their sizes and the first byte
// at which they differ, for a readable failure.
std::string difference(const std::string& actual, const std::string& expected);

// Polls cond until it holds or the deadline passes. A cond that starts a process polls
// at a longer interval, so the wait itself does not load the machine it waits on.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline,
             std::chrono::milliseconds interval = std::chrono::milliseconds(5));

// The stand-in statistics tool's lines in the order the downloader started the tools.
// Tools started one after the other run side by side, so the record itself
// (WebStatistics.log, recordedStatisticsLines) may hold them in another order.
std::vector<std::string> statisticsLines(const std::string& home);
std::vector<std::string> recordedStatisticsLines(const std::string& home);
// Of such lines: the codes of the events ("14 <code>") in order, and the submits ("13").
std::vector<std::string> statisticsCodes(const std::vector<std::string>& lines);
size_t statisticsSubmits(const std::vector<std::string>& lines);

// Writes an executable statistics tool at path: a shell script that runs before (the
// tool's arguments are "$@") and then the built stand-in with the same arguments.
void writeStatisticsTool(const std::string& path, const std::string& before);
// Shell text that appends "<start> <arguments>" to file, the start being the process's
// start in clock ticks since boot (monotonic, so tools started one after the other never
// note a later one as started first).
std::string noteStatisticsToolStart(const std::string& file);
// A process's start in clock ticks since boot; -1 when it is gone.
long long processStartTicks(int pid);

}  // namespace testsupport
