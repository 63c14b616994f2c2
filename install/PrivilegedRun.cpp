#include "install/PrivilegedRun.h"

void InstallRun::releaseAuthorization() {
    if (authorization) platform::AuthorizationFree(authorization, platform::kAuthorizationFlagDestroyRights);
    authorization = nullptr;
}

std::shared_ptr<platform::Pipe> startPrivilegedRun(InstallRun& run, const std::string& tool,
                                                   const std::vector<std::string>& arguments, int inputFd) {
    std::shared_ptr<platform::Pipe> pipe;
    run.authorizationStatus =
        inputFd < 0
            ? platform::AuthorizationExecuteWithPrivileges(run.authorization, tool, arguments, &pipe)
            : platform::AuthorizationExecuteWithPrivilegesReading(run.authorization, tool, arguments, inputFd, &pipe);
    return pipe;
}

void readPrivilegedOutput(platform::Pipe& pipe, std::string& output) {
    char chunk[1024];
    while (size_t n = pipe.read(chunk, sizeof chunk)) output.append(chunk, n);
}

void waitForEveryChild() {
    int status;
    while (platform::waitForAnyChild(&status) != -1) {}
}

bool runQuietly(InstallRun& run, const std::shared_ptr<platform::Pipe>& pipe) {
    if (!pipe) return false;
    std::string ignored;
    readPrivilegedOutput(*pipe, ignored);
    waitForEveryChild();
    return run.authorizationStatus == 0;
}

bool runQuietly(InstallRun& run, const std::string& tool, const std::vector<std::string>& arguments) {
    return runQuietly(run, startPrivilegedRun(run, tool, arguments));
}
