// A cpp-httplib server on 127.0.0.1 with an ephemeral port, run on its own thread for
// the life of the object; routes are added before start().
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

class LoopbackServer {
public:
    LoopbackServer() = default;
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return server_; }
    void start();  // binds, serves, and returns once the server accepts connections
    void stop();   // returns once the serving thread has ended
    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
};
