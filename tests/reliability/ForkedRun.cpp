/*
 * Forks a child to run a test body and turns its end into an outcome the parent can check. The
 * child writes standard output and error to a file and reports gtest failures through its exit
 * code. The parent polls until the child ends or the deadline passes, kills what is left of its
 * process group, and only then reads the file.
 */
#include "tests/reliability/ForkedRun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

using namespace std::chrono_literals;

namespace reliability {

pid_t startForked(const std::function<void()>& body, const std::string& outputPath) {
    if (const int threads = testsupport::otherThreads(); threads > 0) {
        ADD_FAILURE() << "not forked: " << threads << " other threads run in this process";
        return -1;
    }
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);  // the parent ends the child's whole group at the deadline
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) _exit(90);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::close(out);
        // Unbuffered, so that output printed before a SIGKILL or a crash still reaches the file.
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        body();
        // The child inherits the test's result so far: a failure recorded before the fork also
        // makes it exit 1.
        const bool failed = ::testing::Test::HasFailure();
        std::fflush(nullptr);
        _exit(failed ? 1 : 0);
    }
    return pid;
}

ChildOutcome waitForked(pid_t pid, std::chrono::seconds deadline, const std::string& outputPath) {
    ChildOutcome outcome;
    // Must return here: waitpid would take -1 as any child, and kill(-pid) would name process 1.
    if (pid < 0) {
        outcome.output = "fork failed";
        return outcome;
    }
    int raw = 0;
    // Counted from this call, not from the fork.
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (::waitpid(pid, &raw, WNOHANG) == pid) {
            outcome.ended = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    ::kill(-pid, SIGKILL);  // whatever the child left running in its group
    // A child killed at the deadline gives 128 + 9 = 137, with ended still false.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    outcome.output = testsupport::Sandbox::readFile(outputPath);
    return outcome;
}

ChildOutcome runForked(const std::function<void()>& body, std::chrono::seconds deadline,
                       const std::string& outputPath) {
    return waitForked(startForked(body, outputPath), deadline, outputPath);
}

void expectChildPassed(const ChildOutcome& outcome) {
    EXPECT_TRUE(outcome.ended) << "the child did not end by its deadline\n" << outcome.output;
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    // Searched for separately, since UndefinedBehaviorSanitizer by default reports and runs on,
    // leaving the exit code 0.
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                               "runtime error:"})
        EXPECT_EQ(outcome.output.find(report), std::string::npos) << outcome.output;
}

}  // namespace reliability
