// What a backend (Qt: a real window; headless: tests) provides to the platform. The
// program links exactly one backend, which defines backend().
#pragma once

#include <functional>
#include <string>

namespace platform {

class Window;

class Backend {
public:
    virtual ~Backend() = default;
    virtual void initialize(int argc, char** argv) = 0;  // on the thread that becomes main
    virtual void showWindow(Window& window) = 0;
    virtual void windowTitleChanged(Window& window) = 0;
    virtual void hideWindow(Window& window) = 0;
    virtual int runLoop() = 0;  // until quit()
    virtual void quit(int code) = 0;
    virtual void stopModal(int code) = 0;
    // Runs onReadable on the main thread, within the loop, whenever fd has data.
    virtual void watchReadable(int fd, std::function<void()> onReadable) = 0;
};

Backend& backend();

}  // namespace platform
