#include "tests/transfer/NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/NginxConfig.h"
#include "tests/support/Sandbox.h"

NginxServer::NginxServer(std::string workDir, std::string root) : workDir_(std::move(workDir)), root_(std::move(root)) {
    std::filesystem::create_directories(workDir_);
    // The free port may be taken between our look and nginx's bind: try a few.
    for (int attempt = 0; attempt < 5 && port_ < 0; ++attempt)
        if (startOn(testsupport::freeLoopbackPort())) break;
}

bool NginxServer::startOn(int port) {
    const std::string& w = workDir_;
    const std::string conf = w + "/nginx.conf";
    testsupport::Sandbox::writeFile(
        conf, testsupport::nginxConfig(w, port, root_,
                                       "    location = /moved { return 302 /soft/Lumidesk.pkg; }\n"
                                       "    location /slow/ { alias " +
                                           root_ + "/soft/; limit_rate 64k; }\n"));
    const std::string pidFile = w + "/nginx.pid";
    std::remove(pidFile.c_str());
    process_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"/usr/sbin/nginx", "-e", w + "/error.log", "-p", w, "-c", conf, "-g", "daemon off;"});
    // nginx writes its pid file only after it has bound the port: a port that accepts
    // before that belongs to someone else who took it between our look and nginx's bind.
    const auto bound = [&] {
        return std::atoi(testsupport::Sandbox::readFile(pidFile).c_str()) == process_->pid() &&
               testsupport::loopbackPortAccepts(port);
    };
    const bool up = testsupport::waitFor([&] { return bound() || !process_->running(); }, std::chrono::seconds(60));
    if (up && process_->running() && bound()) {
        port_ = port;
        return true;
    }
    failure_ = process_->output() + testsupport::Sandbox::readFile(w + "/error.log");
    process_.reset();
    return false;
}

NginxServer::~NginxServer() {
    if (!process_) return;
    process_->kill(SIGQUIT);  // graceful: ends once the open requests are done
    if (!process_->waitForExit(std::chrono::seconds(60))) process_->kill(SIGKILL);
    process_->waitForExit(std::chrono::seconds(60));
}

std::string NginxServer::accessLogWith(const std::vector<std::string>& lines) const {
    std::string log;
    testsupport::waitFor(
        [&] {
            log = testsupport::Sandbox::readFile(workDir_ + "/access.log");
            for (const auto& line : lines)
                if (log.find(line) == std::string::npos) return false;
            return true;
        },
        std::chrono::seconds(60));
    return log;
}
