/*
 * Runs tools with the administrator reference held by an InstallRun and reduces each outcome to a
 * ToolRun. startPrivilegedRun launches the tool and leaves its status in the run,
 * finishPrivilegedRun reads its output and waits, and runQuietly chains the two for callers that
 * need no output. Each start overwrites the run's status, so it has to be read before the next
 * one.
 */
#include "install/PrivilegedRun.h"

#include <chrono>

#include "platform/Log.h"
#include "platform/Settings.h"

namespace {
// Once the tool has ended, its output is all there; only something it left running (a
// daemon that inherited the pipe) would keep it open.
constexpr std::chrono::milliseconds kOutputGraceAfterEnd{2000};
}  // namespace

void InstallRun::releaseAuthorization() {
    if (authorization) platform::AuthorizationFree(authorization, platform::kAuthorizationFlagDestroyRights);
    // Cleared so that a second call frees nothing and later checks of the reference see that the
    // rights are gone.
    authorization = nullptr;
}

std::shared_ptr<platform::ToolOutput> startPrivilegedRun(InstallRun& run, const std::string& tool,
                                                         const std::vector<std::string>& arguments, int inputFd) {
    std::shared_ptr<platform::ToolOutput> output;
    run.authorizationStatus =
        inputFd < 0
            ? platform::AuthorizationExecuteWithPrivileges(run.authorization, tool, arguments, &output)
            : platform::AuthorizationExecuteWithPrivilegesReading(run.authorization, tool, arguments, inputFd, &output);
    return output;
}

ToolRun finishPrivilegedRun(platform::ToolOutput& tool, std::string& output) {
    const auto seconds = platform::settings().toolDeadlineSeconds;
    // Counted on the steady clock, so a change of the system time does not move the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    if (tool.finish(output, 1024, deadline, kOutputGraceAfterEnd) == platform::ToolOutput::Ending::Ended)
        return ToolRun::Ended;
    platform::log("%s did not end within %lld seconds: stopped", tool.toolPath().c_str(),
                  static_cast<long long>(seconds));
    return ToolRun::Stopped;
}

ToolRun runQuietly(InstallRun& run, const std::shared_ptr<platform::ToolOutput>& tool) {
    if (!tool) return ToolRun::NotStarted;
    std::string ignored;
    if (finishPrivilegedRun(*tool, ignored) == ToolRun::Stopped) return ToolRun::Stopped;
    // An ended tool still counts as NotStarted when the run's status is not 0.
    return run.authorizationStatus == 0 ? ToolRun::Ended : ToolRun::NotStarted;
}

ToolRun runQuietly(InstallRun& run, const std::string& tool, const std::vector<std::string>& arguments) {
    return runQuietly(run, startPrivilegedRun(run, tool, arguments));
}
