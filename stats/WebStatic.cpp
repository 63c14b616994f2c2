#include "stats/WebStatic.h"

#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Task.h"
#include "stats/StatisticsCodes.h"

namespace {

// One tool process per report, started on the caller's thread and let go at once: the
// task is reaped in the background when it ends, and nobody waits for it. Started in the
// order the reports are made, the tools still run side by side, so their work is in no
// order the downloader sets.
void startStatisticsTool(std::vector<std::string> arguments) {
    platform::Task task;
    task.setLaunchPath(platform::Bundle::mainBundle().executablePath() + "/../WebStatistics");
    task.setArguments(std::move(arguments));
    platform::Error error;
    // Nobody relies on a report: a tool that cannot start is logged and the flow goes on.
    if (!task.launch(&error)) platform::log("WebStatistics could not be started: %s", error.description.c_str());
}

}  // namespace

void executeWebStatic(const char* code) { startStatisticsTool({statistics::kRecordCommand, std::string(code)}); }

void submitWebStatic() { startStatisticsTool({statistics::kSubmitCommand}); }
