/*
 * Turns SIGTERM into a callback run by the backend's watch on a pipe. The pipe is created before
 * the handler is installed, and the watch comes last, so a signal that arrives between those steps
 * leaves its byte waiting in the pipe.
 */
#include "platform/TerminationSignal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Backend.h"
#include "platform/Log.h"

namespace platform {
namespace {
int pipeFds[2] = {-1, -1};

// Only async-signal-safe calls here: the rest happens on the main thread.
void onTerminationSignal(int) {
    // The write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const char byte = 't';
    ssize_t ignored = ::write(pipeFds[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void onPipeReadable(const std::function<void()>& onSignal) {
    char bytes[64];
    // The loop empties the non-blocking pipe, so several signals waiting together lead to one
    // onSignal call.
    bool signalled = false;
    while (::read(pipeFds[0], bytes, sizeof bytes) > 0) signalled = true;
    if (!signalled) return;
    log("SIGTERM received");
    onSignal();
}
}  // namespace

void listenForTerminationSignal(std::function<void()> onSignal) {
    if (pipeFds[0] >= 0) return;
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        log("SIGTERM cannot be handled: %s", std::strerror(errno));
        return;
    }
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the tools' pipes are read without looking for EINTR
    ::sigaction(SIGTERM, &action, nullptr);
    backend().watchReadable(pipeFds[0], [on = std::move(onSignal)] { onPipeReadable(on); });
}

}  // namespace platform
