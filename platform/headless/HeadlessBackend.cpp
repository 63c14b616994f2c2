/*
 * Runs the platform without a display: windows are only remembered and counted, and key presses
 * are handed straight to the window shown last. Work arrives through the main-thread queue, whose
 * wake handler sets a flag under the mutex and wakes the waiting loop. Both runLoop() and
 * runUntil() turn the same way: drain the queue, poll the watched descriptors, then sleep for at
 * most 5 ms. becomeMainThread() has to come first, since it installs that wake handler.
 */
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Backend.h"
#include "platform/MainThread.h"
#include "platform/Window.h"
#include "platform/headless/Headless.h"

namespace platform {
namespace {

class HeadlessBackend final : public Backend {
public:
    void initialize(int, char**) override { headless::becomeMainThread(); }
    void showWindow(Window& window) override {
        keyWindow = window.weak_from_this();
        ++shown;
    }
    void windowTitleChanged(Window&) override {}
    void hideWindow(Window& window) override {
        if (keyWindow.lock().get() == &window) keyWindow.reset();
    }
    int runLoop() override {
        std::unique_lock lock(mutex);
        // Cleared on entry, so the loop can run again after an earlier quit().
        quitting = false;
        while (!quitting) {
            // Queued work and descriptor handlers run unlocked: quit() and signal() take this same
            // non-recursive mutex, and would deadlock if called from them.
            lock.unlock();
            mainthread::drainQueue();
            pollWatched();
            lock.lock();
            // Now and then also without a request: the watched descriptors cannot wake us.
            if (!quitting && !pending)
                wake.wait_for(lock, std::chrono::milliseconds(5), [&] { return pending || quitting; });
            // A request made after the drain has already set the flag, so the wait above is
            // skipped and the next turn drains it.
            pending = false;
        }
        return exitCode;
    }
    void quit(int code) override {
        std::lock_guard lock(mutex);
        exitCode = code;
        quitting = true;
        wake.notify_all();
    }
    void stopModal(int) override {
        ++modalStops;
        signal();
    }
    void watchReadable(int fd, std::function<void()> onReadable) override {
        watched.emplace_back(fd, std::move(onReadable));
    }

    // On the main thread, one turn: the handler of every watched descriptor with data.
    void pollWatched() {
        // By index, with the size read anew each time: a handler that calls watchReadable() may
        // reallocate the vector.
        for (size_t i = 0; i < watched.size(); ++i) {
            pollfd p{watched[i].first, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
                auto handler = watched[i].second;  // it may watch another descriptor meanwhile
                handler();
            }
        }
    }

    void signal() {
        std::lock_guard lock(mutex);
        pending = true;
        wake.notify_all();
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool pending = false;
    bool quitting = false;
    int exitCode = 0;
    std::vector<std::pair<int, std::function<void()>>> watched;  // main thread only
    std::weak_ptr<Window> keyWindow;                             // main thread only
    std::atomic<int> shown{0};                                   // read from any thread
    std::atomic<int> modalStops{0};
};

HeadlessBackend& instance() {
    static auto* b = new HeadlessBackend;
    return *b;
}

}  // namespace

Backend& backend() { return instance(); }

namespace headless {

void becomeMainThread() {
    mainthread::becomeMainThread();
    mainthread::setWakeHandler([] { instance().signal(); });
}

// Tests pred() at least twice before giving up, even with a zero deadline. With 12 ms and no
// requests the waits last about 5, 5 and 2 ms. quit() does not end it.
bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    HeadlessBackend& b = instance();
    for (;;) {
        mainthread::drainQueue();
        b.pollWatched();
        if (pred()) return true;
        std::unique_lock lock(b.mutex);
        if (std::chrono::steady_clock::now() >= end) break;
        // Wake on new requests, and now and then to look at pred() again.
        b.wake.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                          [&] { return b.pending; });
        b.pending = false;
    }
    mainthread::drainQueue();
    return pred();
}

void runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

int windowShowCount() { return instance().shown.load(); }
int modalStopCount() { return instance().modalStops.load(); }

bool pressKey(Key key, bool shift) {
    auto window = instance().keyWindow.lock();
    if (!window) return false;
    // The locked pointer keeps the window alive while it handles the key, even if that hides it.
    window->keyDown(Event::keyDown(key, shift));
    return true;
}

}  // namespace headless
}  // namespace platform
