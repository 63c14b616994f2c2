// The per-block round trip to the main thread alone: a worker posts progress events of
// 16 KiB, as the transfer does, to the real view in the real window (a Qt main loop), and
// does the given work between two events in place of receiving and writing the block.
// Each event's handler hops to the main thread for the bar and the speed and waits.
//
//   lumidesk_hop_bench --home DIR [--hops N] [--work-ns W] [--sleep-us S] [--burst B --pause-ms P]
//                     [--no-hop 1]
//
// --work-ns: the worker is busy this long between events (a block's recv, fwrite, fflush);
// --sleep-us: it sleeps this long instead; --burst, --pause-ms: after every B events it
// pauses P ms, as a rate-limited server sends (nginx: 2 MiB, then a pause); --no-hop: the events
// carry no length first, so the handler counts the bytes and does not hop: the same run
// without the hop, for the difference. Prints one line:
//   HOP hop=1 hops=N work_ns=W sleep_us=S burst=B pause_ms=P round_trip_ns=MEDIAN p90=.. p99=..
//       mean=.. main_cpu_ns=.. worker_cpu_ns=.. paints=..
// round trip: one event's post, from the worker's call to its return (the handler and the
// hop); the CPU figures are per event, the worker's without its own work between events.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/DownloadScreen.h"
#include "bench/PaintCounter.h"
#include "platform/Backend.h"
#include "platform/Date.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "transfer/CurlMessage.h"
#include "view/CoreImageView.h"

namespace {

constexpr int64_t kBlock = 16 * 1024;

struct Options {
    std::string home;
    int hops = 200000;
    int64_t workNs = 0;
    int64_t sleepUs = 0;
    int burst = 0;
    int64_t pauseMs = 0;
    bool hop = true;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--home")
            o.home = value;
        else if (key == "--hops")
            o.hops = std::max(1, std::atoi(value));
        else if (key == "--work-ns")
            o.workNs = std::max(0LL, std::atoll(value));
        else if (key == "--sleep-us")
            o.sleepUs = std::max(0LL, std::atoll(value));
        else if (key == "--burst")
            o.burst = std::max(0, std::atoi(value));
        else if (key == "--pause-ms")
            o.pauseMs = std::max(0LL, std::atoll(value));
        else if (key == "--no-hop")
            o.hop = std::atoi(value) == 0;
    }
    if (o.home.empty()) {
        std::fprintf(
            stderr,
            "usage: %s --home DIR [--hops N] [--work-ns W] [--sleep-us S] [--burst B --pause-ms P] [--no-hop 1]\n",
            argv[0]);
        std::exit(2);
    }
    return o;
}

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t cpuNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void post(int32_t type, int64_t bytes) {
    CurlMessage m;
    m.setItype(type);
    m.setIMessage(bytes);
    m.setIdentifier(1);
    m.setTimestamp(platform::timeIntervalSince1970());
    platform::NotificationCenter::defaultCenter().postNotification(kCurlCallbackMessage, &m);
}

void busyFor(int64_t ns) {
    const int64_t end = nowNs() + ns;
    while (nowNs() < end) {}
}

int64_t percentile(std::vector<int64_t> v, double p) {
    const auto at = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
    return v[at];
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    auto view = bench::showDownloadScreen(argc, argv, o.home);
    if (!view) return 1;
    clockid_t mainClock;
    pthread_getcpuclockid(pthread_self(), &mainClock);

    std::vector<int64_t> trips(static_cast<size_t>(o.hops));  // before the worker: nothing allocated in the loop
    int64_t mainCpu = 0, workerCpu = 0, paints = 0;
    std::thread worker([&] {
        // As the body transfer holds it while its blocks come.
        platform::BesideMainThread beside;
        if (o.hop) post(kCurlMessageLength, kBlock * o.hops);
        // A moment for the window's first paint, out of the measured part.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int64_t mainCpuAtStart = cpuNs(mainClock);
        const int64_t paintsAtStart = bench::paintCount();
        int64_t own = 0;
        const int64_t workerCpuAtStart = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        for (int i = 0; i < o.hops; ++i) {
            const int64_t before = nowNs();
            post(kCurlMessageProgress, kBlock);
            const int64_t after = nowNs();
            trips[static_cast<size_t>(i)] = after - before;
            if (o.burst > 0 && i % o.burst == o.burst - 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(o.pauseMs));
                continue;
            }
            if (o.sleepUs > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(o.sleepUs));
            } else if (o.workNs > 0) {
                const int64_t cpu = cpuNs(CLOCK_THREAD_CPUTIME_ID);
                busyFor(o.workNs);
                own += cpuNs(CLOCK_THREAD_CPUTIME_ID) - cpu;
            }
        }
        workerCpu = cpuNs(CLOCK_THREAD_CPUTIME_ID) - workerCpuAtStart - own;
        mainCpu = cpuNs(mainClock) - mainCpuAtStart;
        paints = bench::paintCount() - paintsAtStart;
        platform::performOnMainThread([] { platform::backend().quit(0); }, false);
    });
    platform::backend().runLoop();
    worker.join();

    int64_t sum = 0;
    for (int64_t t : trips) sum += t;
    std::printf(
        "HOP hop=%d hops=%d work_ns=%lld sleep_us=%lld burst=%d pause_ms=%lld round_trip_ns=%lld p90=%lld p99=%lld "
        "mean=%lld "
        "main_cpu_ns=%lld worker_cpu_ns=%lld paints=%lld\n",
        o.hop ? 1 : 0, o.hops, static_cast<long long>(o.workNs), static_cast<long long>(o.sleepUs), o.burst,
        static_cast<long long>(o.pauseMs), static_cast<long long>(percentile(trips, 0.5)),
        static_cast<long long>(percentile(trips, 0.9)), static_cast<long long>(percentile(trips, 0.99)),
        static_cast<long long>(sum / o.hops), static_cast<long long>(mainCpu / o.hops),
        static_cast<long long>(workerCpu / o.hops), static_cast<long long>(paints));
    std::fflush(stdout);
    _exit(0);
}
