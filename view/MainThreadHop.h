// The flow's one way onto the main thread: every change that the flow makes to a view
// from another thread goes through here, and so reaches the main thread in the order it
// was asked for (both forms keep one order, see platform/MainThread.h).
#pragma once

#include <functional>
#include <utility>

#include "platform/MainThread.h"

// Any thread. Runs change on the main thread: at once when called there, otherwise queued
// behind every earlier change; does not wait.
inline void onMainThread(std::function<void()> change) {
    if (platform::isMainThread())
        change();
    else
        platform::performOnMainThread(std::move(change), false);
}

// Any thread. Runs fn(context) on the main thread and returns once it has run. Allocates
// nothing: this is the per-block hop of a transfer.
inline void onMainThreadAndWait(void (*fn)(void*), void* context) { platform::performOnMainThreadAndWait(fn, context); }

// The same for a callable that lives on the caller's stack until the call returns.
template <class F>
void onMainThreadAndWait(F& f) {
    onMainThreadAndWait([](void* c) { (*static_cast<F*>(c))(); }, &f);
}
