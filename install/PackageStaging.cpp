#include "install/PackageStaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "install/PrivilegedRun.h"
#include "platform/Log.h"
#include "platform/PackageSignature.h"
#include "platform/ProtectedPath.h"
#include "platform/Settings.h"

namespace {
// The download folder's package, opened once and only if it is this user's own plain file:
// the administrator's copy is made from this open file, so neither a link nor a swap at
// that path can change what is copied.
int openOwnPackage(const std::string& package, std::string* why) {
    int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = package + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        *why = package + " is not a plain file of this user";
        ::close(fd);
        return -1;
    }
    return fd;
}

Staging stagingOf(ToolRun run) {
    return run == ToolRun::Ended     ? Staging::Ready
           : run == ToolRun::Stopped ? Staging::ToolStopped
                                     : Staging::ToolNotStarted;
}

// Copies the open package into a fresh staging folder; *tool names a tool that did not
// start or end.
Staging copyToStaging(InstallRun& run, int fd, const char** tool, std::string* why) {
    // One step: the tool is named for the caller first, in case it does not start or end.
    auto step = [&](const char* name, const std::vector<std::string>& arguments) {
        *tool = name;
        return stagingOf(runQuietly(run, name, arguments));
    };
    run.staging = true;
    if (Staging s = step("/bin/rm", {"-rf", kStagingFolder}); s != Staging::Ready) return s;
    // Closed to everybody else while the copy is made, whatever the administrator's umask:
    // the copy's mode is settled before the folder opens for us to read it.
    if (Staging s = step("/bin/mkdir", {"-m", "700", kStagingFolder}); s != Staging::Ready) return s;
    // Checked before anything is written into it: a folder somebody else made between the
    // removal and mkdir is refused before the copy could follow a link inside it.
    if (!platform::isProtectedFromUsers(kStagingFolder, why, true)) return Staging::Refused;
    *tool = "/bin/cp";
    if (Staging s = stagingOf(runQuietly(run, startPrivilegedRun(run, "/bin/cp", {"/dev/stdin", kStagedPackage}, fd)));
        s != Staging::Ready)
        return s;
    if (Staging s = step("/bin/chmod", {"644", kStagedPackage}); s != Staging::Ready) return s;
    if (Staging s = step("/bin/chmod", {"755", kStagingFolder}); s != Staging::Ready) return s;
    return platform::isProtectedFromUsers(kStagedPackage, why) ? Staging::Ready : Staging::Refused;
}
}  // namespace

bool signedByTheMaker(const std::string& path) {
    platform::PackageSignatureInfo signature = platform::checkPackageSignature(path);
    if (signature.valid && signature.signer == platform::settings().packageSigner) return true;
    platform::log("Package signature check failed: %s",
                  signature.valid ? ("signed by " + signature.signer).c_str() : signature.error.c_str());
    return false;
}

Staging stagePackage(InstallRun& run, const std::string& package) {
    std::string why;
    const char* tool = nullptr;
    Staging staging = Staging::Refused;
    if (const int fd = openOwnPackage(package, &why); fd >= 0) {
        staging = copyToStaging(run, fd, &tool, &why);
        ::close(fd);
    }
    if (staging == Staging::ToolNotStarted)
        platform::log("Package staging failed: %s could not be started (%d)", tool,
                      static_cast<int>(run.authorizationStatus));
    else if (staging == Staging::Refused)
        platform::log("Package staging failed: %s", why.c_str());
    return staging;
}

void removeStagedPackage(InstallRun& run) {
    if (run.staging && run.authorization) runQuietly(run, "/bin/rm", {"-rf", kStagingFolder});
    run.staging = false;
}
