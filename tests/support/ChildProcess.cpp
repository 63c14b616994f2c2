#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/Sandbox.h"

namespace testsupport {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env) {
    char tmpl[] = "/tmp/lumidesk-child-XXXXXX";
    int fd = mkstemp(tmpl);
    outputPath_ = tmpl;
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        dup2(fd, 1);
        dup2(fd, 2);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fd);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !exited_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove(outputPath_, ec);
}

bool ChildProcess::running() {
    if (exited_) return false;
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
        exited_ = true;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return false;
    }
    return true;
}

bool ChildProcess::waitForExit(std::chrono::milliseconds deadline) {
    return waitFor([&] { return !running(); }, deadline);
}

void ChildProcess::kill(int signal) {
    if (!exited_) ::kill(pid_, signal);
}

std::string ChildProcess::output() const { return Sandbox::readFile(outputPath_); }

}  // namespace testsupport
