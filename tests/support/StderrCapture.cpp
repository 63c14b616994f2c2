/*
 * Swaps descriptor 2 for a temporary file and puts the saved one back at the end.
 */
#include "tests/support/StderrCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/Sandbox.h"

namespace testsupport {

StderrCapture::StderrCapture() {
    char tmpl[] = "/tmp/lumidesk-stderr-XXXXXX";
    int fd = mkstemp(tmpl);
    path_ = tmpl;
    // Text still buffered belongs to the old target and must go out before the switch.
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    unlink(path_.c_str());
}

std::string StderrCapture::text() const {
    std::fflush(stderr);
    return Sandbox::readFile(path_);
}

}  // namespace testsupport
