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

int Alert::runModal() {
    AlertRunner runner;
    {
        std::lock_guard lock(runnerMutex());
        runner = runnerSlot();
    }
    if (!runner) {
        log("No way to show an alert: %s", message_.c_str());
        return 0;
    }
    return runner(*this);
}

}  // namespace platform
