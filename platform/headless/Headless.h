// The headless backend: the platform with no display, for tests. The test's thread is
// the main thread and turns the run loop itself.
#pragma once

#include <chrono>
#include <functional>

namespace platform::headless {

// Makes the calling thread the main thread (call once, before the flow runs).
void becomeMainThread();

// Runs main-thread requests until pred() holds or the deadline passes; returns pred().
bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline);
// Runs main-thread requests for the given time.
void runFor(std::chrono::milliseconds duration);

int windowShowCount();
int windowHideCount();

}  // namespace platform::headless
