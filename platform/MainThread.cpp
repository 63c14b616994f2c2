#include "platform/MainThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

// How the main thread lingers after a request. A wake through the run loop costs far more
// than a hop itself: the loop turns, and each turn also redraws the window. So while
// requests follow each other closely the main thread stays for the next one: spinning
// while they come faster than a wake-up costs, asleep on a condition variable while they
// come faster than kLingerGap, back in the run loop otherwise. It returns to the loop at
// least every kSlice, so the window still redraws and input is still handled.
constexpr Nanos kSlice = std::chrono::milliseconds(16);
constexpr Nanos kLingerGap = std::chrono::milliseconds(4);
constexpr Nanos kMinWakeCost = std::chrono::microseconds(5);
constexpr Nanos kMaxWakeCost = std::chrono::microseconds(100);
// A gap this long means the network sets the pace, not the hop: a rate limit sends bursts
// between such pauses, and spinning through a burst saves no time. Spinning waits for
// kSteadyRequests requests without one. A lone pause after such a run (the disk, the
// worker losing its CPU for a moment) does not end it: every block would then pay a
// wake-up until the count is back; the rate limit's bursts, all shorter, do.
constexpr Nanos kPause = std::chrono::milliseconds(1);
constexpr int kSteadyRequests = 256;
// A waiter spins this long for a main thread that is spinning too, and not at all otherwise.
constexpr Nanos kWaiterSpin = std::chrono::microseconds(50);

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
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

int64_t nowNanos() { return std::chrono::duration_cast<Nanos>(Clock::now().time_since_epoch()).count(); }

struct Request {
    void (*fn)(void*) = nullptr;
    void* context = nullptr;
    std::function<void()> function;  // only for requests nobody waits for
    std::atomic<int> done{0};
    bool waited = false;
    int64_t enqueuedAt = 0;
    // For a waiter: how long it worked since its previous hop returned, which is how soon a
    // main thread that stays would have seen this request; and how long that previous hop
    // took when it had to wake a sleeping main thread (0: it did not).
    int64_t workedFor = INT64_MAX;
    int64_t wokenHopTook = 0;
    Request* next = nullptr;
};

// Where the main thread is, as far as a new request is concerned.
enum class MainState { InLoop, Spinning, Sleeping };

struct Queue {
    std::mutex mutex;
    std::condition_variable arrived;  // the lingering main thread sleeps on it
    Request* head = nullptr;          // the fields up to state: under mutex
    Request* tail = nullptr;
    MainState state = MainState::InLoop;
    std::atomic<bool> pending{false};  // head != nullptr, for the spinning main thread
    std::atomic<void (*)()> wake{nullptr};
    std::atomic<std::thread::id> mainThread{};

    // Main thread only.
    int depth = 0;                // drains in progress (a request may run a nested loop)
    int64_t lastRunEnd = 0;       // when the last request finished
    int64_t lastGap = INT64_MAX;  // from then to the arrival of the next one
    int64_t gapAverage = INT64_MAX / 2;  // of the recent gaps, each counted up to kLingerGap
    int64_t wakeCost = std::chrono::duration_cast<Nanos>(std::chrono::microseconds(50)).count();
    bool spinning = false;  // lingers by spinning; see spinFor
    int sincePause = 0;     // requests since the last gap of kPause or more, up to kSteadyRequests
    int beforePause = 0;    // sincePause when the last such gap came
};

Queue& queue() {
    static auto* q = new Queue;  // never destroyed: workers may hop during exit
    return *q;
}

// The state of the main thread when the request went in.
MainState enqueue(Request* r, int64_t previousHopReturned = 0) {
    Queue& q = queue();
    r->enqueuedAt = nowNanos();
    if (previousHopReturned != 0) r->workedFor = r->enqueuedAt - previousHopReturned;
    MainState state;
    bool wasEmpty;
    {
        auto lock = lockBriefly(q.mutex);
        wasEmpty = q.head == nullptr;
        if (q.tail) q.tail->next = r; else q.head = r;
        q.tail = r;
        q.pending.store(true, std::memory_order_release);
        state = q.state;
    }
    if (wasEmpty) {
        if (state == MainState::Sleeping)
            q.arrived.notify_one();
        else if (state == MainState::InLoop)
            if (auto wake = q.wake.load(std::memory_order_acquire)) wake();
    }
    return state;
}

