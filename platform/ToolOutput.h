// What a tool started with administrator rights gives back: the read end of its standard
// output, and the one process to wait for (the tool's time limit, run as the administrator,
// or sudo, which waits for it), which leads a process group of its own. Whoever started the
// tool finishes it here: nobody waits for any other child of ours, nothing here waits
// without a deadline, and a finished run has nothing of it left running as the
// administrator but what it set apart to outlive it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/Task.h"

namespace platform {

class SudoConversation;

class ToolOutput : public Pipe {
public:
    enum class Ending {
        Ended,     // the process ended by itself
        TimedOut,  // it ran past the deadline and was stopped with its process group
    };

    explicit ToolOutput(std::string toolPath);
    ~ToolOutput() override;
    ToolOutput(const ToolOutput&) = delete;
    ToolOutput& operator=(const ToolOutput&) = delete;

    // The administrator's side ends the tool itself at its time limit: SIGTERM, and SIGKILL
    // this much later.
    static constexpr std::chrono::seconds kKillAfter{2};

    // The process started on writeFd(), whose write end is closed here; the tool's time
    // limit; and, for sudo, its conversation, which ends with it.
    void attach(pid_t process, std::chrono::steady_clock::time_point timeLimit,
                std::unique_ptr<SudoConversation> conversation = nullptr);

    // Appends the output, read in chunks of at most chunkSize bytes, until its end, and waits
    // for the process, both until deadline. Once the process has ended, output that something
    // it left running still holds open is read for grace at most. A process still running at
    // the deadline is stopped, with everything in its process group; since a user cannot
    // signal the administrator's processes, it returns only once the tool is gone, at the
    // latest when its time limit has ended it. A tool its time limit ended counts as
    // timed out too.
    Ending finish(std::string& output, size_t chunkSize, std::chrono::steady_clock::time_point deadline,
                  std::chrono::milliseconds grace);

    const std::string& toolPath() const { return toolPath_; }
    pid_t processIdentifier() const { return pid_; }

private:
    bool reap();
    bool waitUntilReaped(std::chrono::milliseconds bound);
    void stop();
    bool endedByTimeLimit() const;
    void endConversation(std::chrono::milliseconds grace);

    std::string toolPath_;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point timeLimit_ = std::chrono::steady_clock::time_point::max();
    int rawStatus_ = 0;
    int exitFd_ = -1;  // readable once the process has ended
    bool reaped_ = false;
    bool finished_ = false;
    std::unique_ptr<SudoConversation> conversation_;
};

}  // namespace platform
