#include "app/AppDelegate.h"

#include <cstdio>
#include <string>

#include "app/LDWindowController.h"
#include "platform/ClassRegistry.h"
#include "platform/Date.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/Paths.h"

PLATFORM_REGISTER_CLASS(AppDelegate);

namespace {
bool isAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}
}  // namespace

void AppDelegate::applicationDidFinishLaunching() { redirectNSlogToDocumentFolder(); }

bool AppDelegate::applicationShouldTerminate() {
    auto* controller = dynamic_cast<LDWindowController*>(platform::Application::shared().windowController());
    return !(controller && controller->closeAfterInstallation());
}

void AppDelegate::applicationWillTerminate() {}

void AppDelegate::redirectNSlogToDocumentFolder() {
    std::string folder = platform::documentDirectories().front();
    std::string stamp = platform::DateFormatter("yyyyMMddHHmmss").stringFromDate(platform::timeIntervalSince1970());
    std::string name = "LOG-" + stamp + ".txt";
    std::string path = folder + "/" + name;

    platform::FileManager::defaultManager().removeItemAtPath(path);
    platform::log("%s", path.c_str());  // still on the stream the process started with

    // The path must be an ASCII byte string; for any other, both streams stay as they are.
    if (!isAscii(path)) return;
    (void)std::freopen(path.c_str(), "a+", stdout);
    (void)std::freopen(path.c_str(), "a+", stderr);
    // Reopened on a file, glibc would buffer both; the log must hold every line, the
    // probe's header and the tools' output among them, in order and as it happens, also
    // when the process is killed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}
