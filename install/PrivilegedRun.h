// Running a tool with the run's administrator rights. On the thread of the run's stage.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "install/InstallRun.h"
#include "platform/ToolOutput.h"

// How a privileged run went.
enum class ToolRun {
    Ended,       // it ended by itself (with the run's authorization status still 0, for runQuietly)
    NotStarted,  // no output pipe came back
    Stopped,     // it ran past its deadline and was stopped, with what it had started
};

// Starts the tool; the result becomes the run's authorization status. The output pipe,
// when the tool was started. With inputFd (an open file the caller keeps until the run is
// finished) the tool reads its standard input from that file; otherwise its input is empty.
std::shared_ptr<platform::ToolOutput> startPrivilegedRun(InstallRun& run, const std::string& tool,
                                                         const std::vector<std::string>& arguments, int inputFd = -1);
// Reads the tool's output in chunks of at most 1024 bytes, appending to output, and waits
// for this tool only, both within the tool deadline setting: a tool still running then is
// stopped with everything in its process group, and logged. Once the tool has ended,
// output that something it left running still holds open is read for a short grace only.
ToolRun finishPrivilegedRun(platform::ToolOutput& tool, std::string& output);

// A privileged tool run to its end; its output is not judged (its errors are in our log,
// its standard error being ours). Ended only when it started, ended in time and the
// authorization status is 0.
ToolRun runQuietly(InstallRun& run, const std::shared_ptr<platform::ToolOutput>& tool);
ToolRun runQuietly(InstallRun& run, const std::string& tool, const std::vector<std::string>& arguments);
