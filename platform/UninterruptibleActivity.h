// Work that must not be cut off half-way by a close, a quit or SIGTERM: an installation
// that has removed the old product and not yet put the new one in place. A close that
// comes meanwhile is kept and runs on the main thread once the last such work has ended.
#pragma once

#include <functional>

namespace platform {

class UninterruptibleActivity {
public:
    UninterruptibleActivity();
    // The last one to end hands every kept action to the main thread.
    ~UninterruptibleActivity();
    UninterruptibleActivity(const UninterruptibleActivity&) = delete;
    UninterruptibleActivity& operator=(const UninterruptibleActivity&) = delete;
};

bool uninterruptibleActivityRunning();

// While an activity runs: keeps action for the main thread and returns true. Otherwise
// returns false, and the caller goes on at once.
bool deferUntilUninterruptibleActivitiesEnd(std::function<void()> action);

// Whether an action (a close) waits for the running activities to end: an activity that
// has changed nothing yet can then give way.
bool actionsWaitForUninterruptibleActivities();

}  // namespace platform
