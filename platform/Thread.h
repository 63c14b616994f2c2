// Threads of the flow: started once, never joined or cancelled. The body's captures
// (the view, the parameter record) stay alive until the body returns.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/Object.h"

namespace platform {

class Thread : public Object {
public:
    explicit Thread(std::function<void()> body) : body_(std::move(body)) {}
    void start();

    // Threads started by start() whose body has not yet returned (tests wait for 0).
    static int liveCount();
    static bool waitUntilNoneLive(std::chrono::milliseconds deadline);

private:
    std::function<void()> body_;
};

// The default-priority global queue: each block runs once on some worker thread.
void dispatchGlobalQueue(std::function<void()> block);

}  // namespace platform
