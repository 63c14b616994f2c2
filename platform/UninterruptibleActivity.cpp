/*
 * Counts running activities and holds actions back until the count falls to zero. One mutex guards
 * both the count and the list, so an action cannot be queued just after the last activity has
 * emptied the list.
 */
#include "platform/UninterruptibleActivity.h"

#include <mutex>
#include <vector>

#include "platform/MainThread.h"

namespace platform {
namespace {
struct Activities {
    std::mutex mutex;
    int running = 0;
    std::vector<std::function<void()>> deferred;
};
Activities& activities() {
    static auto* a = new Activities;
    return *a;
}
}  // namespace

UninterruptibleActivity::UninterruptibleActivity() {
    std::lock_guard lock(activities().mutex);
    ++activities().running;
}

UninterruptibleActivity::~UninterruptibleActivity() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(activities().mutex);
        // With two running, the first to end leaves the actions in place. The swap empties the
        // shared list, so each action is handed over once.
        if (--activities().running == 0) due.swap(activities().deferred);
    }
    // Done after unlocking, so the mutex is not held while other code is called.
    for (auto& action : due) performOnMainThread(std::move(action), false);
}

bool uninterruptibleActivityRunning() {
    std::lock_guard lock(activities().mutex);
    return activities().running > 0;
}

bool actionsWaitForUninterruptibleActivities() {
    std::lock_guard lock(activities().mutex);
    return !activities().deferred.empty();
}

bool deferUntilUninterruptibleActivitiesEnd(std::function<void()> action) {
    std::lock_guard lock(activities().mutex);
    if (activities().running == 0) return false;
    activities().deferred.push_back(std::move(action));
    return true;
}

}  // namespace platform
