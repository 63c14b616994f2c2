// lumidesk-package-server: the package server for the demo and for manual runs.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LumideskSettings.h"
#include "sim/package_server/PackageServer.h"
#include "sim/update_service/UpdateQueryRoute.h"

namespace {
void usage() {
    std::fprintf(stderr,
                 "usage: lumidesk-package-server --dir FOLDER [--port N] [--throttle BYTES_PER_SEC]\n"
                 "                               [--fault drop:N|stall:N|hang|chunked|error[:S]|redirect|\n"
                 "                                        changing|ignore-range|overlength|head-length:N|\n"
                 "                                        endless[:N]|no-head[:S]|stale-range|other-range[:N]]\n"
                 "                               [--update-reply TEXT]\n"
                 "Serves FOLDER under /soft/ on 127.0.0.1, and the update query (its sign is the\n"
                 "build's setting), prints the port on a line of its own,\n"
                 "and runs until SIGTERM or SIGINT.\n");
}
}  // namespace

// Exit status is 2 for arguments it cannot use, 1 when the port cannot be bound, and 0 after
// --help or a stop by signal.
int main(int argc, char** argv) {
    std::string dir;
    int port = 0;
    int64_t throttle = 0;
    PackageFault fault;
    std::string updateReply = "1.0.0";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, without its value, matches none of the branches below and ends in
        // the usage text with status 2.
        const bool hasValue = i + 1 < argc;
        if (arg == "--dir" && hasValue) {
            dir = argv[++i];
        } else if (arg == "--port" && hasValue) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--throttle" && hasValue) {
            throttle = std::atoll(argv[++i]);
        } else if (arg == "--update-reply" && hasValue) {
            updateReply = argv[++i];
        } else if (arg == "--fault" && hasValue) {
            const auto parsed = PackageFault::parse(argv[++i]);
            if (!parsed) {
                usage();
                return 2;
            }
            fault = *parsed;
        } else {
            usage();
            return arg == "--help" ? 0 : 2;
        }
    }
    // Port 0 is let through: start() then takes an ephemeral port, and the line printed below is
    // how the caller learns which one.
    if (dir.empty() || port < 0 || port > 65535 || throttle < 0) {
        usage();
        return 2;
    }

    // Blocked before any thread starts, so that only sigwait below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // A blocked signal stays pending, so a SIGTERM that arrives while the server is still starting
    // is not lost: sigwait returns with it at once.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    PackageServer server(dir);
    server.setDefaultFault(fault);
    server.setThrottle(throttle);
    // The route has to be in place before start(), which begins serving on another thread.
    addUpdateQueryRoute(server.server(), UpdateQueryConfig{LUMIDESK_UPDATE_SIGN, updateReply, false});
    if (!server.start(port)) {
        std::fprintf(stderr, "lumidesk-package-server: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("%d\n", server.port());
    // Standard output to a pipe is buffered in full, so without the flush a parent waiting for the
    // port would get nothing while this process sits in sigwait. The server already accepts
    // connections here, so the reader may connect at once.
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    return 0;
}
