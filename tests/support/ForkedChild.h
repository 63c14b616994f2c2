// Runs a function of the test in a forked child process, for what changes a process for
// good: the view registers for transfer events once, a successful installation ends its
// process, the log file rewires the standard streams. The child runs in a process group
// of its own with its standard output and error in a file of its own, standard output
// unbuffered unless the body is to set that itself; once the function returns it exits
// with 0, or 1 when the test failed in it. Every wait has a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

class ForkedChild {
public:
    enum class Stdout { Unbuffered, AsTheBodySetsIt };

    // Forks only while no other thread runs in this process (a child keeps only the
    // forking thread, and a lock another thread held stays locked in it for good);
    // otherwise the test fails and nothing is started.
    explicit ForkedChild(const std::function<void()>& body, Stdout stdoutBuffering = Stdout::Unbuffered);
    ~ForkedChild();  // a child still running is killed with its group
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running();
    // Waits up to deadline for the child's own end and leaves its group alone (a tool it
    // started may still have to write); true when it ended.
    bool waitForExit(std::chrono::milliseconds deadline);
    // The same, but at the deadline kills the child's group, and afterwards whatever the
    // child left running in it; true when it ended by itself.
    bool finish(std::chrono::milliseconds deadline);
    int exitStatus() const { return status_; }  // exit code, or 128 + signal; -1 before the end
    void kill(int signal);                      // the child alone
    void killGroup(int signal);                 // the child and what runs in its group
    std::string output() const;                 // so far

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
    std::string outputPath_;
};

// Runs body in a forked child and fails the test unless the child
// ends by the deadline with status 0 and no sanitizer report; the child's output is then
// the failure's message.
void expectPassesInChild(const std::function<void()>& body, std::chrono::milliseconds deadline);

// The first sanitizer report in a child's output, or nullptr when there is none.
const char* sanitizerReport(const std::string& output);

// Threads of this process other than the caller's.
int otherThreads();

}  // namespace testsupport
