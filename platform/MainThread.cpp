#include "platform/MainThread.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace platform {
namespace {

struct Request {
    void (*fn)(void*) = nullptr;
    void* context = nullptr;
    std::function<void()> function;  // only for requests nobody waits for
    std::atomic<int> done{0};
    bool waited = false;
    Request* next = nullptr;
};

struct Queue {
    std::mutex mutex;
    Request* head = nullptr;
    Request* tail = nullptr;
    std::atomic<void (*)()> wake{nullptr};
    std::atomic<std::thread::id> mainThread{};
};

Queue& queue() {
    static auto* q = new Queue;  // never destroyed: workers may hop during exit
    return *q;
}

void enqueue(Request* r) {
    Queue& q = queue();
    bool wasEmpty;
    {
        std::lock_guard lock(q.mutex);
        wasEmpty = q.head == nullptr;
        if (q.tail) q.tail->next = r; else q.head = r;
        q.tail = r;
    }
    if (wasEmpty)
        if (auto wake = q.wake.load(std::memory_order_acquire)) wake();
}

}  // namespace

bool isMainThread() { return queue().mainThread.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

void performOnMainThread(std::function<void()> fn, bool waitUntilDone) {
    if (waitUntilDone) {
        performOnMainThreadAndWait(fn);
        return;
    }
    auto* r = new Request;
    r->function = std::move(fn);
    enqueue(r);
}

void performOnMainThreadAndWait(void (*fn)(void*), void* context) {
    if (isMainThread()) {
        fn(context);
        return;
    }
    Request r;
    r.fn = fn;
    r.context = context;
    r.waited = true;
    enqueue(&r);
    // Spin briefly: at full speed the main thread answers within microseconds.
    for (int i = 0; i < 2000 && !r.done.load(std::memory_order_acquire); ++i) {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }
    while (r.done.load(std::memory_order_acquire) == 0) r.done.wait(0, std::memory_order_acquire);
    // 1: run, the main thread may still be inside notify; 2: it has let go of the request.
    while (r.done.load(std::memory_order_acquire) != 2) {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }
}

namespace mainthread {

void becomeMainThread() { queue().mainThread.store(std::this_thread::get_id()); }

void setWakeHandler(void (*wake)()) { queue().wake.store(wake, std::memory_order_release); }

int drainQueue() {
    Queue& q = queue();
    Request* batch;
    {
        std::lock_guard lock(q.mutex);
        batch = q.head;
        q.head = q.tail = nullptr;
    }
    int count = 0;
    while (batch) {
        Request* r = batch;
        batch = r->next;
        ++count;
        if (r->waited) {
            r->fn(r->context);
            // The request lives on the waiter's stack: after the store of 2 it may vanish.
            r->done.store(1, std::memory_order_release);
            r->done.notify_one();
            r->done.store(2, std::memory_order_release);
        } else {
            r->function();
            delete r;
        }
    }
    return count;
}

}  // namespace mainthread
}  // namespace platform
