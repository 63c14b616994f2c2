#include "platform/MainThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Futex.h"
#include "platform/MainThreadLinger.h"

namespace platform {
namespace {

using mainthread::LingerRule;
using mainthread::SpinBudget;

// The main thread returns to the run loop at least this often, so the window still
// redraws and input is still handled while requests keep it lingering.
constexpr int64_t kSlice = 16'000'000;
// A waiter spins this long for a main thread that is spinning too, and not at all otherwise.
constexpr int64_t kWaiterSpin = 20'000;
// Two looks of a spin this far apart: the thread lost its CPU in between.
constexpr int64_t kLostCpu = 100'000;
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

// Spins until ready() (true) or the end (false). Also false when the thread lost its CPU
// on the way: the machine is busy, and the spin costs it more than a sleep would.
template <class Ready>
bool spinUntil(Ready ready, int64_t end) {
    int64_t last = nowNanos();
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (ready()) return true;
            cpuRelax();
        }
        const int64_t now = nowNanos();
        if (now >= end || now - last > kLostCpu) return false;
        last = now;
    }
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

// What a waiter tells the main thread about the time around its hop: when it asked; how
// long it worked since its previous hop returned, which is how soon a main thread that
// stays would have seen this one; and how long that previous hop took when it had to wake
// a sleeping main thread (0: it did not).
struct HopTimes {
    int64_t askedAt = 0;
    int64_t workedFor = INT64_MAX;
    int64_t wokenHopTook = 0;
};

// Where the main thread is, as far as a new request is concerned. InLoop: in the run loop,
// or running a request, which may turn a nested loop: a new request wakes the loop.
// Spinning: it looks for requests itself. Sleeping: on wakeups, until a request or a deadline.
enum MainState : uint32_t { kInLoop, kSpinning, kSleeping };

struct alignas(64) MainSignal {
    std::atomic<uint32_t> state{kInLoop};
    std::atomic<uint32_t> wakeups{0};
};

// The waited hop's own hand-over, beside the queue: one waiter at a time, no lock, nothing
// allocated, and a spinning main thread sees it within a cache-line transfer. A waiter
// that finds it taken, or finds requests queued (which must run first), takes the queue.
enum SlotPhase : uint32_t { kFree, kClaimed, kPosted, kDone };
constexpr uint32_t kPhase = 3;
constexpr uint32_t kWaiterSleeps = 4;  // beside the phase: the waiter sleeps on the word

struct alignas(64) HopSlot {
    std::atomic<uint32_t> word{kFree};
    void (*fn)(void*) = nullptr;  // these: the waiter's while it claims, the main thread's once posted
    void* context = nullptr;
    HopTimes times;
};

struct Request {
    void (*fn)(void*) = nullptr;
    void* context = nullptr;
    std::function<void()> function;  // only for requests nobody waits for
    std::atomic<uint32_t> done{0};   // for a waiter: 1 run, 2 let go of by the main thread
    bool waited = false;
    HopTimes times;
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
    int64_t lastRunEnd = 0;    // when the last request finished
    LingerRule rule;
};

Shared& shared() {
    static auto* s = new Shared;  // never destroyed: workers may hop during exit
    return *s;
}

// Each waiting thread's own view of its hops.
struct Waiter {
    int64_t lastHopReturned = 0;
    int64_t lastWokenHopTook = 0;
    SpinBudget budget;
};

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

uint32_t enqueue(Shared& s, Request* r) {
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
    const uint32_t state = s.signal.state.load(std::memory_order_seq_cst);
    if (wasEmpty) wakeMain(s, state);
    return state;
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

// The gap since the last request, for the linger rule; for a waiter that was slow to resume
// because the main thread did not stay, its own work time tells the gap a stay would have seen.
void noteArrival(Shared& s, const HopTimes& t) {
    if (s.lastRunEnd != 0) s.rule.arrived(std::min(t.askedAt - s.lastRunEnd, t.workedFor));
    if (t.wokenHopTook > 0) s.rule.wokenHopTook(t.wokenHopTook);
}

void runRequest(Request* r) {
    if (r->waited) {
        r->fn(r->context);
        // The request lives on the waiter's stack: after the store of 2 it may vanish.
        r->done.store(1, std::memory_order_release);
        futex::wakeOne(r->done);
        r->done.store(2, std::memory_order_release);
    } else {
        r->function();
        delete r;
    }
}

bool runSlot(Shared& s) {
    HopSlot& h = s.slot;
    if (s.slotRunning || phaseOf(h) != kPosted) return false;  // a nested loop leaves a running one be
    s.slotRunning = true;
    noteArrival(s, h.times);
    h.fn(h.context);
    s.slotRunning = false;
    // From here on the slot is the waiter's again; the word itself lives for good.
    const uint32_t before = h.word.fetch_add(kDone - kPosted, std::memory_order_acq_rel);
    if (before & kWaiterSleeps) futex::wakeOne(h.word);
    return true;
}

// Runs requests one at a time, so that a request that turns a nested loop still sees the
// rest in order. The slot's may go first: a waiter uses the slot only while nothing of its
// own waits in the queue.
int runQueued(Shared& s) {
    int count = 0;
    for (;;) {
        if (!runSlot(s)) {
            Request* r = pop(s.queue);
            if (!r) return count;
            noteArrival(s, r->times);
            runRequest(r);
        }
        s.lastRunEnd = nowNanos();
        ++count;
    }
}

// Waits for the next request until the deadline: spinning for up to spin, then asleep.
// True when one is there. Leaves the state at InLoop either way.
bool awaitNext(Shared& s, int64_t spin, int64_t deadline) {
    if (anythingAsked(s)) return true;
    MainSignal& m = s.signal;
    if (spin > 0) {
        m.state.store(kSpinning, std::memory_order_seq_cst);
        const bool answered = spinUntil([&] { return anythingAsked(s); }, std::min(deadline, nowNanos() + spin));
        s.rule.spun(answered);
        if (answered) {
            m.state.store(kInLoop, std::memory_order_seq_cst);
            return true;
        }
    }
    m.state.store(kSleeping, std::memory_order_seq_cst);
    for (;;) {
        const uint32_t seen = m.wakeups.load(std::memory_order_seq_cst);
        if (anythingAsked(s)) break;
        const int64_t left = deadline - nowNanos();
        if (left <= 0) break;
        futex::wait(m.wakeups, seen, left);
    }
    m.state.store(kInLoop, std::memory_order_seq_cst);
    return anythingAsked(s);
}

// The waiter's side of the slot: false when the slot is taken or requests are queued.
bool hopThroughSlot(Shared& s, void (*fn)(void*), void* context, const HopTimes& times, Waiter& w, uint32_t& state) {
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
    h.times = times;
    h.word.store(kPosted, std::memory_order_seq_cst);
    state = s.signal.state.load(std::memory_order_seq_cst);
    wakeMain(s, state);
    if (state == kSpinning && w.budget.allows())
        w.budget.spun(spinUntil([&] { return phaseOf(h) == kDone; }, nowNanos() + kWaiterSpin));
    if (phaseOf(h) != kDone) {
        uint32_t word = h.word.fetch_or(kWaiterSleeps, std::memory_order_acq_rel) | kWaiterSleeps;
        while ((word & kPhase) != kDone) {
            futex::wait(h.word, word, kWaiterSleep);
            word = h.word.load(std::memory_order_acquire);
        }
    }
    h.word.store(kFree, std::memory_order_release);
    return true;
}

void hopThroughQueue(Shared& s, void (*fn)(void*), void* context, const HopTimes& times, Waiter& w, uint32_t& state) {
    Request r;
    r.fn = fn;
    r.context = context;
    r.waited = true;
    r.times = times;
    state = enqueue(s, &r);
    if (state == kSpinning && w.budget.allows())
        w.budget.spun(spinUntil([&] { return r.done.load(std::memory_order_acquire) != 0; }, nowNanos() + kWaiterSpin));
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
    r->times.askedAt = nowNanos();
    enqueue(shared(), r);
}

void performOnMainThreadAndWait(void (*fn)(void*), void* context) {
    if (isMainThread()) {
        fn(context);
        return;
    }
    Shared& s = shared();
    thread_local Waiter w;
    HopTimes times;
    times.askedAt = nowNanos();
    if (w.lastHopReturned != 0) times.workedFor = times.askedAt - w.lastHopReturned;
    times.wokenHopTook = w.lastWokenHopTook;
    // A spinning main thread answers within microseconds; any other takes a wake-up, long
    // enough to sleep through.
    uint32_t state = kInLoop;
    if (!hopThroughSlot(s, fn, context, times, w, state)) hopThroughQueue(s, fn, context, times, w, state);
    w.lastHopReturned = nowNanos();
    w.lastWokenHopTook = state == kSleeping ? w.lastHopReturned - times.askedAt : 0;
}

namespace mainthread {

void becomeMainThread() { shared().queue.mainThread.store(std::this_thread::get_id()); }

void setWakeHandler(void (*wake)()) { shared().queue.wake.store(wake, std::memory_order_release); }

int drainQueue() {
    Shared& s = shared();
    if (s.depth > 0) return runQueued(s);  // inside a request's nested loop: no lingering
    ++s.depth;
    const int64_t sliceEnd = nowNanos() + kSlice;
    int count = runQueued(s);
    while (count > 0 && s.rule.lingers()) {
        const int64_t now = nowNanos();
        if (now >= sliceEnd) break;
        const int64_t spin = s.rule.spinFor();
        if (!awaitNext(s, spin, std::min(sliceEnd, now + LingerRule::kLingerGap))) break;
        count += runQueued(s);
    }
    --s.depth;
    // A request that came while the main thread lingered woke nobody: the loop comes back for it.
    if (anythingAsked(s))
        if (auto wake = s.queue.wake.load(std::memory_order_acquire)) wake();
    return count;
}

}  // namespace mainthread
}  // namespace platform
