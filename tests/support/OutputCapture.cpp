/*
 * Points the descriptor at a temp file with dup2 and restores it from a saved duplicate.
 */
#include "tests/support/OutputCapture.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/Sandbox.h"

namespace testsupport {

OutputCapture::OutputCapture(int fd) : fd_(fd) {
    char tmpl[] = "/tmp/lumidesk-output-XXXXXX";
    int file = mkstemp(tmpl);
    path_ = tmpl;
    // Text still buffered in stdio belongs to the old target, so it is flushed before the switch.
    std::fflush(nullptr);
    saved_ = dup(fd_);
    dup2(file, fd_);
    close(file);
}

OutputCapture::~OutputCapture() {
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    unlink(path_.c_str());
}

std::string OutputCapture::text() const {
    std::fflush(nullptr);
    return Sandbox::readFile(path_);
}

}  // namespace testsupport
