// Stand-in for "/bin/mv" with one source: renames within the simulated root. System
// paths resolve inside the root; a source or target that resolves outside it is refused.
// A target that is a folder receives the source inside it, as mv does.
//   lumidesk-sim-mv --root <root> [-f] [--] <source> <target>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "sim/system/SimRoot.h"

namespace fs = std::filesystem;

namespace {
int fail(const std::string& what, const std::string& reason) {
    std::cerr << "mv: " << what << ": " << reason << "\n";
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    const std::string root = sim::takeLeadingRoot(argc, argv, &i);
    if (i < argc && std::string(argv[i]) == "-f") ++i;
    if (i < argc && std::string(argv[i]) == "--") ++i;
    if (root.empty()) return fail("no system root", "usage");
    if (argc - i != 2) {
        std::cerr << "usage: mv [-f] source target\n";
        return 1;
    }
    const std::string source = sim::inRoot(root, argv[i]);
    std::string target = sim::inRoot(root, argv[i + 1]);
    if (!sim::liesInsideRoot(root, source)) return fail(argv[i], "Operation not permitted");
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(source, ec))) return fail(argv[i], "No such file or directory");
    if (fs::is_directory(fs::symlink_status(target, ec))) target += "/" + fs::path(source).filename().string();
    if (!sim::liesInsideRoot(root, target)) return fail(argv[i + 1], "Operation not permitted");
    if (std::rename(source.c_str(), target.c_str()) != 0)
        return fail("rename " + std::string(argv[i]) + " to " + argv[i + 1], std::strerror(errno));
    return 0;
}
