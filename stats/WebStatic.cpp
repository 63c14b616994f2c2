#include "stats/WebStatic.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Task.h"
#include "stats/StatisticsCodes.h"

namespace {
using namespace std::chrono_literals;

// How long one tool may take before the next report goes out anyway.
constexpr auto kToolDeadline = 5s;

// Starts the tool; false (logged) when it cannot start.
bool startStatisticsTool(platform::Task& task, std::vector<std::string> arguments) {
    task.setLaunchPath(platform::Bundle::mainBundle().executablePath() + "/../WebStatistics");
    task.setArguments(std::move(arguments));
    platform::Error error;
    if (task.launch(&error)) return true;
    // Nobody relies on a report: a tool that cannot start is logged and the flow goes on.
    platform::log("WebStatistics could not be started: %s", error.description.c_str());
    return false;
}

// Until the tool has ended or the deadline passed; one still running then is reaped in
// the background when it ends.
void awaitStatisticsTool(platform::Task& task) {
    const auto end = std::chrono::steady_clock::now() + kToolDeadline;
    while (task.isRunning() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
}

// Each report is its own tool process. Started side by side, a later one could be
// recorded first, or a submit could go out before the reports made just before it. So a
// report starts at once only when no earlier tool still runs; otherwise it waits its
// turn, and one thread, living while tools run, starts the waiting ones in order. The
// main thread never starts a tool itself: the window must not wait for one.
class Reporter {
public:
    void post(std::vector<std::string> arguments) {
        std::unique_lock lock(mutex_);
        ++requested_;
        if (busy_) {
            queue_.push_back(std::move(arguments));
            return;
        }
        busy_ = true;
        if (platform::isMainThread()) {
            queue_.push_back(std::move(arguments));
            std::thread([this] { drain(); }).detach();
            return;
        }
        lock.unlock();
        auto task = std::make_shared<platform::Task>();
        const bool started = startStatisticsTool(*task, std::move(arguments));
        lock.lock();
        ++started_;
        changed_.notify_all();
        std::thread([this, task, started] {
            if (started) awaitStatisticsTool(*task);
            drain();
        }).detach();
    }
    // Returns once every report posted so far has been started, or at the deadline.
    void waitUntilStarted(std::chrono::steady_clock::duration deadline) {
        std::unique_lock lock(mutex_);
        const uint64_t target = requested_;
        changed_.wait_for(lock, deadline, [&] { return started_ >= target; });
    }

private:
    void drain() {
        std::unique_lock lock(mutex_);
        while (!queue_.empty()) {
            std::vector<std::string> arguments = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            platform::Task task;
            const bool started = startStatisticsTool(task, std::move(arguments));
            lock.lock();
            ++started_;
            changed_.notify_all();
            lock.unlock();
            if (started) awaitStatisticsTool(task);
            lock.lock();
        }
        busy_ = false;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<std::string>> queue_;
    uint64_t requested_ = 0;
    uint64_t started_ = 0;  // of those, started (or found unable to start)
    bool busy_ = false;     // a tool runs, or waiting ones are being started
};

Reporter& reporter() {
    static auto* r = new Reporter;  // never destroyed: reports may be made during exit
    return *r;
}

}  // namespace

void executeWebStatic(const char* code) { reporter().post({statistics::kRecordCommand, std::string(code)}); }

void submitWebStatic() { reporter().post({statistics::kSubmitCommand}); }

void awaitWebStaticStarted() { reporter().waitUntilStarted(kToolDeadline * 2); }
