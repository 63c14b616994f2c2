// Running a tool with the run's administrator rights.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "install/InstallRun.h"
#include "platform/Task.h"

// Starts the tool; the result becomes the run's authorization status. The output pipe,
// when the tool was started.
std::shared_ptr<platform::Pipe> startPrivilegedRun(InstallRun& run, const std::string& tool,
                                                   const std::vector<std::string>& arguments);
// The same, the tool reading its standard input from inputFd (an open file the caller keeps).
std::shared_ptr<platform::Pipe> startPrivilegedRunReading(InstallRun& run, const std::string& tool,
                                                          const std::vector<std::string>& arguments, int inputFd);
// Reads the pipe to its end in chunks of at most 1024 bytes, appending to output.
void readPrivilegedOutput(platform::Pipe& pipe, std::string& output);
// Waits until no child process is left.
void waitForEveryChild();
