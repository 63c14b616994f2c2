/*
 * Works out what an alert's keys and buttons answer and leaves showing it to the runner installed
 * through setAlertRunner.
 */
#include "platform/Alert.h"

#include <mutex>

#include "platform/Log.h"

namespace platform {
namespace {
std::mutex& runnerMutex() {
    static auto* m = new std::mutex;
    return *m;
}
AlertRunner& runnerSlot() {
    static auto* r = new AlertRunner;
    return *r;
}
}  // namespace

void setAlertRunner(AlertRunner runner) {
    std::lock_guard lock(runnerMutex());
    runnerSlot() = std::move(runner);
}

int Alert::cancelButtonIndex() const {
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i] == "取消" || buttons_[i] == "Cancel") return static_cast<int>(i);
    return -1;
}

int Alert::answerForKey(Key key) const {
    if (key == Key::Return) return kAlertFirstButtonReturn;  // an alert without buttons shows one
    // With Cancel as the second button the index is 1, so Escape answers 1001; without a cancel
    // title it falls through to 0.
    if (key == Key::Escape && cancelButtonIndex() >= 0) return kAlertFirstButtonReturn + cancelButtonIndex();
    return 0;
}

int Alert::runModal() {
    AlertRunner runner;
    {
        std::lock_guard lock(runnerMutex());
        // Copied so that the lock is free while the alert is open; otherwise setAlertRunner would
        // block until the answer.
        runner = runnerSlot();
    }
    if (!runner) {
        log("No way to show an alert: %s", message_.c_str());
        return 0;
    }
    return runner(*this);
}

}  // namespace platform
