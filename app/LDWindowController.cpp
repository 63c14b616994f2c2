#include "app/LDWindowController.h"

#include <memory>

#include "exit/ProcessEnd.h"
#include "platform/Application.h"
#include "platform/ClassRegistry.h"
#include "platform/Log.h"
#include "platform/UninterruptibleActivity.h"
#include "transfer/CurlGlobal.h"
#include "view/CoreImageView.h"
#include "words/ScreenWords.h"

PLATFORM_REGISTER_CLASS(LDWindowController);

void LDWindowController::windowDidLoad() {
    platform::WindowController::windowDidLoad();
    window()->setTitle(words::kWindowTitle);
    curlGlobalInit();
}

bool LDWindowController::windowShouldClose(platform::Window&) {
    // Ended half-way, an installation can leave the system without the old product and
    // without the new one.
    if (closeAfterInstallation()) return false;
    closeSequence();
}

bool LDWindowController::closeAfterInstallation() {
    if (closeKept_) return true;
    if (!platform::deferUntilUninterruptibleActivitiesEnd([this] { closeSequence(); })) return false;
    closeKept_ = true;
    platform::log("window close waits for the installation");
    // A question or guide of the run ends unanswered: before the run has changed anything it
    // then gives way to the close, and at its ending nobody need be there to answer.
    platform::Application::shared().stopModalWithCode(0);
    auto content = window() ? window()->contentView() : nullptr;
    if (!content) return true;
    for (const auto& subview : content->subviews())
        if (auto* view = dynamic_cast<CoreImageView*>(subview.get())) {
            view->updateStatus(words::kClosesAfterInstallation);
            break;
        }
    return true;
}

void LDWindowController::closeSequence() {
    platform::log("window close");
    endProcess();
}

void LDWindowController::windowWillClose() {
    platform::Application::shared().stopModalWithCode(0);
    platform::log("window closeEx");
    submitAndReleaseCurl();
}
