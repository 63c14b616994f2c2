#include "sim/system/VerifiedPayload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sim {

namespace {

// A file without a name, open only here: made in a folder of its own that only this
// user can enter, and unlinked with its folder at once.
int privateFile() {
    char folder[] = "/var/tmp/lumidesk-installer-XXXXXX";
    if (!::mkdtemp(folder)) return -1;
    const std::string path = std::string(folder) + "/payload";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::unlink(path.c_str());
    ::rmdir(folder);
    return fd;
}

bool isAllZero(const char* bytes, std::size_t size) {
    return size == 0 || (bytes[0] == 0 && std::equal(bytes + 1, bytes + size, bytes));
}

// Runs of zeros stay holes, as a sparse copy leaves them: a padded package costs its
// real bytes of disk, not its length.
bool keep(int fd, const char* bytes, std::size_t size, std::uint64_t* at) {
    if (isAllZero(bytes, size)) {
        *at += size;
        return true;
    }
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(*at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        *at += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

VerifiedPayload::VerifiedPayload(int packageFd, const std::string& anchorsFile, platform::PackageSignatureInfo* info,
                                 const std::function<void(std::uint64_t kept)>& whileChecking) {
    const int copy = privateFile();
    if (copy < 0) {
        *info = platform::PackageSignatureInfo{};
        info->error = "cannot make a private copy of the package";
        return;
    }
    std::uint64_t kept = 0;
    *info = platform::checkPackageSignature(packageFd, anchorsFile, [&](const char* bytes, std::size_t size) {
        if (!keep(copy, bytes, size, &kept)) return false;
        if (whileChecking) whileChecking(kept);
        return true;
    });
    if (!info->valid || ::ftruncate(copy, static_cast<off_t>(kept)) != 0) {
        if (info->valid) *info = platform::PackageSignatureInfo{false, "", "cannot make a private copy of the package"};
        ::close(copy);
        return;
    }
    fd_ = copy;
    size_ = kept;
}

VerifiedPayload::~VerifiedPayload() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace sim
