#include "tests/transfer/NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/Sandbox.h"

namespace {

bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace

NginxServer::NginxServer(std::string workDir, std::string root) : workDir_(std::move(workDir)), root_(std::move(root)) {
    std::filesystem::create_directories(workDir_);
    // The free port may be taken between our look and nginx's bind: try a few.
    for (int attempt = 0; attempt < 5 && port_ < 0; ++attempt)
        if (startOn(testsupport::freeLoopbackPort())) break;
}

bool NginxServer::startOn(int port) {
    const std::string& w = workDir_;
    const std::string conf = w + "/nginx.conf";
    // master_process off: a single process, so stopping it leaves no worker behind; it
    // also keeps the process's own user, which can read the test's private folders.
    testsupport::Sandbox::writeFile(conf,
        "master_process off;\n"
        "worker_processes 1;\n"
        "error_log " + w + "/error.log;\n"
        "pid " + w + "/nginx.pid;\n"
        "events { worker_connections 64; }\n"
        "http {\n"
        "  log_format ranges '$request \"$http_range\" $status';\n"
        "  access_log " + w + "/access.log ranges;\n"
        "  client_body_temp_path " + w + "/body;\n"
        "  proxy_temp_path " + w + "/proxy;\n"
        "  fastcgi_temp_path " + w + "/fastcgi;\n"
        "  uwsgi_temp_path " + w + "/uwsgi;\n"
        "  scgi_temp_path " + w + "/scgi;\n"
        "  default_type application/octet-stream;\n"
        "  server {\n"
        "    listen 127.0.0.1:" + std::to_string(port) + ";\n"
        "    root " + root_ + ";\n"
        "    location = /moved { return 302 /soft/Lumidesk.pkg; }\n"
        "    location /slow/ { alias " + root_ + "/soft/; limit_rate 64k; }\n"
        "  }\n"
        "}\n");
    process_ = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
        "/usr/sbin/nginx", "-e", w + "/error.log", "-p", w, "-c", conf, "-g", "daemon off;"});
    const bool up = testsupport::waitFor([&] { return accepts(port) || !process_->running(); }, std::chrono::seconds(10));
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
