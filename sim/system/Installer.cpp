// Stand-in for "/usr/sbin/installer": installs a Lumidesk package into the simulated
// root. It checks the package's signature itself, against the root's trust anchors,
// and unpacks exactly the bytes it has checked (a private copy made as they are checked),
// so the package cannot be swapped or changed between check and install.
//   lumidesk-sim-installer --root <root> -pkg <package> -target / [--stop-while-checking <bytes>]
// --stop-while-checking (for tests): the installer stops itself (SIGSTOP) once it has
// checked that many payload bytes, so that a test can change the package meanwhile.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/PackageSignature.h"
#include "platform/Task.h"
#include "sim/system/Archive.h"
#include "sim/system/SimRoot.h"
#include "sim/system/VerifiedPayload.h"

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message) {
    std::cout << "installer: Error - " << message << std::endl;
    return 1;
}

constexpr std::size_t kMaximumTitle = 4096;

bool unpack(const std::string& root, int payload, const sim::ArchiveItem& e, std::string* error) {
    std::string target = root + "/" + e.path;
    if (!sim::liesInsideRoot(root, target)) {
        *error = "the package would write outside the target: " + e.path;
        return false;
    }
    std::error_code ec;
    unsigned mode = e.mode & 0777;  // never set-id bits from a package
    if (e.type == 'd') {
        fs::create_directories(target, ec);
        if (ec || !fs::is_directory(fs::symlink_status(target))) {
            *error = "cannot create " + e.path;
            return false;
        }
        ::chmod(target.c_str(), mode | 0700);
        return true;
    }
    fs::create_directories(fs::path(target).parent_path(), ec);
    if (!sim::liesInsideRoot(root, target) || !sim::writeItemData(payload, e, target, mode)) {
        *error = "cannot write " + e.path;
        return false;
    }
    return true;
}

// Runs a package script with (package, target, target folder); its output goes to our
// standard error, as an installer's log.
int runScript(const std::string& root, const std::string& packagePath, int payload, const sim::ArchiveItem& script) {
    char folder[] = "/tmp/lumidesk-installer-XXXXXX";
    if (!mkdtemp(folder)) return -1;
    std::string path = std::string(folder) + "/" + fs::path(script.path).filename().string();
    int status = -1;
    if (sim::writeItemData(payload, script, path, 0700)) {
        pid_t pid = platform::spawnProcess(path, {path, packagePath, "/", root}, -1, STDERR_FILENO, -1);
        int raw = 0;
        if (pid > 0 && waitpid(pid, &raw, 0) == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, package, target;
    std::uint64_t stopAt = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc)
            root = argv[++i];
        else if (a == "-pkg" && i + 1 < argc)
            package = argv[++i];
        else if (a == "-target" && i + 1 < argc)
            target = argv[++i];
        else if (a == "-verbose" || a == "-dumplog")
            continue;
        else if (a == "--stop-while-checking" && i + 1 < argc)
            stopAt = std::strtoull(argv[++i], nullptr, 10);
        else
            return fail("unknown argument " + a + "\nusage: installer -pkg <path> -target <device>");
    }
    if (root.empty()) return fail("no system root");
    if (package.empty() || target.empty()) return fail("usage: installer -pkg <path> -target <device>");
    if (geteuid() != 0) return fail("must be run as root to install this package.");
    if (target != "/") return fail("the target volume is invalid: " + target);

    // Opened once: everything checked and unpacked comes from this descriptor, never from
    // the path again.
    std::string packageFile = sim::inRoot(root, package);
    const int packageFd = ::open(packageFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (packageFd < 0 || ::fstat(packageFd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail("the package path specified was invalid: '" + package + "'.");

    platform::PackageSignatureInfo signature;
    sim::VerifiedPayload payload(packageFd, root + platform::kPackageTrustAnchorsPath, &signature,
                                 [&](std::uint64_t kept) {
                                     if (stopAt == 0 || kept < stopAt) return;
                                     stopAt = 0;
                                     ::raise(SIGSTOP);
                                 });
    ::close(packageFd);
    if (!payload.valid())
        return fail("the package is damaged or its signature is not trusted (" + signature.error + ")");

    std::vector<sim::ArchiveItem> entries;
    std::string error;
    if (!sim::listArchive(payload.fd(), payload.size(), &entries, &error))
        return fail("the package is damaged (" + error + ")");
    std::string title = fs::path(package).stem().string();
    for (const auto& e : entries)
        if (e.type == 'i' && e.path == "title" && !sim::readItemData(payload.fd(), e, kMaximumTitle, &title))
            return fail("the package is damaged (the title is too long)");

    std::cout << "installer: Package name is " << title << "\n";
    std::cout << "installer: Installing at base path " << target << std::endl;
    for (const auto& e : entries) {
        if ((e.type == 'd' || e.type == 'f') && !unpack(root, payload.fd(), e, &error)) {
            std::cout << "installer: Error - " << error << "\n";
            std::cout << "installer: The install failed. (The Installer encountered an error that caused the "
                         "installation to fail.)"
                      << std::endl;
            return 1;
        }
    }
    for (const auto& e : entries) {
        if (e.type == 's' && e.path == "postinstall" && runScript(root, packageFile, payload.fd(), e) != 0) {
            std::cout << "installer: The install failed. (The Installer encountered an error while running the "
                         "postinstall script.)"
                      << std::endl;
            return 1;
        }
    }
    std::cout << "installer: The install was successful." << std::endl;
    return 0;
}
