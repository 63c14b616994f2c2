// Runs a program of ours as a separate process for tests: argv, environment additions,
// captured output, exit status, with a deadline on every wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {});
    ~ChildProcess();  // kills the child if it still runs

    pid_t pid() const { return pid_; }
    // Waits up to deadline; true when it exited (status in exitStatus()).
    bool waitForExit(std::chrono::milliseconds deadline);
    int exitStatus() const { return status_; }  // exit code, or 128 + signal
    // Once it has exited: its largest resident set.
    long peakResidentKiB() const { return peakResidentKiB_; }
    bool running();
    void kill(int signal);
    std::string output() const;  // standard output and error together

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    long peakResidentKiB_ = 0;
    std::string outputPath_;
};

// Whether the process has ended (gone, or a zombie nobody has reaped yet).
bool processGone(pid_t pid);

}  // namespace testsupport
