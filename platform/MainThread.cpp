#include "platform/MainThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Futex.h"

namespace platform {
namespace {

// After a waited hop the main thread waits for the next request outside the run loop, but
// turns the loop at least this often (a frame), so the window still redraws and input is
// still handled while a transfer hops once per block.
constexpr int64_t kSlice = 16'000'000;
// A sleeping waiter looks at its word again this often, whatever wakes it.
constexpr int64_t kWaiterSleep = 100'000'000;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The queue's lock is held for a few instructions: a short spin beats sleeping in the
// kernel and being woken, which would cost the hop several microseconds.
std::unique_lock<std::mutex> lockBriefly(std::mutex& m) {
    for (int i = 0; i < 256; ++i) {
        if (m.try_lock()) return std::unique_lock<std::mutex>(m, std::adopt_lock);
        cpuRelax();
    }
    return std::unique_lock<std::mutex>(m);
}

// Where the main thread is, as far as a new request is concerned. InLoop: in the run loop,
// or running a request, which may turn a nested loop: a new request wakes the loop.
// Draining: between requests, it looks for the next before it sleeps or leaves: nobody
// wakes it. Sleeping: on wakeups, until a request or the end of its slice.
enum MainState : uint32_t { kInLoop, kDraining, kSleeping };

struct alignas(64) MainSignal {
    std::atomic<uint32_t> state{kInLoop};
    std::atomic<uint32_t> wakeups{0};
};

// The waited hop's own hand-over, beside the queue: one waiter at a time, no lock, nothing
// allocated. A waiter that finds it taken, or finds requests queued (which must run
// first), takes the queue.
enum SlotPhase : uint32_t { kFree, kClaimed, kPosted, kDone };
constexpr uint32_t kPhase = 3;
constexpr uint32_t kWaiterSleeps = 4;  // beside the phase: the waiter sleeps on the word

struct alignas(64) HopSlot {
    std::atomic<uint32_t> word{kFree};
    void (*fn)(void*) = nullptr;  // these: the waiter's while it claims, the main thread's once posted
    void* context = nullptr;
};

struct Request {
    void (*fn)(void*) = nullptr;
    void* context = nullptr;
    std::function<void()> function;  // only for requests nobody waits for
    std::atomic<uint32_t> done{0};   // for a waiter: 1 run, 2 let go of by the main thread
    bool waited = false;
    Request* next = nullptr;
};

struct Queue {
    std::mutex mutex;
    Request* head = nullptr;  // under mutex
    Request* tail = nullptr;
    alignas(64) std::atomic<bool> pending{false};  // head != nullptr, read without the lock
    std::atomic<void (*)()> wake{nullptr};
    std::atomic<std::thread::id> mainThread{};
};

struct Shared {
    Queue queue;
    MainSignal signal;
    HopSlot slot;
    // Main thread only.
    int depth = 0;             // drains in progress (a request may run a nested loop)
    bool slotRunning = false;  // the slot's request runs (and may turn a nested loop)
};

Shared& shared() {
    static auto* s = new Shared;  // never destroyed: workers may hop during exit
    return *s;
}

uint32_t phaseOf(const HopSlot& h) { return h.word.load(std::memory_order_acquire) & kPhase; }

// Main thread.
bool anythingAsked(Shared& s) {
    return s.queue.pending.load(std::memory_order_seq_cst) ||
           (!s.slotRunning && (s.slot.word.load(std::memory_order_seq_cst) & kPhase) == kPosted);
}

// After a request went in (a store that anythingAsked sees) and the main thread's state was
// read after it: has the main thread look. Each side stores before it reads the other's
// word, so either the main thread sees the request before it sleeps or leaves, or the
// poster sees the state it is in.
void wakeMain(Shared& s, uint32_t state) {
    if (state == kSleeping) {
        s.signal.wakeups.fetch_add(1, std::memory_order_seq_cst);
        futex::wakeOne(s.signal.wakeups);
    } else if (state == kInLoop) {
        if (auto wake = s.queue.wake.load(std::memory_order_acquire)) wake();
    }
}

void enqueue(Shared& s, Request* r) {
    bool wasEmpty;
    {
        auto lock = lockBriefly(s.queue.mutex);
        wasEmpty = s.queue.head == nullptr;
        if (s.queue.tail)
            s.queue.tail->next = r;
        else
            s.queue.head = r;
        s.queue.tail = r;
        s.queue.pending.store(true, std::memory_order_seq_cst);
    }
    if (wasEmpty) wakeMain(s, s.signal.state.load(std::memory_order_seq_cst));
}

Request* pop(Queue& q) {
    if (!q.pending.load(std::memory_order_acquire)) return nullptr;
    auto lock = lockBriefly(q.mutex);
    Request* r = q.head;
    if (!r) return nullptr;
    q.head = r->next;
    if (!q.head) {
        q.tail = nullptr;
        q.pending.store(false, std::memory_order_relaxed);
    }
    return r;
}

// A request may turn a nested loop: while it runs, a new request wakes the loop.
struct RunningRequest {
    explicit RunningRequest(Shared& s) : signal(s.signal) { signal.state.store(kInLoop, std::memory_order_seq_cst); }
    ~RunningRequest() { signal.state.store(kDraining, std::memory_order_seq_cst); }
    MainSignal& signal;
};

// True for a waited request.
bool runRequest(Shared& s, Request* r) {
    RunningRequest running(s);
    if (r->waited) {
        r->fn(r->context);
        // The request lives on the waiter's stack: after the store of 2 it may vanish.
        r->done.store(1, std::memory_order_release);
        futex::wakeOne(r->done);
        r->done.store(2, std::memory_order_release);
        return true;
    }
    r->function();
    delete r;
    return false;
}

bool runSlot(Shared& s) {
    HopSlot& h = s.slot;
    if (s.slotRunning || phaseOf(h) != kPosted) return false;  // a nested loop leaves a running one be
    s.slotRunning = true;
    {
        RunningRequest running(s);
        h.fn(h.context);
    }
    s.slotRunning = false;
    // From here on the slot is the waiter's again; the word itself lives for good.
    const uint32_t before = h.word.fetch_add(kDone - kPosted, std::memory_order_acq_rel);
    if (before & kWaiterSleeps) futex::wakeOne(h.word);
    return true;
}

// Runs requests one at a time, so that a request that turns a nested loop still sees the
// rest in order. The slot's may go first: a waiter uses the slot only while nothing of its
// own waits in the queue. Sets waited when a waited request ran.
int runQueued(Shared& s, bool& waited) {
    int count = 0;
    for (;; ++count) {
        if (runSlot(s)) {
            waited = true;
            continue;
        }
        Request* r = pop(s.queue);
        if (!r) return count;
        if (runRequest(s, r)) waited = true;
    }
}

// Sleeps until a request comes or the deadline passes; true when one is there. Leaves the
// state at Draining either way.
bool awaitNext(Shared& s, int64_t deadline) {
    if (anythingAsked(s)) return true;
    MainSignal& m = s.signal;
    m.state.store(kSleeping, std::memory_order_seq_cst);
    for (;;) {
        const uint32_t seen = m.wakeups.load(std::memory_order_seq_cst);
        if (anythingAsked(s)) break;
        const int64_t left = deadline - nowNanos();
        if (left <= 0) break;
        futex::wait(m.wakeups, seen, left);
    }
    m.state.store(kDraining, std::memory_order_seq_cst);
    return anythingAsked(s);
}

// The waiter's side of the slot: false when the slot is taken or requests are queued.
bool hopThroughSlot(Shared& s, void (*fn)(void*), void* context) {
    HopSlot& h = s.slot;
    uint32_t free = kFree;
    if (!h.word.compare_exchange_strong(free, kClaimed, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    // Whatever this thread queued before must run first; another thread's requests have no
    // order with this one, and may come before or after.
    if (s.queue.pending.load(std::memory_order_seq_cst)) {
        h.word.store(kFree, std::memory_order_release);
        return false;
    }
    h.fn = fn;
    h.context = context;
    h.word.store(kPosted, std::memory_order_seq_cst);
    wakeMain(s, s.signal.state.load(std::memory_order_seq_cst));
    uint32_t word = h.word.fetch_or(kWaiterSleeps, std::memory_order_acq_rel) | kWaiterSleeps;
    while ((word & kPhase) != kDone) {
        futex::wait(h.word, word, kWaiterSleep);
        word = h.word.load(std::memory_order_acquire);
    }
    h.word.store(kFree, std::memory_order_release);
    return true;
}

void hopThroughQueue(Shared& s, void (*fn)(void*), void* context) {
    Request r;
    r.fn = fn;
    r.context = context;
    r.waited = true;
    enqueue(s, &r);
    while (r.done.load(std::memory_order_acquire) == 0) futex::wait(r.done, 0, kWaiterSleep);
    // 1: run, the main thread may still be inside the wake-up; 2: it has let go of the request.
    while (r.done.load(std::memory_order_acquire) != 2) cpuRelax();
}

}  // namespace

bool isMainThread() { return shared().queue.mainThread.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

void performOnMainThread(std::function<void()> fn, bool waitUntilDone) {
    if (waitUntilDone) {
        performOnMainThreadAndWait(fn);
        return;
    }
    auto* r = new Request;
    r->function = std::move(fn);
    enqueue(shared(), r);
}

// The waiter never spins: beside the main thread (see BesideMainThread) a spin would only
// keep the main thread from its CPU, and elsewhere it would guess how soon the main
// thread answers.
void performOnMainThreadAndWait(void (*fn)(void*), void* context) {
    if (isMainThread()) {
        fn(context);
        return;
    }
    Shared& s = shared();
    if (!hopThroughSlot(s, fn, context)) hopThroughQueue(s, fn, context);
}

namespace mainthread {

void becomeMainThread() { shared().queue.mainThread.store(std::this_thread::get_id()); }

void setWakeHandler(void (*wake)()) { shared().queue.wake.store(wake, std::memory_order_release); }

int drainQueue() {
    Shared& s = shared();
    bool waited = false;
    MainSignal& m = s.signal;
    m.state.store(kDraining, std::memory_order_seq_cst);
    int count = 0;
    if (s.depth > 0) {  // inside a request's nested loop: no staying
        count = runQueued(s, waited);
    } else {
        ++s.depth;
        const int64_t sliceEnd = nowNanos() + kSlice;
        count = runQueued(s, waited);
        // A thread that waited for a hop is about to ask for the next one (a transfer asks once
        // per block): wait for it here, where a wake-up is one futex call and not a loop's turn.
        while (waited && awaitNext(s, sliceEnd)) count += runQueued(s, waited);
        --s.depth;
    }
    m.state.store(kInLoop, std::memory_order_seq_cst);
    // A request that came while the main thread stayed woke nobody: the loop comes back for it.
    if (anythingAsked(s))
        if (auto wake = s.queue.wake.load(std::memory_order_acquire)) wake();
    return count;
}

}  // namespace mainthread
}  // namespace platform
