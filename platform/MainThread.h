// Work carried to the main thread. Requests from one thread reach the main thread in the
// order they were asked for: a FIFO queue, and beside it a hand-over for one waited
// request, which a waiter takes only while nothing of its own is queued. A waiting
// request returns once the main thread has run it; the waiter sleeps meanwhile.
//
// The rule for a stream of waited hops (a transfer's, one per block):
// 1. While a BesideMainThread lives, its thread and the main thread run on one CPU.
// 2. So a hop's two wake-ups stay on that CPU: no other CPU is woken, nothing spins.
// 3. After a waited hop the main thread sleeps on a futex for the next request, not in the loop,
// 4. until 16 ms after it left the run loop; then the loop turns once (redraw, input).
// 5. Requests keep their order: the hand-over is taken only while the waiter has nothing queued.
#pragma once

#include <functional>
#include <utility>

namespace platform {

bool isMainThread();

// Runs fn on the main thread. From the main thread itself: with wait, at once; without,
// on the next turn of the run loop.
void performOnMainThread(std::function<void()> fn, bool waitUntilDone);

// The allocation-free waiting form, for the per-block hop of a transfer. From the main
// thread itself, fn runs at once.
void performOnMainThreadAndWait(void (*fn)(void*), void* context);

template <class F>
void performOnMainThreadAndWait(F& f) {
    performOnMainThreadAndWait([](void* c) { (*static_cast<F*>(c))(); }, &f);
}

// For a thread about to hop once per block (a transfer): while it lives, the thread is held
// to the CPU it is on and the main thread, from its next turn on, to the same one, so that
// each hop wakes a thread on the waker's own CPU, not a sleeping CPU elsewhere. Held for the
// stream alone: threads and processes started meanwhile by either thread inherit the CPU.
// Both get their own CPUs back at the end (the main thread on its next turn); neither end
// waits for the main thread. With streams at once, the main thread follows the newest.
class BesideMainThread {
public:
    BesideMainThread();
    ~BesideMainThread();
    BesideMainThread(const BesideMainThread&) = delete;
    BesideMainThread& operator=(const BesideMainThread&) = delete;

private:
    bool held_ = false;
    bool mainHeld_ = false;
    alignas(8) unsigned char ownCpus_[128];  // the thread's CPU set before (a cpu_set_t)
};

namespace mainthread {
// For backends: the calling thread becomes the main thread.
void becomeMainThread();
// For backends: called with true when the queue turns non-empty (wake the loop).
void setWakeHandler(void (*wake)());
// For backends, on the main thread: runs every request queued so far; returns how many.
int drainQueue();
}  // namespace mainthread

}  // namespace platform
