// Sends file descriptor 2 (where platform::log writes) into a temp file while alive.
#pragma once

#include <string>

namespace testsupport {

class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text() const;  // what was written so far

private:
    int saved_ = -1;
    std::string path_;
};

}  // namespace testsupport
