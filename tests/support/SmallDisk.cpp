/*
 * Mounts a tmpfs of a given size and changes it in place by remounting. resize() and setReadOnly()
 * record the wanted state, and remount() applies the size and the flags together, so changing one
 * keeps the other. Without a successful mount, these and fill() return false.
 */
#include "tests/support/SmallDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace testsupport {

namespace {
std::string options(int64_t bytes) { return "size=" + std::to_string(bytes) + ",mode=0755"; }
}  // namespace

SmallDisk::SmallDisk(std::string path, int64_t bytes) : path_(std::move(path)), bytes_(bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path_, ec);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options(bytes_).c_str()) != 0) {
        // errno is read at once, before another call can change it.
        why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool SmallDisk::remount() {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly_ ? MS_RDONLY : 0);
    return mounted_ && ::mount("tmpfs", path_.c_str(), "tmpfs", flags, options(bytes_).c_str()) == 0;
}

bool SmallDisk::resize(int64_t bytes) {
    bytes_ = bytes;
    return remount();
}

bool SmallDisk::setReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    return remount();
}

bool SmallDisk::fill() {
    if (!mounted_) return false;
    const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char block[4096] = {};
    // A full disk may take part of a block first; the loop goes on until a write fails and sets
    // errno.
    while (::write(fd, block, sizeof block) > 0) {}
    // Read before close(), which may overwrite errno.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

}  // namespace testsupport
