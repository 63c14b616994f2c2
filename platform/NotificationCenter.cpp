#include "platform/NotificationCenter.h"

#include <mutex>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter;  // never destroyed: workers may post during exit
    return *center;
}

void NotificationCenter::addObserver(std::string name, Handler handler) {
    std::unique_lock lock(mutex_);
    observers_.push_back(Entry{std::move(name), std::move(handler)});
}

void NotificationCenter::postNotification(std::string_view name, Object* object) {
    // Shared lock: the worker and the main thread may each be inside a post at once.
    std::shared_lock lock(mutex_);
    Notification note{name, object};
    for (const Entry& e : observers_)
        if (e.name.empty() || e.name == name) e.handler(note);
}

}  // namespace platform
