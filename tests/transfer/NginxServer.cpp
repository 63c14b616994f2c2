#include "tests/transfer/NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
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
    testsupport::Sandbox::writeFile(conf, testsupport::nginxConfig(w, port, root_,
        "    location = /moved { return 302 /soft/Lumidesk.pkg; }\n"
        "    location /slow/ { alias " + root_ + "/soft/; limit_rate 64k; }\n"));
    process_ = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
        "/usr/sbin/nginx", "-e", w + "/error.log", "-p", w, "-c", conf, "-g", "daemon off;"});
    const bool up = testsupport::waitFor([&] { return testsupport::loopbackPortAccepts(port) || !process_->running(); }, std::chrono::seconds(10));
    if (up && process_->running()) {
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
    if (!process_->waitForExit(std::chrono::seconds(10))) process_->kill(SIGKILL);
    process_->waitForExit(std::chrono::seconds(10));
}

std::string NginxServer::accessLog() const { return testsupport::Sandbox::readFile(workDir_ + "/access.log"); }
