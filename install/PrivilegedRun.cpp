#include "install/PrivilegedRun.h"

void InstallRun::releaseAuthorization() {
    if (authorization) platform::AuthorizationFree(authorization, platform::kAuthorizationFlagDestroyRights);
    authorization = nullptr;
}

std::shared_ptr<platform::Pipe> startPrivilegedRun(InstallRun& run, const std::string& tool,
                                                   const std::vector<std::string>& arguments) {
    std::shared_ptr<platform::Pipe> pipe;
    run.authorizationStatus = platform::AuthorizationExecuteWithPrivileges(run.authorization, tool, arguments, &pipe);
    return pipe;
}

std::shared_ptr<platform::Pipe> startPrivilegedRunReading(InstallRun& run, const std::string& tool,
                                                          const std::vector<std::string>& arguments, int inputFd) {
    std::shared_ptr<platform::Pipe> pipe;
    run.authorizationStatus =
        platform::AuthorizationExecuteWithPrivilegesReading(run.authorization, tool, arguments, inputFd, &pipe);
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
