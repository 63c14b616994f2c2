// The application object, its delegate and the entry into the application loop.
#pragma once

#include <memory>

#include "platform/Object.h"
#include "platform/Window.h"

namespace platform {

class ApplicationDelegate : public Object {
public:
    virtual void applicationDidFinishLaunching() {}
    // Asked before a quit (the menu's or SIGTERM's); false keeps the application running.
    virtual bool applicationShouldTerminate() { return true; }
    virtual void applicationWillTerminate() {}
    // Told of a SIGTERM, on the main thread; the default asks to quit (terminate).
    virtual void applicationReceivedTerminationSignal();
};

class Application {
public:
    static Application& shared();

    // Loads the interface description "MainInterface.desc" from the main bundle's
    // resources, creates the objects it names, shows the window and runs the loop.
    int run(int argc, char** argv);

    ApplicationDelegate* delegate() const { return delegate_.get(); }
    Window* mainWindow() const { return window_.get(); }
    WindowController* windowController() const { return windowController_.get(); }

    // Ends a modal alert in progress, if any, with code.
    void stopModalWithCode(int code);
    // Quits, unless the delegate says no: it hears applicationWillTerminate, then the loop
    // ends. On the main thread (a SIGTERM is carried there).
    void terminate();

    // For in-process tests: creates the objects of the interface description and loads
    // the window as run() does, without entering a loop; from then on SIGTERM asks to
    // terminate. False when something is missing.
    bool loadMainInterface();

private:
    std::shared_ptr<ApplicationDelegate> delegate_;
    std::shared_ptr<WindowController> windowController_;
    std::shared_ptr<Window> window_;
};

int ApplicationMain(int argc, char** argv);

}  // namespace platform
