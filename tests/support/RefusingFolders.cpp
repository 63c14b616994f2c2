/*
 * Takes write access from a folder in one of two ways, chosen by the effective user: mode 0555 for
 * ordinary users, the immutable flag for root. Each way notes its success in its own member, and
 * release() undoes only what those members report.
 */
#include "tests/support/RefusingFolders.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace testsupport {

UnwritableFolder::UnwritableFolder(std::string path) : path_(std::move(path)) {
    fs::create_directories(path_);
    if (::geteuid() != 0) {
        chmodded_ = ::chmod(path_.c_str(), 0555) == 0;
        if (!chmodded_) why_ = "cannot take the write permission away";
        return;
    }
    // Root writes through permissions; only the immutable flag stops it.
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // The flags just read are kept, because FS_IOC_SETFLAGS replaces the whole set.
        flags |= FS_IMMUTABLE_FL;
        immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
    if (!immutable_) why_ = "this file system or these rights allow no immutable folder";
}

void UnwritableFolder::release() {
    if (chmodded_) ::chmod(path_.c_str(), 0755);
    if (immutable_) {
        int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) ::close(fd);
    }
    // With both cleared, a second call, such as the destructor's after an explicit release(), does
    // nothing.
    chmodded_ = immutable_ = false;
}

UnwritableFolder::~UnwritableFolder() { release(); }

}  // namespace testsupport
