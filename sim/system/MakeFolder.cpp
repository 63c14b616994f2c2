// Stand-in for "/bin/mkdir": makes folders of the simulated root. System paths resolve
// inside the root; whatever resolves outside it is refused.
//   lumidesk-sim-mkdir --root <root> [-p] [-m <octal mode>] [--] <path>...
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "sim/system/SimRoot.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    bool parents = false;
    long mode = -1;
    std::vector<std::string> operands;
    int i = 1;
    const std::string root = sim::takeLeadingRoot(argc, argv, &i);
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "-p") {
            parents = true;
        } else if (a == "-m" && i + 1 < argc) {
            char* end = nullptr;
            mode = std::strtol(argv[++i], &end, 8);
            if (*argv[i] == '\0' || *end != '\0' || mode < 0 || mode > 07777) {
                std::cerr << "mkdir: invalid file mode: " << argv[i] << "\n";
                return 1;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            std::cerr << "usage: mkdir [-pv] [-m mode] directory_name ...\n";
            return 1;
        } else {
            break;
        }
    }
    for (; i < argc; ++i) operands.push_back(argv[i]);
    if (root.empty() || operands.empty()) {
        std::cerr << (root.empty() ? "mkdir: no system root\n" : "usage: mkdir [-pv] [-m mode] directory_name ...\n");
        return 1;
    }

    int status = 0;
    for (const auto& operand : operands) {
        const std::string path = sim::inRoot(root, operand);
        if (!sim::liesInsideRoot(root, path)) {
            std::cerr << "mkdir: " << operand << ": Operation not permitted\n";
            status = 1;
            continue;
        }
        std::error_code ec;
        if (parents) {
            fs::create_directories(fs::path(path).parent_path(), ec);
            // A link on the way could lead out of the root: checked again once it exists.
            if (ec || !sim::liesInsideRoot(root, path)) {
                std::cerr << "mkdir: " << operand << ": " << (ec ? ec.message() : "Operation not permitted") << "\n";
                status = 1;
                continue;
            }
        }
        // With -m the folder is born no more open than its owner's share of the mode, so
        // whatever the umask it is never more open than asked for, not even for a moment.
        if (::mkdir(path.c_str(), mode >= 0 ? static_cast<mode_t>(mode) & S_IRWXU : 0777) != 0) {
            if (parents && errno == EEXIST && fs::is_directory(fs::symlink_status(path))) continue;
            std::cerr << "mkdir: " << operand << ": " << std::strerror(errno) << "\n";
            status = 1;
            continue;
        }
        if (mode >= 0 && ::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
            std::cerr << "mkdir: " << operand << ": " << std::strerror(errno) << "\n";
            status = 1;
        }
    }
    return status;
}
