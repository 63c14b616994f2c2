/*
 * Runs a function in a forked copy of the test process and brings its output and exit code back to
 * the parent. The constructor forks with output going to a temporary file; reap() alone calls
 * waitpid and fills ended_ and status_, and running(), waitForExit(), finish() and the destructor
 * go through it. The child leads its own process group, so killGroup() also reaches processes it
 * started there. expectPassesInChild() ties these together and searches the output for sanitizer
 * reports.
 */
#include "tests/support/ForkedChild.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/Sandbox.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMIDESK_CLANG_TSAN 1
#endif
#endif

namespace testsupport {

ForkedChild::ForkedChild(const std::function<void()>& body, Stdout stdoutBuffering) {
    // A fork copies only the calling thread, so a lock held by another would stay locked in the
    // child, where body may need it.
    if (const int threads = otherThreads(); threads > 0) {
        ADD_FAILURE() << "not forked: " << threads << " other threads run in this process";
        return;
    }
    char tmpl[] = "/tmp/lumidesk-forked-XXXXXX";
    const int out = ::mkostemp(tmpl, O_CLOEXEC);
    if (out < 0) {
        ADD_FAILURE() << "no file for the child's output";
        return;
    }
    outputPath_ = tmpl;
    std::fflush(nullptr);  // nothing buffered is written twice
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);  // so that its group can be ended at a deadline
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);  // the copy on 0 stays open
        // Output to a file is fully buffered by default, so the parent would see nothing before a
        // flush, and a killed child's buffered text would be lost.
        if (stdoutBuffering == Stdout::Unbuffered) std::setvbuf(stdout, nullptr, _IONBF, 0);
        body();
        // Failures recorded in the child stay in its memory; the exit code carries them to the
        // parent.
        const bool failed = ::testing::Test::HasFailure();
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the parent, and also
        // the flushing of stdio, hence the fflush before it.
        _exit(failed ? 1 : 0);
    }
    ::close(out);
    if (pid_ < 0) ADD_FAILURE() << "fork failed";
}

ForkedChild::~ForkedChild() {
    if (started() && !ended_) {
        killGroup(SIGKILL);
        reap(true);
    }
    std::error_code ec;
    if (!outputPath_.empty()) std::filesystem::remove(outputPath_, ec);
}

bool ForkedChild::reap(bool block) {
    if (!started()) return true;
    if (ended_) return true;
    int raw = 0;
    // With WNOHANG a child that still runs gives 0, which is not pid_.
    if (::waitpid(pid_, &raw, block ? 0 : WNOHANG) != pid_) return false;
    ended_ = true;
    // An exit code of 1 stays 1; an end by SIGKILL, signal 9, gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

bool ForkedChild::running() { return started() && !reap(false); }

bool ForkedChild::waitForExit(std::chrono::milliseconds deadline) {
    return started() && waitFor([&] { return reap(false); }, deadline);
}

bool ForkedChild::finish(std::chrono::milliseconds deadline) {
    const bool ended = waitForExit(deadline);
    if (started()) {
        // Done even when the child ended in time, to end processes it left in its group. The
        // result still tells whether the deadline was met, as it was taken before the kill.
        killGroup(SIGKILL);
        reap(true);
    }
    return ended;
}

void ForkedChild::kill(int signal) {
    // Once reaped, the pid may be given to another process, so it gets no more signals.
    if (started() && !ended_) ::kill(pid_, signal);
}

void ForkedChild::killGroup(int signal) {
    if (!started()) return;
    ::kill(-pid_, signal);
    if (!ended_) ::kill(pid_, signal);  // before its setpgid the group is not yet its own
}

std::string ForkedChild::output() const { return outputPath_.empty() ? "" : Sandbox::readFile(outputPath_); }

void expectPassesInChild(const std::function<void()>& body, std::chrono::milliseconds deadline) {
    ForkedChild child(body);
    if (!child.started()) return;
    const bool ended = child.finish(deadline);
    const std::string output = child.output();
    EXPECT_TRUE(ended) << "the child did not end by its deadline\n" << output;
    EXPECT_EQ(child.exitStatus(), 0) << output;
    // Checked apart from the exit code, because a sanitizer can report an error and let the
    // program go on to exit with 0.
    if (const char* report = sanitizerReport(output))
        ADD_FAILURE() << "the child reported: " << report << "\n" << output;
}

const char* sanitizerReport(const std::string& output) {
    // The first match in this list wins, not the first in the output.
    for (const char* report :
         {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer", "runtime error:"})
        if (output.find(report) != std::string::npos) return report;
    return nullptr;
}

int otherThreads() {
#if defined(__SANITIZE_THREAD__) || defined(LUMIDESK_CLANG_TSAN)
    return 0;  // TSan's own background thread is counted, and TSan copes with it at a fork
#else
    std::error_code ec;
    int threads = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++threads;
    // The folder has one entry per thread and the calling thread is taken off, so 3 entries give
    // 2.
    return threads - 1;
#endif
}

}  // namespace testsupport
