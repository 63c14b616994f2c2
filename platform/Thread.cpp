/*
 * Runs each body on a detached thread of its own and counts those that have not finished.
 * Thread::start and dispatchGlobalQueue both go through runCounted, so the count includes queue
 * blocks too.
 */
#include "platform/Thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {
struct Live {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};
Live& live() {
    // Never deleted, because detached threads may still lock it during exit.
    static auto* l = new Live;
    return *l;
}

void runCounted(std::function<void()> body) {
    Live& l = live();
    {
        std::lock_guard lock(l.mutex);
        // Counted before the thread exists, so a wait right after start() cannot see 0 too early.
        ++l.count;
    }
    std::thread([body = std::move(body)]() mutable {
        body();
        body = nullptr;  // release captures before we say we are done
        Live& ended = live();
        std::lock_guard lock(ended.mutex);
        --ended.count;
        ended.changed.notify_all();
    }).detach();
}
}  // namespace

// Passes a copy, so this Thread also keeps the captures alive.
void Thread::start() { runCounted(body_); }

int Thread::liveCount() {
    std::lock_guard lock(live().mutex);
    return live().count;
}

bool Thread::waitUntilNoneLive(std::chrono::milliseconds deadline) {
    std::unique_lock lock(live().mutex);
    return live().changed.wait_for(lock, deadline, [] { return live().count == 0; });
}

void dispatchGlobalQueue(std::function<void()> block) { runCounted(std::move(block)); }

}  // namespace platform
