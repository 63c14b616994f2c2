// Runs a piece of a test in a forked child: the downloader's view registers for transfer
// events for good and a successful installation ends its process, so each road gets a
// process of its own. The child's failures (gtest's and sanitizers') come back in its
// output; it exits 0 only when it had none.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace reliability {

struct ChildOutcome {
    bool ended = false;  // false: killed at the deadline
    int status = -1;     // exit code, or 128 + signal
    std::string output;  // standard output and error of the child
};

// The calling process must have no threads of its own (a forked child keeps only the
// forking thread; sanitizers refuse threads after a multi-threaded fork).
ChildOutcome runForked(const std::function<void()>& body, std::chrono::seconds deadline,
                       const std::string& outputPath);

// The two halves of runForked, for children that run side by side.
pid_t startForked(const std::function<void()>& body, const std::string& outputPath);
ChildOutcome waitForked(pid_t pid, std::chrono::seconds deadline, const std::string& outputPath);

// The child's verdict as a test failure in the parent.
void expectChildPassed(const ChildOutcome& outcome);

}  // namespace reliability
