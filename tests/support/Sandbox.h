// A temporary folder per test, used as HOME and as the simulated system root, removed
// afterwards. Also points the in-process flow at the built bundle.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/Deadlines.h"

namespace testsupport {

class Sandbox {
public:
    Sandbox();  // new temp dir; HOME and the system root setting point into it
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& path() const { return path_; }
    std::string home() const { return path_ + "/home"; }
    std::string root() const { return path_ + "/root"; }

    static std::string readFile(const std::string& path);
    static void writeFile(const std::string& path, const std::string& contents);
    static bool exists(const std::string& path);

private:
    std::string path_;
    std::string oldHome_;
};

// Empty when the two byte strings are equal; otherwise their sizes and the first byte
// at which they differ, for a readable failure.
std::string difference(const std::string& actual, const std::string& expected);

// Polls cond until it holds or the deadline passes. A cond that starts a process polls
// at a longer interval, so the wait itself does not load the machine it waits on.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline,
             std::chrono::milliseconds interval = std::chrono::milliseconds(5));

// Lines of $HOME/Library/Logs/WebStatistics.log (the stand-in statistics tool's record).
std::vector<std::string> statisticsLines(const std::string& home);

}  // namespace testsupport
