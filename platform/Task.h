// Child processes started with an argument vector (posix_spawn, never a shell).
// A task let go before anybody waited for it is reaped in the background, so it never
// stays a zombie; waiting for one particular task, or for any child, still works.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/Object.h"

namespace platform {

class Pipe : public Object {
public:
    Pipe();  // both ends close on exec; the child gets its end through dup2
    ~Pipe() override;
    int readFd() const { return fds_[0]; }
    int writeFd() const { return fds_[1]; }
    void closeRead();
    void closeWrite();
    // Reads up to size bytes; 0 at the end of the stream or on an error.
    size_t read(void* buffer, size_t size);

private:
    int fds_[2] = {-1, -1};
};

class Task : public Object {
public:
    ~Task() override;

    void setLaunchPath(std::string path) { launchPath_ = std::move(path); }
    void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    void setStandardInput(std::shared_ptr<Pipe> pipe) { stdin_ = std::move(pipe); }
    void setStandardOutput(std::shared_ptr<Pipe> pipe) { stdout_ = std::move(pipe); }
    void setStandardError(std::shared_ptr<Pipe> pipe) { stderr_ = std::move(pipe); }

    // The launch path goes through mapSystemPath. False (with the error) when the
    // program could not be started.
    bool launch(Error* error = nullptr);
    void waitUntilExit();
    bool isRunning();
    int terminationStatus() const { return status_; }  // exit status, or 128 + signal
    pid_t processIdentifier() const { return pid_; }

private:
    std::string launchPath_;
    std::vector<std::string> arguments_;
    std::shared_ptr<Pipe> stdin_, stdout_, stderr_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// Spawns path with argv (argv[0] included) and the given stdio (-1: inherit); with
// ownGroup, the child leads a process group of its own, so that what it starts can be
// stopped with it. environment: "NAME=value" entries that replace or add to ours. Returns
// the pid, or -1 with errno set.
pid_t spawnProcess(const std::string& path, const std::vector<std::string>& argv, int in, int out, int err,
                   bool ownGroup = false, const std::vector<std::string>& environment = {});

// Hands a child that nobody will wait for to the background reaper.
void reapInBackground(pid_t pid);

}  // namespace platform
