#include "app/AppDelegate.h"

#include <fcntl.h>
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        platform::log("Log file could not be made: %s: %s", path.c_str(), std::strerror(errno));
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
