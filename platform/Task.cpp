/*
 * Starts child processes with posix_spawn, collects their exit status and reaps those nobody
 * waited for. Task::launch maps the path and passes it with the child's pipe ends to spawnProcess.
 * waitUntilExit and isRunning both collect the status with waitpid and cache it, because a child
 * can be reaped only once. A Task destroyed before that hands its pid to the Reaper, one object
 * for the whole process, whose detached thread polls a pidfd for each such child.
 */
#include "platform/Task.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
extern "C" {
#include <sys/pidfd.h>  // glibc 2.36 declares it without C linkage
}
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/Paths.h"

extern char** environ;

namespace platform {
namespace {

// Folds a waitpid status into one number: an exit code stays as it is, a fatal signal becomes 128
// plus its number. SIGKILL (9) gives 137, which a child that exits with 137 by itself gives too.
int decodeStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return raw;
}

// One thread polls pidfds of children that were let go and reaps each as it ends.
class Reaper {
public:
    void add(pid_t pid) {
        int fd = pidfd_open(pid, 0);
        if (fd < 0) return;  // already reaped by someone
        {
            // The lock covers pending_ and the one-time start. wakeFd_ is set before the thread
            // exists, so run() can read it without locking.
            std::lock_guard lock(mutex_);
            pending_.push_back(fd);
            if (!started_) {
                wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
                std::thread([this] { run(); }).detach();
                started_ = true;
            }
        }
        uint64_t one = 1;
        // Wakes a poll that would otherwise go on sleeping on its old set of descriptors. The
        // eventfd keeps its count, so a wake-up sent before the thread reaches poll is not lost.
        ssize_t ignored = write(wakeFd_, &one, sizeof one);
        (void)ignored;
    }

private:
    void run() {
        std::vector<int> fds;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                fds.insert(fds.end(), pending_.begin(), pending_.end());
                pending_.clear();
            }
            std::vector<pollfd> polled;
            // The wake descriptor takes index 0, which is why the reaping loop below starts at 1.
            polled.push_back({wakeFd_, POLLIN, 0});
            for (int fd : fds) polled.push_back({fd, POLLIN, 0});
            if (poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) return;
            if (polled[0].revents & POLLIN) {
                uint64_t v;
                // One read sets the counter back to zero however many adds raised it; left unread,
                // it would make every later poll return at once.
                ssize_t ignored = read(wakeFd_, &v, sizeof v);
                (void)ignored;
            }
            std::vector<int> still;
            for (size_t i = 1; i < polled.size(); ++i) {
                if (polled[i].revents == 0) {
                    still.push_back(polled[i].fd);
                    continue;
                }
                siginfo_t info{};
                // By pidfd: immune to the pid being reused after somebody else reaped it.
                waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(polled[i].fd), &info, WEXITED | WNOHANG);
                // A reaped child's pidfd is closed and not copied to still, so the next round no
                // longer polls it.
                close(polled[i].fd);
            }
            fds.swap(still);
        }
    }

    std::mutex mutex_;
    std::vector<int> pending_;
    bool started_ = false;
    int wakeFd_ = -1;
};

Reaper& reaper() {
    // Never deleted, because the detached thread may still use it while static objects are
    // destroyed at exit.
    static auto* r = new Reaper;
    return *r;
}

}  // namespace

Pipe::Pipe() {
    // After a failure both ends are -1, which the close methods skip and for which read returns 0.
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}
Pipe::~Pipe() {
    closeRead();
    closeWrite();
}
void Pipe::closeRead() {
    if (fds_[0] >= 0) close(fds_[0]);
    // Without the reset, the destructor would close the same number again, and by then it could
    // belong to another open file.
    fds_[0] = -1;
}
void Pipe::closeWrite() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
}
size_t Pipe::read(void* buffer, size_t size) {
    for (;;) {
        // Only an interrupted call is retried. A short read is returned as it is, so a caller that
        // wants the whole stream loops until 0.
        ssize_t n = ::read(fds_[0], buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
}

pid_t spawnProcess(const std::string& path, const std::vector<std::string>& argv, int in, int out, int err,
                   bool ownGroup, const std::vector<std::string>& environment) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child's own pid its group id, so kill(-pid) reaches the child and
        // whatever stays in its group.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 does not inherit close-on-exec, so the child keeps its stdio while a
    // Pipe's original descriptors close at exec.
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);

    std::vector<char*> args;
    // These pointers refer to argv's own strings, which must stay unchanged until posix_spawn
    // returns.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::vector<char*> env;
    if (!environment.empty()) {
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& mine) {
                const size_t eq = mine.find('=');
                // The '=' is part of the comparison: "PATH=/bin" replaces "PATH=/usr/bin" but not
                // "PATHEXT=x", whose first five characters are "PATHE".
                return entry.substr(0, eq + 1) == std::string_view(mine).substr(0, eq + 1);
            });
            if (!replaced) env.push_back(*e);
        }
        for (const auto& mine : environment) env.push_back(const_cast<char*>(mine.c_str()));
        env.push_back(nullptr);
    }

    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, args.data(), env.empty() ? environ : env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        // posix_spawn returns its error code; it is put into errno after the destroy calls so that
        // they cannot overwrite it before launch reads it.
        errno = rc;
        return -1;
    }
    return pid;
}

Task::~Task() {
    if (pid_ > 0 && !exited_) reapInBackground(pid_);
}

bool Task::launch(Error* error) {
    // Like the platform's task, ".." is taken lexically: "<executable>/../tool" names a
    // tool beside the executable even though the kernel would refuse a file as a folder.
    std::string path = mapSystemPath(std::filesystem::path(launchPath_).lexically_normal().string());
    std::vector<std::string> argv{launchPath_};
    argv.insert(argv.end(), arguments_.begin(), arguments_.end());
    // The child's ends are duplicated into it; our copies of them close afterwards.
    pid_ = spawnProcess(path, argv, stdin_ ? stdin_->readFd() : -1, stdout_ ? stdout_->writeFd() : -1,
                        stderr_ ? stderr_->writeFd() : -1);
    if (pid_ < 0) {
        if (error) *error = Error::fromErrno(errno);
        return false;
    }
    if (stdin_) stdin_->closeRead();
    // While we hold a write end, a reader of this pipe would not see the end of the stream even
    // after the child has exited.
    if (stdout_) stdout_->closeWrite();
    if (stderr_) stderr_->closeWrite();
    return true;
}

void Task::waitUntilExit() {
    if (pid_ <= 0 || exited_) return;
    int raw = 0;
    for (;;) {
        pid_t r = waitpid(pid_, &raw, 0);
        if (r == pid_) break;
        if (r < 0 && errno == EINTR) continue;
        break;  // not ours to wait for any more: its status is unknown
    }
    status_ = decodeStatus(raw);
    exited_ = true;
}

bool Task::isRunning() {
    if (pid_ <= 0 || exited_) return false;
    int raw = 0;
    // WNOHANG gives 0 while the child runs. Once it has ended, this call takes the status, and a
    // later waitUntilExit returns at once.
    pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
        status_ = decodeStatus(raw);
        exited_ = true;
        return false;
    }
    return r == 0;
}

void reapInBackground(pid_t pid) { reaper().add(pid); }

}  // namespace platform
