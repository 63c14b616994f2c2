// Sends a file descriptor of this process (STDERR_FILENO, where platform::log writes, or
// STDOUT_FILENO, where libcurl writes headers by default) into a temp file while alive.
#pragma once

#include <unistd.h>

#include <string>

namespace testsupport {

class OutputCapture {
public:
    explicit OutputCapture(int fd);
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    std::string text() const;  // what was written so far

private:
    int fd_;
    int saved_ = -1;
    std::string path_;
};

}  // namespace testsupport
