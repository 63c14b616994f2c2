// Stand-in for "/usr/sbin/kextstat": lists the simulated root's loaded drivers.
//   lumidesk-sim-kextstat --root <root> [-l] [-b <bundle id>]...
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "sim/system/SimRoot.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::string root;
    bool header = true;
    // Left empty when no -b is given, which lists all drivers; repeated -b options add up.
    std::set<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else if (a == "-b" && i + 1 < argc) {
            wanted.insert(argv[++i]);
        } else if (a == "-l") {
            header = false;
        } else {
            std::cerr << "usage: kextstat [-l] [-b bundle_id] ...\n";
            return 1;
        }
    }
    if (root.empty()) {
        std::cerr << "kextstat: no system root\n";
        return 1;
    }
    if (header)
        std::cout << "Index Refs Address            Size       Wired      Name (Version) UUID <Linked Against>\n";
    // With the error code a missing folder yields an empty listing instead of an exception, so the
    // result is the header at most and status 0.
    std::error_code ec;
    // Directory order is unspecified; the set sorts the names, so the same drivers get the same
    // indexes on each run.
    std::set<std::string> loaded;
    for (const auto& entry : fs::directory_iterator(fs::path(root) / sim::kLoadedDriversFolder, ec))
        if (entry.is_regular_file(ec)) loaded.insert(entry.path().filename().string());
    int index = 160;
    for (const auto& id : loaded) {
        // Counted before the filter, so a driver keeps its index whatever -b asks for: with
        // drivers "a" and "b", "-b b" prints 162, not 161.
        ++index;
        if (!wanted.empty() && !wanted.count(id)) continue;
        bool ok = false;
        std::string version = sim::readFile((fs::path(root) / sim::kLoadedDriversFolder / id).string(), &ok);
        while (!version.empty() && (version.back() == '\n' || version.back() == ' ')) version.pop_back();
        // A file that holds nothing but spaces and newlines is trimmed to nothing above and listed
        // as 1.0.
        if (version.empty()) version = "1.0";
        std::cout << "  " << index << "    0 0xffffff7f8a1f3000 0x61000    0x61000    " << id << " (" << version
                  << ") 3B0F5C2E-7D1A-3F7E-9C55-0A1B2C3D4E5F <7 5 4 3 1>\n";
    }
    return 0;
}
