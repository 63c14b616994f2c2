// The temporary file as a body transfer writes it: opened without following a link in
// its place, its length, whether it is still the one at its path, emptied for a new start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileManager.h"
#include "transfer/BodyTransfer.h"
#include "transfer/CurlMessage.h"
#include "transfer/CurlRequest.h"

using namespace curlrequest;

namespace bodytransfer {

// fopen(path, "ab") that follows no symbolic link in the file's place: a link planted
// there after the file was prepared would send the package's bytes to wherever it
// points, so such a file cannot be opened, like a missing folder. A link to a folder in
// the folder's place is that folder, as the download's start takes it. A folder removed
// since it was prepared is made again (the transfer then starts over).
FILE* openForAppending(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0 && errno == ENOENT && platform::makePrivateFolder(folder))
        folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return nullptr;
    const int fd = ::openat(folderFd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int openError = errno;
    ::close(folderFd);
    if (fd >= 0) ::fchmod(fd, 0600);  // a file made here under a umask that took the owner's bits
    if (fd < 0) {
        errno = openError;
        return nullptr;
    }
    FILE* stream = ::fdopen(fd, "ab");
    if (!stream) ::close(fd);
    return stream;
}

int64_t fileLength(FILE* stream) {
    struct stat st {};
    return ::fstat(fileno(stream), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool stillAtPath(FILE* stream, const std::string& path) {
    struct stat open {
    }, atPath{};
    return ::fstat(fileno(stream), &open) == 0 && open.st_nlink > 0 && ::lstat(path.c_str(), &atPath) == 0 &&
           open.st_dev == atPath.st_dev && open.st_ino == atPath.st_ino;
}

bool restartFile(BodyTransfer& t) {
    if (::ftruncate(fileno(t.stream), 0) != 0) {
        t.writeError = errno;
        t.verdict = CURLE_WRITE_ERROR;
        return false;
    }
    t.fileBytes = 0;
    postEvent(kCurlMessageRestart, 0, 0, t.identifier);
    return true;
}

}  // namespace bodytransfer
