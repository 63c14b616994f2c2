// The askpass helper that sudo starts (as the user) when it needs the administrator's
// password: fetches it from the downloader that started this sudo, over the socket named in
// LUMIDESK_ASKPASS_SOCKET, and prints it on standard output for sudo with a line end.
// Nothing fetched (asked a second time, or by anybody but that downloader's sudo): it
// prints nothing and fails, and sudo gives up.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

int main() {
    const char* path = std::getenv("LUMIDESK_ASKPASS_SOCKET");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!path || std::strlen(path) >= sizeof address.sun_path) return 1;
    std::strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    char password[1024];  // one line for sudo; the dialog takes no longer one
    size_t size = 0;
    while (size < sizeof password) {
        const ssize_t n = ::read(fd, password + size, sizeof password - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<size_t>(n);
    }
    ::close(fd);
    if (size == 0 || size == sizeof password) return 1;
    password[size++] = '\n';
    const char* p = password;
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        size -= static_cast<size_t>(n);
    }
    explicit_bzero(password, sizeof password);
    return size == 0 ? 0 : 1;
}
