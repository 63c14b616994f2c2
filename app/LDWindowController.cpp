#include "app/LDWindowController.h"

#include <cstdlib>

#include "platform/Application.h"
#include "platform/ClassRegistry.h"
#include "platform/Log.h"
#include "stats/WebStatic.h"
#include "transfer/CurlGlobal.h"

PLATFORM_REGISTER_CLASS(LDWindowController);

void LDWindowController::windowDidLoad() {
    platform::WindowController::windowDidLoad();
    window()->setTitle("Lumidesk下载器");
    curlGlobalInit();
}

bool LDWindowController::windowShouldClose(platform::Window&) {
    platform::log("window close");
    submitWebStatic();
    // A transfer still inside libcurl ends with the process; its clean-up is skipped.
    curlGlobalCleanupWhenIdle();
    std::exit(0);
}

void LDWindowController::windowWillClose() {
    platform::Application::shared().stopModalWithCode(0);
    platform::log("window closeEx");
    submitWebStatic();
    curlGlobalCleanupWhenIdle();
}
