// What a tool started with administrator rights gives back: the read end of its standard
// output, and the one process to wait for (the tool, or sudo, which waits for it), which
// leads a process group of its own. Whoever started the tool finishes it here: nobody
// waits for any other child of ours, and nothing here waits without a deadline.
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

    // The process started on writeFd(), whose write end is closed here; and, when sudo asks
    // for a password, its conversation, which ends with it.
    void attach(pid_t process, std::unique_ptr<SudoConversation> conversation = nullptr);

    // Appends the output, read in chunks of at most chunkSize bytes, until its end, and waits
    // for the process, both until deadline. Once the process has ended, output that something
    // it left running still holds open is read for grace at most. A process still running at
    // the deadline is stopped, with everything in its process group.
    Ending finish(std::string& output, size_t chunkSize, std::chrono::steady_clock::time_point deadline,
                  std::chrono::milliseconds grace);

    const std::string& toolPath() const { return toolPath_; }
    pid_t processIdentifier() const { return pid_; }

private:
    bool reap();
    bool waitUntilReaped(std::chrono::milliseconds bound);
    void stop();
    void endConversation(std::chrono::milliseconds grace);

    std::string toolPath_;
    pid_t pid_ = -1;
    int exitFd_ = -1;  // readable once the process has ended
    bool reaped_ = false;
    bool finished_ = false;
    std::unique_ptr<SudoConversation> conversation_;
};

}  // namespace platform
