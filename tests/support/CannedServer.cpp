/*
 * Plays a script of HTTP exchanges on a loopback port: one thread accepts a connection, reads the
 * request head, compares it with the next list entry, then replies, closes or resets. A mismatch
 * is noted but still gets the listed answer, so one wrong request does not shift the rest. The
 * constructor listens before it starts the thread; the destructor sets stopping_, which the
 * thread's waits for input check between short polls. problems_ is shared under mutex_, while
 * stopping_ and asked_ are atomic.
 */
#include "tests/support/CannedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "tests/support/Deadlines.h"

namespace testsupport {
namespace {

// The longest a wait for input goes on before stopping_ is looked at again, and so about how long
// the destructor waits for an idle thread.
constexpr auto kPollStep = std::chrono::milliseconds(20);

// The header of one request, read until its blank line; empty when none came in time.
std::string readRequestHead(int fd, const std::atomic<bool>& stopping) {
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + kTransferDeadline;
    char buffer[1024];
    // The size limit ends a head that never gets its blank line; what was read by then is
    // returned, while a close or an error before the blank line gives an empty string.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
        if (stopping || std::chrono::steady_clock::now() > deadline) return {};
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(kPollStep.count())) <= 0) continue;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return {};
        head.append(buffer, static_cast<size_t>(got));
    }
    return head;
}

// The value of a header in a request head; empty when it is not there.
std::string headerIn(const std::string& head, const char* name) {
    // Starting at the first line break skips the request line. For "Range: bytes=100-" the colon
    // is at 5, the length of the name, and the value starts at 7.
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        // On a last line with no break, end is npos: substr takes the rest and the loop stops.
        const size_t end = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, end - at - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos && colon == std::strlen(name) && strncasecmp(line.c_str(), name, colon) == 0) {
            const size_t value = line.find_first_not_of(' ', colon + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        at = end;
    }
    return {};
}

}  // namespace

CannedServer::CannedServer(std::vector<CannedExchange> exchanges) : exchanges_(std::move(exchanges)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is 0, so the system picks a free one and getsockname reads it back. On
    // failure no thread starts and port_ stays -1.
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 8) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        note("cannot listen on loopback");
        return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

CannedServer::~CannedServer() {
    stopping_ = true;
    // The thread polls listenFd_, so it must have ended before the descriptor is closed.
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
}

std::string CannedServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> CannedServer::problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

void CannedServer::note(const std::string& problem) {
    std::lock_guard lock(mutex_);
    problems_.push_back(problem);
}

void CannedServer::serve() {
    for (const CannedExchange& e : exchanges_) {
        int fd = -1;
        // A failed accept leaves fd at -1 and the wait goes on; only stopping_ ends it without a
        // connection.
        while (fd < 0 && !stopping_) {
            pollfd p{listenFd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(kPollStep.count())) > 0)
                fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0) return;
        const std::string head = readRequestHead(fd, stopping_);
        const std::string line = head.substr(0, head.find("\r\n"));
        if (line != e.requestLine) note("expected \"" + e.requestLine + "\", got \"" + line + "\"");
        const std::string range = headerIn(head, "Range");
        // With e.range empty this also catches a Range header sent where none was expected.
        if (range != e.range) note(line + ": expected Range \"" + e.range + "\", got \"" + range + "\"");
        ++asked_;  // before the answer: the client may be done the moment it has it
        if (e.answer == CannedExchange::Answer::Reset) {
            const linger abort{1, 0};  // closing then sends a reset instead of an orderly end
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        } else if (e.answer == CannedExchange::Answer::Reply) {
            size_t sent = 0;
            // send may take only part of the reply. MSG_NOSIGNAL turns a client that has gone into
            // an error here instead of a SIGPIPE, which by default ends the test process.
            while (sent < e.reply.size()) {
                const ssize_t n = send(fd, e.reply.data() + sent, e.reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
        }
        // Answer::Close comes straight here, so the client sees the connection end with no reply.
        close(fd);
    }
    // Anything asked after the list is a request nobody expected.
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(kPollStep.count())) <= 0) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const std::string head = readRequestHead(fd, stopping_);
        // Noted and closed without an answer; asked_ stays at the length of the list.
        note("unexpected \"" + head.substr(0, head.find("\r\n")) + "\"");
        close(fd);
    }
}

}  // namespace testsupport
