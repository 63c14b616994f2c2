#include "platform/SudoConversation.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/Bundle.h"
#include "platform/ProtectedPath.h"

namespace platform {
namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kKeptBytes = 4096;  // of a check's messages; sudo says a few lines
constexpr const char* kHelperName = "lumidesk-askpass";
// How far above the helper sudo may be: its parent, or a shell sudo ran it through.
constexpr int kHelperDepth = 3;

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) return -1;
    return static_cast<pid_t>(std::atol(stat.c_str() + close + 4));  // after ") S "
}

std::string executableOf(pid_t pid) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The peer was started by sudo itself, before sudo ran its command: sudo is its parent, or
// an ancestor a shell or two above it, and nothing in between is that command (which a
// tool would have above it) or a process this user cannot look at.
bool startedBySudoItself(pid_t peer, pid_t sudo, const std::string& command) {
    pid_t pid = peer;
    for (int depth = 0; depth < kHelperDepth && pid > 1; ++depth) {
        pid = parentOf(pid);
        if (pid == sudo) return true;
        const std::string between = executableOf(pid);
        if (between.empty() || (!command.empty() && between == command)) return false;
    }
    return false;
}

bool sendAll(int fd, const char* p, size_t left) {
    while (left > 0) {
        const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

std::string SudoConversation::helperPath(std::string* why) {
    const std::string beside =
        std::filesystem::path(Bundle::mainBundle().executablePath()).parent_path().string() + "/" + kHelperName;
    std::string candidate = beside;
#ifdef LUMIDESK_ASKPASS_BUILD_PATH
    if (::access(beside.c_str(), X_OK) != 0) candidate = LUMIDESK_ASKPASS_BUILD_PATH;
#endif
    const std::string resolved = realPath(candidate);
    if (resolved.empty()) {
        *why = candidate + ": " + std::strerror(errno);
        return {};
    }
    if (!isOutOfOtherUsersReach(resolved, why)) return {};
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0 || (st.st_mode & S_IXUSR) == 0) {
        *why = resolved + " is no program";
        return {};
    }
    return resolved;
}

SudoConversation::SudoConversation(const authorization::Secret& password, std::string command)
    : password_(password), command_(std::move(command)), endAt_(Clock::time_point::max().time_since_epoch().count()) {
    // A folder of our own that nobody else can enter, in a sticky /tmp: nobody can rename it.
    char folder[] = "/tmp/lumidesk-askpass.XXXXXX";
    if (!::mkdtemp(folder)) return;
    folder_ = folder;
    // The umask may take the user's own bits: the folder and the socket get their modes
    // here (nobody else can swap either in between), so that the helper can still connect.
    if (::chmod(folder, 0700) != 0) return;
    socketPath_ = folder_ + "/socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath_.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    listenFd_ = fd;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SudoConversation::~SudoConversation() {
    endAt(Clock::now());
    if (thread_.joinable()) thread_.join();
    closeIfOpen(listenFd_);
    closeIfOpen(messagesFd_);
    closeIfOpen(wakeFd_);
    password_.clear();
    if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
}

std::vector<std::string> SudoConversation::environment(const std::string& helper) const {
    return {"SUDO_ASKPASS=" + helper, "LUMIDESK_ASKPASS_SOCKET=" + socketPath_};
}

void SudoConversation::start(pid_t sudo, int sudoMessages, Messages messages) {
    sudo_ = sudo;
    messagesFd_ = sudoMessages;
    messages_ = messages;
    if (messagesFd_ >= 0) ::fcntl(messagesFd_, F_SETFL, ::fcntl(messagesFd_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

void SudoConversation::endAt(Clock::time_point when) {
    const auto rep = when.time_since_epoch().count();
    auto current = endAt_.load();
    while (rep < current && !endAt_.compare_exchange_weak(current, rep)) {}
    const uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

void SudoConversation::finish(milliseconds grace) {
    finishing_.store(true);
    endAt(Clock::now() + grace);
    if (thread_.joinable()) thread_.join();
}

std::string SudoConversation::lastLine() const {
    std::lock_guard lock(keptMutex_);
    const size_t end = kept_.find_last_not_of("\r\n");
    if (end == std::string::npos) return {};
    const size_t newline = kept_.rfind('\n', end);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    return kept_.substr(start, end + 1 - start);
}

void SudoConversation::say(const char* bytes, size_t size) {
    if (messages_ == Messages::Keep) {
        std::lock_guard lock(keptMutex_);
        kept_.append(bytes, size);
        if (kept_.size() > 2 * kKeptBytes) kept_.erase(0, kept_.size() - kKeptBytes);
        return;
    }
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

// One connection: the password only for sudo's own helper, and only once. Anybody else,
// and every later ask (sudo did not take it), gets nothing and so gives up.
void SudoConversation::serve(int connection) {
    ucred peer{};
    socklen_t length = sizeof peer;
    const bool isHelper = !served_ && !password_.empty() &&
                          ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                          peer.uid == ::getuid() && startedBySudoItself(peer.pid, sudo_, command_) && [&] {
                              std::string ignored;
                              const std::string helper = helperPath(&ignored);
                              return !helper.empty() && executableOf(peer.pid) == helper;
                          }();
    if (isHelper) {
        served_ = true;
        asked_.store(true);
        ::fcntl(connection, F_SETFL, ::fcntl(connection, F_GETFL) & ~O_NONBLOCK);
        timeval bound{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        (void)sendAll(connection, password_.data(), password_.size());
        password_.clear();
        closeIfOpen(listenFd_);  // nobody else is answered
    }
    ::close(connection);
}

void SudoConversation::run() {
    char buffer[4096];
    for (;;) {
        const auto end = Clock::time_point(Clock::duration(endAt_.load()));
        const auto now = Clock::now();
        if (now >= end) break;
        // Sudo has ended: its helper has asked or never will; only its messages may be left.
        if (finishing_.load() && messagesFd_ < 0) break;
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {wakeFd_, POLLIN, 0};
        const nfds_t listenAt = count;
        if (listenFd_ >= 0) fds[count++] = {listenFd_, POLLIN, 0};
        const nfds_t messagesAt = count;
        if (messagesFd_ >= 0) fds[count++] = {messagesFd_, POLLIN, 0};
        const int timeout = static_cast<int>(
            std::min<long long>(std::chrono::duration_cast<milliseconds>(end - now).count() + 1, 60'000));
        if (::poll(fds, count, timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents != 0) {
            uint64_t ignored;
            (void)!::read(wakeFd_, &ignored, sizeof ignored);
        }
        if (listenAt < messagesAt && fds[listenAt].revents != 0 && listenFd_ >= 0) {
            const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) serve(connection);
        }
        if (messagesFd_ >= 0 && messagesAt < count && fds[messagesAt].revents != 0) {
            const ssize_t n = ::read(messagesFd_, buffer, sizeof buffer);
            if (n > 0)
                say(buffer, static_cast<size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                closeIfOpen(messagesFd_);
        }
    }
    password_.clear();
}

}  // namespace platform
