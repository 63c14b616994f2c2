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
std::string socketPath(const std::string& folder) { return folder + "/instance.sock"; }

bool socketAddress(const std::string& path, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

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
    sockaddr_un address;
    const std::string path = socketPath(folder);
    if (!socketAddress(path, &address)) {
        log("No channel for later starts: %s is too long", path.c_str());
        return InstanceClaim::Only;
    }
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        log("No channel for later starts at %s: %s", path.c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return InstanceClaim::Only;
    }
    ::chmod(path.c_str(), 0600);
    listening = fd;
    return InstanceClaim::Only;
}

bool askRunningInstanceForItsWindow(const std::string& folder, std::chrono::milliseconds deadline) {
    sockaddr_un address;
    if (!socketAddress(socketPath(folder), &address)) return false;
    // The running one may hold the lock a moment before its socket listens.
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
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
