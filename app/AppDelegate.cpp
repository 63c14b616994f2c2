#include "app/AppDelegate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/LDWindowController.h"
#include "platform/ClassRegistry.h"
#include "platform/Date.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/Paths.h"

PLATFORM_REGISTER_CLASS(AppDelegate);

namespace {
bool isAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The log file, new and this process's own: a server's header line lands in it verbatim,
// so a link that another user planted at its name (or a file they made there) must never
// be written through. In a folder others may write to (without the sticky bit) they could
// swap the file at any time: no log there. The file is closed to everybody else whatever
// the umask. A descriptor, or -1 with *why.
int openNewLogFile(const std::string& folder, const std::string& name, std::string* why) {
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(folderFd, &st) != 0 || ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(st.st_mode & S_ISVTX))) {
        ::close(folderFd);
        *why = "the folder can be written by others";
        return -1;
    }
    const int fd =
        ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
    const int openError = errno;
    ::close(folderFd);
    if (fd < 0) {
        *why = openError == EEXIST ? "something else took its place" : std::strerror(openError);
        return -1;
    }
    ::fchmod(fd, 0600);
    return fd;
}
}  // namespace

void AppDelegate::applicationDidFinishLaunching() { redirectNSlogToDocumentFolder(); }

bool AppDelegate::applicationShouldTerminate() {
    auto* controller = dynamic_cast<LDWindowController*>(platform::Application::shared().windowController());
    return !(controller && controller->closeAfterInstallation());
}

void AppDelegate::applicationWillTerminate() {}

void AppDelegate::applicationReceivedTerminationSignal() {
    // A session that ends sends SIGTERM: the statistics are submitted as for a close.
    if (auto* window = platform::Application::shared().mainWindow())
        window->performClose();
    else
        platform::Application::shared().terminate();
}

void AppDelegate::redirectNSlogToDocumentFolder() {
    std::string folder = platform::documentDirectories().front();
    std::string stamp = platform::DateFormatter("yyyyMMddHHmmss").stringFromDate(platform::timeIntervalSince1970());
    std::string name = "LOG-" + stamp + ".txt";
    std::string path = folder + "/" + name;

    platform::FileManager::defaultManager().removeItemAtPath(path);
    platform::log("%s", path.c_str());  // still on the stream the process started with

    // The path must be an ASCII byte string; for any other, both streams stay as they are.
    if (!isAscii(path)) return;
    // The file is made first and only then put in the streams' place: reopening a stream
    // on a file that cannot be made would close it, and the size probe, the tools and
    // every log line would have nowhere to go. Without a log the road goes on as usual.
    std::string why;
    const int fd = openNewLogFile(folder, name, &why);
    if (fd < 0) {
        platform::log("Log file could not be made: %s: %s", path.c_str(), why.c_str());
        return;
    }
    // A disk with no room left takes the file but none of its lines; the probe's header
    // could not be written either.
    struct statvfs disk {};
    if (::fstatvfs(fd, &disk) == 0 && (disk.f_bfree == 0 || (disk.f_bavail == 0 && ::geteuid() != 0))) {
        ::close(fd);
        ::unlink(path.c_str());
        platform::log("Log file could not be made: %s: %s", path.c_str(), std::strerror(ENOSPC));
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    // On a file, glibc would buffer both; the log must hold every line, the probe's header
    // and the tools' output among them, in order and as it happens, also when the process
    // is killed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}
