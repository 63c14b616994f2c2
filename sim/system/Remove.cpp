// Stand-in for "/bin/rm": removes files and folders of the simulated root. System paths
// resolve inside the root; whatever resolves outside it is refused.
//   lumidesk-sim-rm --root <root> [-dfrRv] [--] <path>...
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "sim/system/SimRoot.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    bool force = false, recursive = false, folders = false, verbose = false;
    std::vector<std::string> operands;
    int i = 1;
    // The root has to be the first argument. It moves i past "--root <root>", so the option loop
    // starts after it.
    const std::string root = sim::takeLeadingRoot(argc, argv, &i);
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        // The first argument that is not an option ends the options; a lone "-" is an operand.
        if (a.size() < 2 || a[0] != '-') break;
        // Letters may be joined: "-rf" sets recursive, then force.
        for (size_t k = 1; k < a.size(); ++k) {
            switch (a[k]) {
                case 'f': force = true; break;
                case 'r':
                case 'R': recursive = true; break;
                case 'd': folders = true; break;
                case 'v': verbose = true; break;
                default:
                    std::cerr << "rm: illegal option -- " << a[k] << "\nusage: rm [-f | -i] [-dPRrvW] file ...\n";
                    return 1;
            }
        }
    }
    for (; i < argc; ++i) operands.push_back(argv[i]);
    if (root.empty()) {
        std::cerr << "rm: no system root\n";
        return 1;
    }
    if (operands.empty()) {
        // With -f, having nothing to remove is a success.
        if (force) return 0;
        std::cerr << "usage: rm [-f | -i] [-dPRrvW] file ...\n";
        return 1;
    }

    // One failed operand sets the status to 1 but does not stop the others from being handled.
    int status = 0;
    for (const auto& operand : operands) {
        std::string path = sim::inRoot(root, operand);
        // This must come before anything touches the path, because inRoot hands back some paths
        // unchanged, without the root in front.
        if (!sim::liesInsideRoot(root, path)) {
            std::cerr << "rm: " << operand << ": Operation not permitted\n";
            status = 1;
            continue;
        }
        std::error_code ec;
        // The link itself is examined, not its target, so a dangling link still exists here and
        // can be removed, and a link to a folder does not need -r.
        fs::file_status st = fs::symlink_status(path, ec);
        if (!fs::exists(st)) {
            if (!force) {
                std::cerr << "rm: " << operand << ": No such file or directory\n";
                status = 1;
            }
            continue;
        }
        // Without -r a folder passes only with -d and when it is empty; is_empty gives false on an
        // error, so an unreadable folder is refused as well.
        if (fs::is_directory(st) && !recursive) {
            if (!folders || !fs::is_empty(path, ec)) {
                std::cerr << "rm: " << operand << ": " << (folders ? "Directory not empty" : "is a directory") << "\n";
                status = 1;
                continue;
            }
        }
        // remove_all takes links as links: nothing outside the root is followed.
        if (recursive)
            fs::remove_all(path, ec);
        else
            fs::remove(path, ec);
        if (ec) {
            std::cerr << "rm: " << operand << ": " << ec.message() << "\n";
            status = 1;
        } else if (verbose) {
            std::cout << operand << "\n";
        }
    }
    return status;
}
