/*
 * Ends running copies of the product through killall and opens the installed application.
 * stopRunningProduct waits for the tool but ignores how it exited, so finding no process to stop
 * is no obstacle. startProduct leaves through endProcess after a launch and through
 * endInstallation after a failed one.
 */
#include "install/ProductProcess.h"

#include <memory>

#include "exit/ProcessEnd.h"
#include "install/InstallEnding.h"
#include "install/ProductItems.h"
#include "platform/Log.h"
#include "platform/Task.h"
#include "platform/Workspace.h"
#include "words/ScreenWords.h"

void stopRunningProduct() {
    platform::Task task;
    task.setLaunchPath("/usr/bin/killall");
    task.setArguments({"Lumidesk"});
    // Pipes of its own: its messages reach neither the user nor the log file.
    task.setStandardOutput(std::make_shared<platform::Pipe>());
    task.setStandardError(std::make_shared<platform::Pipe>());
    task.setStandardInput(std::make_shared<platform::Pipe>());
    // Without a started tool there is nothing to wait for, and the caller is not told.
    if (!task.launch()) return;
    task.waitUntilExit();
}

void startProduct(InstallScreen& screen) {
    screen.showStatus(words::kStartingProduct);
    platform::Error error;
    auto app = platform::Workspace::sharedWorkspace().launchApplicationAtURL(kApplicationPath, &error);
    if (!app) {
        platform::log("launch Lumidesk.app error:%s", error.description.c_str());
        endInstallation(screen, InstallEnding::ProductNotStarted);
        return;
    }
    endProcess();
}
