#include "platform/ToolOutput.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
extern "C" {
#include <sys/pidfd.h>  // glibc 2.36 declares it without C linkage
}

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/SudoConversation.h"

namespace platform {
namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a stopped process gets to end on SIGTERM (sudo passes it on to the time limit,
// which ends its tool) before SIGKILL, and how long it may take to go after that.
constexpr milliseconds kTermGrace{2000};
constexpr milliseconds kKillBound{5000};
// The time limit's own statuses for a tool it ended: on SIGTERM, and on SIGKILL after it.
constexpr int kEndedByTimeLimit = 124;
constexpr int kKilledByTimeLimit = 137;

int millisecondsUntil(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}
}  // namespace

ToolOutput::ToolOutput(std::string toolPath) : toolPath_(std::move(toolPath)) {}

ToolOutput::~ToolOutput() {
    conversation_.reset();
    if (pid_ > 0 && !reaped_) reapInBackground(pid_);
    if (exitFd_ >= 0) ::close(exitFd_);
}

void ToolOutput::attach(pid_t process, Clock::time_point timeLimit, std::unique_ptr<SudoConversation> conversation) {
    closeWrite();
    pid_ = process;
    timeLimit_ = timeLimit;
    exitFd_ = static_cast<int>(pidfd_open(process, 0));
    conversation_ = std::move(conversation);
}

bool ToolOutput::reap() {
    if (reaped_ || pid_ <= 0) return reaped_ = true;
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) rawStatus_ = raw;
    // ECHILD: somebody took its status already; either way it is gone.
    if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
    return reaped_;
}

bool ToolOutput::waitUntilReaped(milliseconds bound) {
    const auto until = Clock::now() + bound;
    while (!reap()) {
        if (Clock::now() >= until) return false;
        if (exitFd_ >= 0) {
            pollfd p{exitFd_, POLLIN, 0};
            ::poll(&p, 1, std::min(millisecondsUntil(until), 100));
        } else {
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    return true;
}

void ToolOutput::stop() {
    if (reap()) return;
    // As root the whole group goes at once. Through sudo only sudo can be signalled: it
    // passes SIGTERM on to the time limit, which ends the tool (with SIGKILL after a grace);
    // a sudo that does not pass it on leaves the tool to the time limit's own end. Either
    // way sudo ends only once the tool has, and it is waited for until then.
    const auto signalled = [this](int number) { return ::kill(-pid_, number) == 0 || ::kill(pid_, number) == 0; };
    signalled(SIGTERM);
    auto termEnd = Clock::now() + kTermGrace;
    if (timeLimit_ != Clock::time_point::max()) termEnd = std::max(termEnd, timeLimit_ + kKillAfter + kTermGrace);
    if (waitUntilReaped(std::chrono::duration_cast<milliseconds>(termEnd - Clock::now()))) return;
    if (!signalled(SIGKILL) || !waitUntilReaped(kKillBound)) {
        reapInBackground(pid_);
        reaped_ = true;
    }
}

bool ToolOutput::endedByTimeLimit() const {
    if (timeLimit_ == Clock::time_point::max() || Clock::now() < timeLimit_) return false;
    return WIFEXITED(rawStatus_) &&
           (WEXITSTATUS(rawStatus_) == kEndedByTimeLimit || WEXITSTATUS(rawStatus_) == kKilledByTimeLimit);
}

void ToolOutput::endConversation(milliseconds grace) {
    if (conversation_) conversation_->finish(grace);
    conversation_.reset();
}

ToolOutput::Ending ToolOutput::finish(std::string& output, size_t chunkSize, Clock::time_point deadline,
                                      milliseconds grace) {
    if (finished_) return Ending::Ended;
    finished_ = true;
    std::vector<char> chunk(std::max<size_t>(chunkSize, 1));
    bool atEnd = readFd() < 0;
    bool ended = reap();
    Clock::time_point until = ended ? Clock::now() + grace : deadline;
    while (!(atEnd && ended)) {
        if (Clock::now() >= until) {
            if (ended) break;  // something the tool left running holds its output open
            stop();
            closeRead();
            endConversation(milliseconds(0));
            return Ending::TimedOut;
        }
        pollfd fds[2];
        nfds_t count = 0;
        if (!atEnd) fds[count++] = {readFd(), POLLIN, 0};
        const bool watchExit = !ended && exitFd_ >= 0;
        if (watchExit) fds[count++] = {exitFd_, POLLIN, 0};
        int timeout = millisecondsUntil(until);
        if (!ended && exitFd_ < 0) timeout = std::min(timeout, 10);  // no pidfd: look now and then
        if (::poll(fds, count, timeout) < 0 && errno != EINTR) std::this_thread::sleep_for(milliseconds(10));
        if (!atEnd && fds[0].revents != 0) {
            if (size_t n = read(chunk.data(), chunk.size()))
                output.append(chunk.data(), n);
            else
                atEnd = true;
        }
        if (!ended && reap()) {
            ended = true;
            until = Clock::now() + grace;
        }
    }
    closeRead();
    endConversation(grace);
    return endedByTimeLimit() ? Ending::TimedOut : Ending::Ended;
}

}  // namespace platform
