/*
 * Wraps the Linux futex system call as a timed sleep and a single wake on a process-private atomic
 * word.
 */
#include "platform/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace platform::futex {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the kernel sees the atomic's own word");

uint32_t* address(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

}  // namespace

void wait(std::atomic<uint32_t>& word, uint32_t expected, int64_t timeoutNanos) {
    if (timeoutNanos <= 0) return;
    // A relative time: 1500000000 splits into 1 s and 500000000 ns.
    const timespec timeout{static_cast<time_t>(timeoutNanos / 1000000000),
                           static_cast<long>(timeoutNanos % 1000000000)};
    // The kernel compares the word with expected before sleeping, so a change made just before the
    // call is not slept through.
    syscall(SYS_futex, address(word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

void wakeOne(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace platform::futex
