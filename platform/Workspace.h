// The workspace: opens files and addresses with the desktop and launches application
// bundles. What it starts is handed to the desktop (double fork), never our child, so a
// later wait for our children does not wait for a browser or a launched product.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/Object.h"

namespace platform {

class RunningApplication : public Object {
public:
    explicit RunningApplication(pid_t pid) : pid_(pid) {}
    pid_t processIdentifier() const { return pid_; }

private:
    pid_t pid_;
};

class Workspace {
public:
    static Workspace& sharedWorkspace();

    // Path and address go to the desktop's opener as one argument each.
    bool openFile(const std::string& path);
    bool openURL(const std::string& url);
    // Starts "<bundle>/Contents/MacOS/<bundle name>"; null with error when it cannot.
    std::shared_ptr<RunningApplication> launchApplicationAtURL(const std::string& bundlePath, Error* error);

    // Backends may take over opening (the headless one records instead).
    using Opener = std::function<bool(const std::string& kind, const std::string& target)>;
    void setOpener(Opener opener);

private:
    Opener opener_;
};

// Starts argv detached from us (its parent is gone at once); its pid, or -1 with errno.
pid_t spawnDetached(const std::string& path, const std::vector<std::string>& argv);

}  // namespace platform
