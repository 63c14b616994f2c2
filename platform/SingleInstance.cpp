#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/Application.h"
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

void onLaterStart() {
    int peer = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    char byte = 0;
    struct pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, 1000) == 1) (void)::read(peer, &byte, 1);
    ::close(peer);
    if (byte != 'f') return;
    Window* window = Application::shared().mainWindow();
    // A window that was closed stays closed: its statistics have been submitted.
    if (window && window->isVisible()) window->makeKeyAndOrderFront();
    log("Another start of the downloader: window brought to the front");
}
}  // namespace

std::string instanceFolder() {
    return homeDirectory() + "/Library/Application Support/com.corvane.LumideskDownloader";
}

InstanceClaim claimOnlyInstance(const std::string& folder) {
    FileManager::defaultManager().createDirectoryAtPath(folder, true);
    // Close-on-exec: neither a tool nor the launched product may carry the lock on.
    int lock = ::open(lockPath(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        log("No instance lock at %s: %s", lockPath(folder).c_str(), std::strerror(errno));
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
    // The running one may hold the lock a moment before its socket listens.
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, address.get(), address.size()) == 0) {
            const char byte = 'f';
            const bool sent = ::write(fd, &byte, 1) == 1;
            ::close(fd);
            return sent;
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void answerLaterStarts() {
    static bool answering = false;
    if (listening < 0 || answering) return;
    answering = true;
    backend().watchReadable(listening, onLaterStart);
}

}  // namespace platform
