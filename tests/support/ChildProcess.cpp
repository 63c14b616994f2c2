#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/Sandbox.h"

extern char** environ;

#include <fstream>

namespace testsupport {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env) {
    // Everything the child needs is made here: the parent may run threads, and a forked
    // child of such a process may only call what is async-signal-safe until it execs
    // (no malloc, no setenv: a lock another thread held stays locked in the child).
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!env.count(entry.substr(0, entry.find('=')))) environment.push_back(entry);
    }
    for (auto& [k, v] : env) environment.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    char tmpl[] = "/tmp/lumidesk-child-XXXXXX";
    int fd = mkostemp(tmpl, O_CLOEXEC);  // only this child gets it, as its output
    outputPath_ = tmpl;
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        dup2(devnull, 0);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(devnull);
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
    struct rusage usage {};
    pid_t r = wait4(pid_, &raw, WNOHANG, &usage);
    if (r == pid_) {
        exited_ = true;
        peakResidentKiB_ = usage.ru_maxrss;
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

bool processGone(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t state = stat.rfind(')');
    return stat.empty() || (state != std::string::npos && stat.compare(state, 3, ") Z") == 0);
}

}  // namespace testsupport