Request* pop(Queue& q) {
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

void runRequest(Request* r) {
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

// Runs requests one at a time, so that a request that turns a nested loop still sees the
// rest in order. Keeps the gap statistics of the main thread.
int runQueued(Queue& q) {
    int count = 0;
    while (Request* r = pop(q)) {
        // The gap since the last request; for a waiter that was slow to resume because the
        // main thread did not stay, its own work time tells the gap a stay would have seen.
        if (q.lastRunEnd != 0) {
            q.lastGap = std::min(std::max<int64_t>(0, r->enqueuedAt - q.lastRunEnd), r->workedFor);
            const int64_t counted = std::min(q.lastGap, kLingerGap.count());
            if (q.lastGap >= kPause.count()) {
                q.beforePause = q.sincePause;
                q.sincePause = 0;
            } else {
                q.sincePause = std::min(q.sincePause + 1, kSteadyRequests);
            }
            q.gapAverage = q.gapAverage > kLingerGap.count() ? counted : q.gapAverage + (counted - q.gapAverage) / 16;
        }
        // What a wake-up costs, as the waiter saw it: its whole hop when the main thread slept.
        if (r->wokenHopTook > 0)
            q.wakeCost = std::clamp<int64_t>(q.wakeCost + (r->wokenHopTook - q.wakeCost) / 8, kMinWakeCost.count(),
                                             kMaxWakeCost.count());
        runRequest(r);
        q.lastRunEnd = nowNanos();
        ++count;
    }
    return count;
}

// Waits for the next request until the deadline: spinning for up to spin, then asleep.
// True when one is queued. Leaves the state at InLoop either way.
bool awaitNext(Queue& q, int64_t spin, int64_t deadline) {
    auto lock = lockBriefly(q.mutex);
    if (q.head) return true;
    if (spin > 0) {
        q.state = MainState::Spinning;
        lock.unlock();
        const int64_t spinEnd = std::min(deadline, nowNanos() + spin);
        while (!q.pending.load(std::memory_order_acquire) && nowNanos() < spinEnd) cpuRelax();
        lock = lockBriefly(q.mutex);
        if (q.head) {
            q.state = MainState::InLoop;
            return true;
        }
    }
    q.state = MainState::Sleeping;
    const auto until = Clock::time_point(Nanos(deadline));
    q.arrived.wait_until(lock, until, [&] { return q.head != nullptr; });
    q.state = MainState::InLoop;
    return q.head != nullptr;
}

// Spinning pays while requests come, on average, faster than a wake-up costs. Once it
// spins, it goes on until they come at half that rate: at full speed the gaps and the
// wake-up cost are close, and a decision that flips on every block would wake a sleeping
// main thread for many of them. A spin lasts four wake-ups: the gaps of a fast transfer
// spread that far (the network, the disk), and each gap it misses costs a wake-up.
int64_t spinFor(Queue& q) {
    const bool steady = q.sincePause >= kSteadyRequests || q.beforePause >= kSteadyRequests;
    q.spinning = steady && q.gapAverage < (q.spinning ? 2 : 1) * q.wakeCost;
    return q.spinning ? 4 * q.wakeCost : 0;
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
    thread_local int64_t lastHopReturned = 0;
    thread_local int64_t lastWokenHopTook = 0;
    Request r;
    r.fn = fn;
    r.context = context;
    r.waited = true;
    r.wokenHopTook = lastWokenHopTook;
    // A spinning main thread answers within microseconds; any other takes a wake-up, long
    // enough to sleep through.
    const MainState state = enqueue(&r, lastHopReturned);
    if (state == MainState::Spinning) {
        const int64_t spinEnd = nowNanos() + kWaiterSpin.count();
        while (!r.done.load(std::memory_order_acquire) && nowNanos() < spinEnd) cpuRelax();
    }
    while (r.done.load(std::memory_order_acquire) == 0) r.done.wait(0, std::memory_order_acquire);
    // 1: run, the main thread may still be inside notify; 2: it has let go of the request.
    while (r.done.load(std::memory_order_acquire) != 2) cpuRelax();
    lastHopReturned = nowNanos();
    lastWokenHopTook = state == MainState::Sleeping ? lastHopReturned - r.enqueuedAt : 0;
}

namespace mainthread {

void becomeMainThread() { queue().mainThread.store(std::this_thread::get_id()); }

void setWakeHandler(void (*wake)()) { queue().wake.store(wake, std::memory_order_release); }

int drainQueue() {
    Queue& q = queue();
    if (q.depth > 0) return runQueued(q);  // inside a request's nested loop: no lingering
    ++q.depth;
    const int64_t sliceEnd = nowNanos() + kSlice.count();
    int count = runQueued(q);
    while (count > 0 && q.lastGap < kLingerGap.count()) {
        const int64_t now = nowNanos();
        if (now >= sliceEnd) break;
        const int64_t spin = spinFor(q);
        if (!awaitNext(q, spin, std::min(sliceEnd, now + kLingerGap.count()))) break;
        count += runQueued(q);
    }
    --q.depth;
    // A request that came while the main thread lingered woke nobody: the loop comes back for it.
    bool left;
    {
        std::lock_guard lock(q.mutex);
        left = q.head != nullptr;
    }
    if (left)
        if (auto wake = q.wake.load(std::memory_order_acquire)) wake();
    return count;
}

}  // namespace mainthread
}  // namespace platform
