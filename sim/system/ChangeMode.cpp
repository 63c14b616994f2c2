// Stand-in for "/bin/chmod" with an octal mode: changes files and folders of the simulated
// root. System paths resolve inside the root; whatever resolves outside it, and a symbolic
// link in the operand's place, is refused.
//   lumidesk-sim-chmod --root <root> <octal mode> <path>...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "sim/system/SimRoot.h"

int main(int argc, char** argv) {
    int i = 1;
    const std::string root = sim::takeLeadingRoot(argc, argv, &i);
    if (root.empty() || argc - i < 2) {
        std::cerr << (root.empty() ? "chmod: no system root\n" : "usage: chmod mode file ...\n");
        return 1;
    }
    char* end = nullptr;
    const long mode = std::strtol(argv[i], &end, 8);
    if (*argv[i] == '\0' || *end != '\0' || mode < 0 || mode > 07777) {
        std::cerr << "chmod: Invalid file mode: " << argv[i] << "\n";
        return 1;
    }
    int status = 0;
    for (++i; i < argc; ++i) {
        const std::string path = sim::inRoot(root, argv[i]);
        if (!sim::liesInsideRoot(root, path)) {
            std::cerr << "chmod: " << argv[i] << ": Operation not permitted\n";
            status = 1;
            continue;
        }
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
            std::cerr << "chmod: " << argv[i] << ": " << std::strerror(errno) << "\n";
            status = 1;
        }
        if (fd >= 0) ::close(fd);
    }
    return status;
}
