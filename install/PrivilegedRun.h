// Running a tool with the run's administrator rights. On the thread of the run's stage.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "install/InstallRun.h"
#include "platform/Task.h"

// Starts the tool; the result becomes the run's authorization status. The output pipe,
// when the tool was started. With inputFd (an open file the caller keeps) the tool reads
// its standard input from that file; otherwise its input is empty.
std::shared_ptr<platform::Pipe> startPrivilegedRun(InstallRun& run, const std::string& tool,
                                                   const std::vector<std::string>& arguments, int inputFd = -1);
// Reads the pipe to its end in chunks of at most 1024 bytes, appending to output.
void readPrivilegedOutput(platform::Pipe& pipe, std::string& output);
// Waits until no child process is left.
void waitForEveryChild();

// A privileged tool run to its end; its output is not judged (its errors are in our log,
// its standard error being ours). False when it could not start.
bool runQuietly(InstallRun& run, const std::shared_ptr<platform::Pipe>& pipe);
bool runQuietly(InstallRun& run, const std::string& tool, const std::vector<std::string>& arguments);
