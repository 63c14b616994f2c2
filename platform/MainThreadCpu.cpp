// Holding a hopping thread and the main thread to one CPU (BesideMainThread).
#include <sched.h>

#include <cstring>

#include "platform/MainThread.h"

namespace platform {
namespace {

static_assert(sizeof(cpu_set_t) == 128, "BesideMainThread keeps a cpu_set_t");

// Main thread only: how many streams hold it, and the CPUs it had before the first.
struct MainHold {
    int streams = 0;
    bool saved = false;
    cpu_set_t before;
};

MainHold& mainHold() {
    static auto* h = new MainHold;  // never destroyed: a stream may end during exit
    return *h;
}

cpu_set_t only(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return one;
}

// On the main thread: to the newest stream's CPU, so that its hops stay on one CPU.
void holdMainThread(int cpu) {
    MainHold& h = mainHold();
    if (h.streams++ == 0) h.saved = sched_getaffinity(0, sizeof h.before, &h.before) == 0;
    const cpu_set_t one = only(cpu);
    if (h.saved) sched_setaffinity(0, sizeof one, &one);
}

void releaseMainThread() {
    MainHold& h = mainHold();
    if (h.streams == 0 || --h.streams > 0) return;
    if (h.saved) sched_setaffinity(0, sizeof h.before, &h.before);
    h.saved = false;
}

}  // namespace

// Neither end waits for the main thread: a thread may run a transfer while the main thread
// does not turn its loop (then only the thread itself is held, which costs nothing).
BesideMainThread::BesideMainThread() {
    if (isMainThread()) return;
    const int cpu = sched_getcpu();
    cpu_set_t own;
    if (cpu < 0 || cpu >= CPU_SETSIZE || sched_getaffinity(0, sizeof own, &own) != 0) return;
    std::memcpy(ownCpus_, &own, sizeof own);
    const cpu_set_t one = only(cpu);
    held_ = sched_setaffinity(0, sizeof one, &one) == 0;
    if (!held_) return;
    // Queued before this thread's first hop, so it has run when that hop runs.
    performOnMainThread([cpu] { holdMainThread(cpu); }, false);
    mainHeld_ = true;
}

BesideMainThread::~BesideMainThread() {
    if (held_) {
        cpu_set_t own;
        std::memcpy(&own, ownCpus_, sizeof own);
        sched_setaffinity(0, sizeof own, &own);
    }
    if (mainHeld_) performOnMainThread(releaseMainThread, false);
}

}  // namespace platform
