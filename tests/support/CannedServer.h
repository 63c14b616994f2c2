// A loopback HTTP server that answers a fixed list of requests, one connection each, in
// order, and notes every request that is not the one it expected: for answers the
// package server cannot give (no reply at all, a reset), with the exact request asserted.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct CannedExchange {
    enum class Answer { Reply, Close, Reset };
    std::string requestLine;  // "HEAD /soft/Lumidesk.pkg HTTP/1.1"
    std::string range;        // the Range header expected, empty for none
    Answer answer = Answer::Reply;
    std::string reply;  // Reply: the whole response, header and body
};

class CannedServer {
public:
    explicit CannedServer(std::vector<CannedExchange> exchanges);
    ~CannedServer();  // stops
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;

    std::string url(const std::string& path) const;
    // What went otherwise than expected, one line each; empty when every exchange ran as listed.
    std::vector<std::string> problems() const;
    // Requests that came as expected or not, up to the end of the list.
    size_t asked() const { return asked_.load(); }

private:
    void serve();
    void note(const std::string& problem);

    std::vector<CannedExchange> exchanges_;
    int listenFd_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> asked_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> problems_;
    std::thread thread_;
};

}  // namespace testsupport
