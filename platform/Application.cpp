/*
 * Builds the application from a text description and drives it until it quits. run prepares the
 * backend, loadMainInterface turns the described class names into the delegate and controllers and
 * ties them to a new window, and the backend's loop then takes over. Quitting goes through
 * terminate, which asks the delegate first.
 */
#include "platform/Application.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/Backend.h"
#include "platform/Bundle.h"
#include "platform/ClassRegistry.h"
#include "platform/Log.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignal.h"

namespace platform {
namespace {

// "key = value" lines; '#' starts a comment.
std::map<std::string, std::string> readInterfaceDescription(const std::string& path) {
    std::map<std::string, std::string> entries;
    std::ifstream in(path);
    std::string line;
    auto trim = [](std::string s) {
        size_t b = s.find_first_not_of(" \t\r");
        size_t e = s.find_last_not_of(" \t\r");
        // For "  a b " b is 2 and e is 4, which keeps the three characters "a b"; a blank string
        // has no b and becomes empty.
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    while (std::getline(in, line)) {
        // Cut before the '=' is looked for, so a value cannot contain '#', and a commented-out
        // entry is skipped.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Split at the first '=', so later ones belong to the value; a repeated key keeps its last
        // value.
        entries[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return entries;
}

template <class T>
std::shared_ptr<T> create(const std::map<std::string, std::string>& desc, const char* key) {
    auto it = desc.find(key);
    if (it == desc.end()) return nullptr;
    // Null also when the object is not a T, so a missing key, an unknown class and a wrong type
    // look alike to the caller.
    return std::dynamic_pointer_cast<T>(createObject(it->second));
}

}  // namespace

void ApplicationDelegate::applicationReceivedTerminationSignal() { Application::shared().terminate(); }

Application& Application::shared() {
    static auto* app = new Application;
    return *app;
}

bool Application::loadMainInterface() {
    std::string path = Bundle::mainBundle().pathForResource("MainInterface", "desc");
    if (path.empty()) {
        log("No interface description in %s", Bundle::mainBundle().resourcePath().c_str());
        return false;
    }
    auto desc = readInterfaceDescription(path);
    delegate_ = create<ApplicationDelegate>(desc, "application.delegate");
    windowController_ = create<WindowController>(desc, "window.controller");
    auto contentController = create<ViewController>(desc, "window.contentViewController");
    if (!delegate_ || !windowController_ || !contentController) {
        log("The interface description names a class that does not exist");
        return false;
    }
    window_ = std::make_shared<Window>();
    // The window gets a bare pointer; windowController_ holds the shared reference that keeps the
    // controller alive.
    window_->setDelegate(windowController_.get());
    windowController_->setWindow(window_);
    window_->setContentViewController(contentController);
    // Called last, when the controller already has its window and the window its content.
    windowController_->windowDidLoad();
    listenForTerminationSignal([] {
        Application& app = Application::shared();
        if (app.delegate())
            app.delegate()->applicationReceivedTerminationSignal();
        else
            app.terminate();
    });
    return true;
}

int Application::run(int argc, char** argv) {
    Backend& b = backend();
    b.initialize(argc, argv);
    // Nothing is shown and the loop is not entered when the interface is incomplete; the process
    // gets 1 as its result.
    if (!loadMainInterface()) return 1;
    window_->makeKeyAndOrderFront();
    answerLaterStarts([this] {
        // A window that was closed stays closed: its statistics have been submitted.
        if (window_ && window_->isVisible()) window_->makeKeyAndOrderFront();
    });
    delegate_->applicationDidFinishLaunching();
    int rc = b.runLoop();
    return rc;
}

void Application::stopModalWithCode(int code) { backend().stopModal(code); }

void Application::terminate() {
    // A refusal returns before applicationWillTerminate, so the delegate hears that call only when
    // the quit goes ahead.
    if (delegate_ && !delegate_->applicationShouldTerminate()) return;
    if (delegate_) delegate_->applicationWillTerminate();
    backend().quit(0);
}

int ApplicationMain(int argc, char** argv) { return Application::shared().run(argc, argv); }

}  // namespace platform
