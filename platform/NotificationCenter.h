// The process's default notification center. Delivery is synchronous: a post returns
// only after every observer of that name has run, on the posting thread, in the order
// of registration. Posting allocates nothing.
#pragma once

#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Object.h"

namespace platform {

struct Notification {
    std::string_view name;
    Object* object = nullptr;  // owned by the poster for the duration of the post
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // An empty name observes every notification. Registrations are never removed.
    void addObserver(std::string name, Handler handler);
    void postNotification(std::string_view name, Object* object);

private:
    struct Entry {
        std::string name;
        Handler handler;
    };
    std::shared_mutex mutex_;
    std::vector<Entry> observers_;
};

}  // namespace platform
