#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/Backend.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace platform {
namespace {
int listening = -1;

std::string lockPath(const std::string& folder) { return folder + "/instance.lock"; }
// The socket's address. A home deep in the file system can make the socket's path longer
// than an address holds; the address then reaches it through the open folder instead.
class SocketAddress {
public:
    explicit SocketAddress(const std::string& folder) {
        std::string path = folder + "/instance.sock";
        if (path.size() >= sizeof address_.sun_path) {
            folderFd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folderFd_ < 0) return;
            path = "/proc/self/fd/" + std::to_string(folderFd_) + "/instance.sock";
        }
        address_.sun_family = AF_UNIX;
        std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
        valid_ = true;
    }
    ~SocketAddress() {
        if (folderFd_ >= 0) ::close(folderFd_);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    bool valid() const { return valid_; }
    const char* path() const { return address_.sun_path; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t size() const { return sizeof address_; }

private:
    sockaddr_un address_{};
    int folderFd_ = -1;
    bool valid_ = false;
};

bool isOurs(const struct stat& st) { return st.st_uid == ::geteuid(); }

// The peer of a connected socket runs as this user.
bool peerIsOurs(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// A connection is the request itself: taken and closed at once, nothing is read or waited
// for, so connections that never send anything cannot hold the main thread.
void onLaterStart(const std::function<void()>& bringWindowToFront) {
    bool asked = false;
    // A few at a time: the rest wake the main loop again, after what else it has to do.
    for (int taken = 0; taken < 64; ++taken) {
        const int peer = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) break;
        asked = peerIsOurs(peer) || asked;
        ::close(peer);
    }
    if (!asked) return;
    bringWindowToFront();
    log("Another start of the downloader: window brought to the front");
}

// The folder, made if missing, only if it is this user's own folder and no link; closed to
// everybody else whatever the umask. An open descriptor of it, or -1 with *why.
int openOwnFolder(const std::string& folder, std::string* why) {
    int ignored = 0;
    makePrivateFolders(std::filesystem::path(folder).parent_path().string(), &ignored);
    if (!makePrivateFolder(folder) && errno != EEXIST) {
        *why = std::strerror(errno);
        return -1;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP || errno == ENOTDIR ? "the folder is a link or no folder" : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !isOurs(st)) {
        *why = "the folder is not this user's own";
        ::close(fd);
        return -1;
    }
    // Open to others, or closed to this user by a umask that took the owner's own bits.
    if ((st.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0) {
        *why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The lock file in the folder: this user's own plain file, never a link.
int openOwnLock(int folderFd, std::string* why) {
    const int lock = ::openat(folderFd, "instance.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(lock, &st) != 0 || !S_ISREG(st.st_mode) || !isOurs(st)) {
        *why = "the lock is not this user's own file";
        ::close(lock);
        return -1;
    }
    if ((st.st_mode & 0777) != 0600) ::fchmod(lock, 0600);  // the next start opens it for writing too
    return lock;
}

// A connection to the running one's socket, or -1: a socket that is not this user's, or a
// peer that is not, is no running downloader of ours. Never blocks: false at the deadline.
int connectWithin(const SocketAddress& address, std::chrono::steady_clock::time_point end, bool* refused) {
    *refused = false;
    struct stat st {};
    if (::lstat(address.path(), &st) == 0 && (!S_ISSOCK(st.st_mode) || !isOurs(st))) {
        *refused = true;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *refused = true;
        return -1;
    }
    int result = ::connect(fd, address.get(), address.size());
    if (result != 0 && errno == EINPROGRESS) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) == 1 &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
            result = 0;
    }
    if (result == 0 && peerIsOurs(fd)) return fd;
    if (result == 0) *refused = true;
    ::close(fd);
    return -1;
}
}  // namespace

std::string instanceFolder() { return homeDirectory() + "/Library/Application Support/com.corvane.LumideskDownloader"; }

InstanceClaim claimOnlyInstance(const std::string& folder) {
    std::string why;
    const int folderFd = openOwnFolder(folder, &why);
    // Close-on-exec: neither a tool nor the launched product may carry the lock on.
    const int lock = folderFd < 0 ? -1 : openOwnLock(folderFd, &why);
    if (folderFd >= 0) ::close(folderFd);
    if (lock < 0) {
        log("No instance lock at %s: %s", lockPath(folder).c_str(), why.c_str());
        return InstanceClaim::Unguarded;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(lock);
        if (error == EWOULDBLOCK) return InstanceClaim::AnotherRuns;
        log("No instance lock at %s: %s", lockPath(folder).c_str(), std::strerror(error));
        return InstanceClaim::Unguarded;
    }
    // The lock fd stays open for the process's life; the system releases it at the end.

    // A socket left by a killed instance is ours to replace: we hold the lock.
    const SocketAddress address(folder);
    if (!address.valid()) {
        log("No channel for later starts in %s: %s", folder.c_str(), std::strerror(errno));
        return InstanceClaim::Only;
    }
    ::unlink(address.path());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, address.get(), address.size()) != 0 || ::listen(fd, 8) != 0) {
        log("No channel for later starts in %s: %s", folder.c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return InstanceClaim::Only;
    }
    ::chmod(address.path(), 0600);
    listening = fd;
    return InstanceClaim::Only;
}

bool askRunningInstanceForItsWindow(const std::string& folder, std::chrono::milliseconds deadline) {
    const SocketAddress address(folder);
    if (!address.valid()) return false;
    // The running one may hold the lock a moment before its socket listens, and a busy one
    // may have a full queue of connections: try again until the deadline.
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        bool refused = false;
        if (const int fd = connectWithin(address, end, &refused); fd >= 0) {
            // The connection is the request; the byte is for a running one that waits for it.
            // Its end may be gone already: no SIGPIPE, and no wait.
            const char byte = 'f';
            (void)::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            return true;
        }
        if (refused || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void answerLaterStarts(std::function<void()> bringWindowToFront) {
    static bool answering = false;
    if (listening < 0 || answering) return;
    answering = true;
    backend().watchReadable(listening, [bring = std::move(bringWindowToFront)] { onLaterStart(bring); });
}

}  // namespace platform
