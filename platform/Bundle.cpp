/*
 * Works out a bundle folder from an executable's path by text alone, then looks for resources
 * beneath it on disk. The shared instance is built on first use from the running process's own
 * path, unless a test has already put another in the slot; both routes take the same mutex.
 */
#include "platform/Bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <mutex>

namespace platform {
namespace {
// readlink writes no terminating zero, so the string is cut by the returned length. A failure
// gives an empty path, from which the constructor derives the bundle path ".".
std::string runningExecutable() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::mutex& bundleMutex() {
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<Bundle>& bundleSlot() {
    static auto* b = new std::shared_ptr<Bundle>;
    return *b;
}
}  // namespace

Bundle::Bundle(std::string executablePath) : executablePath_(std::move(executablePath)) {
    // .../X.app/Contents/MacOS/exe -> .../X.app; an executable outside a bundle is its own folder.
    std::string macos = parentOf(executablePath_);
    std::string contents = parentOf(macos);
    // The size checks keep the subtraction from wrapping below zero. Both endings must match:
    // /opt/tool/exe gives /opt/tool.
    if (macos.size() >= 6 && macos.compare(macos.size() - 6, 6, "/MacOS") == 0 &&
        contents.size() >= 9 && contents.compare(contents.size() - 9, 9, "/Contents") == 0)
        bundlePath_ = parentOf(contents);
    else
        bundlePath_ = macos;
}

const Bundle& Bundle::mainBundle() {
    std::lock_guard lock(bundleMutex());
    auto& slot = bundleSlot();
    if (!slot) slot = std::make_shared<Bundle>(runningExecutable());
    return *slot;  // replaced only by tests, before any flow runs
}

void Bundle::setMainExecutablePathForTesting(const std::string& executablePath) {
    std::lock_guard lock(bundleMutex());
    bundleSlot() = std::make_shared<Bundle>(executablePath);
}

std::string Bundle::pathForResource(const std::string& name, const std::string& type) const {
    std::string path = resourcePath() + "/" + name + (type.empty() ? "" : "." + type);
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? path : std::string();
}

std::string Bundle::pathForDoubleDensityResource(const std::string& name, const std::string& type) const {
    return pathForResource(name + "@2x", type);
}

}  // namespace platform
