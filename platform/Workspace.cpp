/*
 * Opens files and addresses and launches application bundles as processes that are not our
 * children. An opener, when set, takes over both open calls; otherwise they run the desktop's
 * opening program through spawnDetached, as launching a bundle does with its executable.
 * spawnDetached forks a short-lived middle process that starts the program and sends its pid or
 * error back over a pipe.
 */
#include "platform/Workspace.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Log.h"
#include "platform/Paths.h"

extern char** environ;

namespace platform {

Workspace& Workspace::sharedWorkspace() {
    // Never destroyed, so it stays usable while the process exits.
    static auto* w = new Workspace;
    return *w;
}

void Workspace::setOpener(Opener opener) { opener_ = std::move(opener); }

pid_t spawnDetached(const std::string& path, const std::vector<std::string>& argv) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the started program.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::vector<char*> args;
    // The pointers lead into argv's own strings, which outlive the call. The array is built before
    // the fork because allocating in the child could hang on a heap lock that another thread held
    // at that moment.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t middle = fork();
    if (middle < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (middle == 0) {
        // The middle child: start the program in a session of its own, report, and go.
        setsid();
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, args.data(), environ);
        // posix_spawn returns its error number instead of setting errno, so it travels beside the
        // pid.
        int report[2] = {rc == 0 ? pid : -1, rc};
        ssize_t ignored = write(fds[1], report, sizeof report);
        (void)ignored;
        // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
        // which would otherwise run or print twice.
        _exit(0);
    }
    // With our write end open, read would wait forever if the middle process died without
    // reporting. Closed, read returns 0 and the EIO preset below becomes the error.
    close(fds[1]);
    int report[2] = {-1, EIO};
    ssize_t n;
    do {
        n = read(fds[0], report, sizeof report);
    } while (n < 0 && errno == EINTR);
    close(fds[0]);
    // Reaps the middle process, which exits right after its report, so no zombie stays behind.
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {}
    if (n != static_cast<ssize_t>(sizeof report) || report[0] < 0) {
        errno = report[1];
        return -1;
    }
    return report[0];
}

namespace {
bool openWithDesktop(const std::string& target) {
    pid_t pid = spawnDetached("/usr/bin/xdg-open", {"xdg-open", target});
    if (pid < 0) log("The desktop could not open %s", target.c_str());
    return pid >= 0;
}
}  // namespace

bool Workspace::openFile(const std::string& path) {
    if (opener_) return opener_("file", path);
    return openWithDesktop(mapSystemPath(path));
}

bool Workspace::openURL(const std::string& url) {
    if (opener_) return opener_("url", url);
    return openWithDesktop(url);
}

std::shared_ptr<RunningApplication> Workspace::launchApplicationAtURL(const std::string& bundlePath, Error* error) {
    std::string bundle = mapSystemPath(bundlePath);
    while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
    // "/Applications/Foo.app/" has lost its slash by now and gives "Foo.app", then "Foo", and the
    // executable ends in "/Foo.app/Contents/MacOS/Foo". Without any slash, npos + 1 wraps to 0 and
    // the whole string is the name.
    std::string name = bundle.substr(bundle.find_last_of('/') + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
    std::string executable = bundle + "/Contents/MacOS/" + name;

    struct stat st {};
    int problem = 0;
    if (::stat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        problem = ENOENT;
    else if (::stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        problem = ENOENT;
    else if (::access(executable.c_str(), X_OK) != 0)
        problem = EACCES;
    // Checked before starting anything, so the caller gets an error that names the application.
    if (problem) {
        if (error) {
            *error = Error::fromErrno(problem);
            error->description = "The application \"" + name + "\" can't be opened (" + error->description + ")";
        }
        return nullptr;
    }
    pid_t pid = spawnDetached(executable, {executable});
    if (pid < 0) {
        if (error) *error = Error::fromErrno(errno);
        return nullptr;
    }
    return std::make_shared<RunningApplication>(pid);
}

}  // namespace platform
