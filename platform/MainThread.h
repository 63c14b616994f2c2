// Work carried to the main thread. Requests from one thread reach the main thread in the
// order they were asked for: a FIFO queue, and beside it a hand-over for one waited
// request, which a waiter takes only while nothing of its own is queued. A waiting
// request returns once the main thread has run it.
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

namespace mainthread {
// For backends: the calling thread becomes the main thread.
void becomeMainThread();
// For backends: called with true when the queue turns non-empty (wake the loop).
void setWakeHandler(void (*wake)());
// For backends, on the main thread: runs every request queued so far; returns how many.
int drainQueue();
}  // namespace mainthread

}  // namespace platform
