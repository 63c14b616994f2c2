/*
 * Builds the whole configuration as one string, with the work folder w put before each log, pid
 * and temp path.
 */
#include "tests/support/NginxConfig.h"

namespace testsupport {

std::string nginxConfig(const std::string& w, int port, const std::string& root, const std::string& serverLines) {
    return "master_process off;\n"
           "worker_processes 1;\n"
           "error_log " +
           w +
           "/error.log;\n"
           "pid " +
           w +
           "/nginx.pid;\n"
           "events { worker_connections 64; }\n"
           "http {\n"
           "  log_format ranges '$request \"$http_range\" $status $body_bytes_sent';\n"
           "  access_log " +
           w +
           "/access.log ranges;\n"
           "  client_body_temp_path " +
           w +
           "/body;\n"
           "  proxy_temp_path " +
           w +
           "/proxy;\n"
           "  fastcgi_temp_path " +
           w +
           "/fastcgi;\n"
           "  uwsgi_temp_path " +
           w +
           "/uwsgi;\n"
           "  scgi_temp_path " +
           w +
           "/scgi;\n"
           "  default_type application/octet-stream;\n"
           "  server {\n"
           "    listen 127.0.0.1:" +
           std::to_string(port) +
           ";\n"
           "    root " +
           root + ";\n" + serverLines +
           "  }\n"
           "}\n";
}

}  // namespace testsupport
