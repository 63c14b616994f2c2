// nginx on a free loopback port, serving a folder, as an independent real server for the
// transfer engine. One process (no master), stopped by the destructor.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testsupport {
class ChildProcess;
}

class NginxServer {
public:
    // root: the folder served at "/". Also: "/moved" answers 302 to /soft/Lumidesk.pkg,
    // "/slow/" serves root/soft/ at about 64 KB/s. The access log records each request
    // line and its Range header.
    explicit NginxServer(std::string workDir, std::string root);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Lines of the access log: '<request line>" "<Range or ->" <status>'. nginx writes a
    // line after the client already has the answer, so this waits (with a deadline) until
    // every one of lines is there; the log as it then is.
    std::string accessLogWith(const std::vector<std::string>& lines) const;
    std::string failure() const { return failure_; }

private:
    bool startOn(int port);

    std::string workDir_;
    std::string root_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    int port_ = -1;
    std::string failure_;
};
