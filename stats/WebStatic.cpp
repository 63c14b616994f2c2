#include "stats/WebStatic.h"

#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Task.h"

namespace {

void launchStatisticsTool(std::vector<std::string> arguments) {
    std::string path = platform::Bundle::mainBundle().executablePath() + "/../WebStatistics";
    platform::Task task;
    task.setLaunchPath(path);
    task.setArguments(std::move(arguments));
    platform::Error error;
    // Nobody relies on a report: a tool that cannot start is logged and the flow goes on.
    if (!task.launch(&error)) platform::log("WebStatistics could not be started: %s", error.description.c_str());
    // The task goes out of scope here; the child runs on and is reaped when it ends.
}

}  // namespace

void executeWebStatic(const char* code) { launchStatisticsTool({"14", std::string(code)}); }

void submitWebStatic() { launchStatisticsTool({"13"}); }
