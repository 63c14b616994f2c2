// Sleeping on a 32-bit atomic word and waking its sleepers, as the kernel offers it: the
// main-thread hand-over waits and wakes with one system call each, and with none at all
// while nobody sleeps.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform::futex {

// Sleeps while word holds expected, for at most timeoutNanos; may also return early
// (a wake-up, a signal): the caller looks at the word again.
void wait(std::atomic<uint32_t>& word, uint32_t expected, int64_t timeoutNanos);
void wakeOne(std::atomic<uint32_t>& word);

}  // namespace platform::futex
