// One download through the real engine and the real view, with the progress hop going to
// a real Qt main loop: the window is loaded and shown, the download screen built, and a
// worker started with a ComParam as the start button would. The run ends at the
// completion event (or, with --stop-at, at the stopped final event after a stop click).
//
//   lumidesk_engine_bench --url URL --out FILE --home DIR [--stop-at BYTES]
//
// Prints one line "BENCH key=value ..." on standard output (the probe's response header
// goes there too, as in the product):
//   wall_s, cpu_s      from the worker's start to the final event (CPU: user+sys, every thread)
//   hwm_kib            the process's peak resident set (VmHWM) at the end
//   stop_ms            with --stop-at: from the stop click to the stopped final event
//   bytes              bytes counted by the events
//   paints             window repaints during the transfer
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "bench/DownloadScreen.h"
#include "bench/PaintCounter.h"
#include "platform/Backend.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "transfer/ComParam.h"
#include "transfer/CurlMessage.h"
#include "view/CoreImageView.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string url;
    std::string out;
    std::string home;
    long long stopAt = -1;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--url") o.url = value;
        else if (key == "--out") o.out = value;
        else if (key == "--home") o.home = value;
        else if (key == "--stop-at") o.stopAt = std::atoll(value);
    }
    if (o.url.empty() || o.out.empty() || o.home.empty()) {
        std::fprintf(stderr, "usage: %s --url URL --out FILE --home DIR [--stop-at BYTES]\n", argv[0]);
        std::exit(2);
    }
    return o;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct Run {
    Options options;
    std::shared_ptr<CoreImageView> view;
    Clock::time_point started, stopClicked, ended;
    double cpuAtStart = 0, cpuAtEnd = 0;
    long paintsAtStart = 0, paintsAtEnd = 0;
    std::atomic<long long> bytes{0};
    std::atomic<bool> stopAsked{false};
    std::atomic<bool> finished{false};
    bool completed = false;
};

Run run;

void finish(bool completed) {
    run.ended = Clock::now();
    run.cpuAtEnd = cpuSeconds();
    run.paintsAtEnd = bench::paintCount();
    run.completed = completed;
    run.finished.store(true);
    platform::performOnMainThread([] { platform::backend().quit(0); }, false);
}

// Registered before the view, so it hears each event first. At completion the worker is
// held here for good: the view's handler would go on to the installation, which is not
// part of the transfer; the process ends from the main thread instead.
void observe(const platform::Notification& n) {
    auto* m = dynamic_cast<CurlMessage*>(n.object);
    if (!m) return;
    if (m->itype() == kCurlMessageCompletion) {
        finish(true);
        for (;;) pause();
    }
    if (m->itype() != kCurlMessageProgress) return;
    if (m->status() != 0) {
        finish(false);
        return;
    }
    const long long total = run.bytes.fetch_add(m->iMessage()) + m->iMessage();
    if (run.stopAsked.load() && m->iMessage() == 0) {
        finish(false);  // the stopped final event
        return;
    }
    if (run.options.stopAt >= 0 && total >= run.options.stopAt && !run.stopAsked.exchange(true)) {
        // A click on the stop button, as the main thread sees it.
        platform::performOnMainThread([] {
            run.stopClicked = Clock::now();
            run.view->performButtonAction(CoreImageView::ButtonAction::StopDownload);
        }, false);
    }
}

}  // namespace

int main(int argc, char** argv) {
    run.options = parse(argc, argv);
    platform::NotificationCenter::defaultCenter().addObserver(kCurlCallbackMessage, observe);
    run.view = bench::showDownloadScreen(argc, argv, run.options.home);
    if (!run.view) return 1;

    std::remove(run.options.out.c_str());
    std::fclose(std::fopen(run.options.out.c_str(), "wb"));
    platform::performOnMainThread([] {
        auto param = std::make_shared<ComParam>();
        param->setIstartpos(0);
        param->setFilepath(run.options.out);
        param->setFileurl(run.options.url);
        run.cpuAtStart = cpuSeconds();
        run.paintsAtStart = bench::paintCount();
        run.started = Clock::now();
        run.view->startWorker(param);
    }, false);
    platform::backend().runLoop();

    const double wall = std::chrono::duration<double>(run.ended - run.started).count();
    std::printf("\nBENCH completed=%d wall_s=%.6f cpu_s=%.6f hwm_kib=%ld bytes=%lld paints=%ld", run.completed ? 1 : 0,
                wall, run.cpuAtEnd - run.cpuAtStart, peakResidentKiB(), run.bytes.load(), run.paintsAtEnd - run.paintsAtStart);
    if (run.options.stopAt >= 0)
        std::printf(" stop_ms=%.3f", std::chrono::duration<double, std::milli>(run.ended - run.stopClicked).count());
    std::printf("\n");
    std::fflush(stdout);
    _exit(0);  // the worker may be held in the observer: no clean-up runs under it
}
