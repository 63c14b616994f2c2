#include "platform/Authorization.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/ProtectedPath.h"

namespace platform {

struct AuthorizationRecord {
    std::mutex mutex;
    bool hasRight = false;
    bool asRoot = false;          // the rights are the process's own: tools run directly
    bool sudoNeedsPassword = true;
    authorization::Secret password;  // only while sudoNeedsPassword; wiped on free
};

namespace authorization {

Secret& Secret::operator=(const Secret& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
}

void Secret::assign(const char* bytes, size_t size) {
    clear();
    bytes_.reserve(size);  // one buffer: no copies left behind by growth
    bytes_.insert(bytes_.end(), bytes, bytes + size);
}

void Secret::clear() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
}

namespace {
std::atomic<Interposer*> currentInterposer{nullptr};
}

void setInterposer(Interposer* interposer) { currentInterposer.store(interposer); }

}  // namespace authorization

namespace {
struct DialogWords {
    std::mutex mutex;
    authorization::PasswordDialogWords words;
};
DialogWords& dialogWords() {
    static auto* w = new DialogWords;
    return *w;
}
}  // namespace

void authorization::setPasswordDialogWords(PasswordDialogWords words) {
    std::lock_guard lock(dialogWords().mutex);
    dialogWords().words = std::move(words);
}

namespace {

using authorization::Secret;


std::mutex& registryMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::set<AuthorizationRecord*>& registry() {
    static auto* r = new std::set<AuthorizationRecord*>;
    return *r;
}

bool isLive(AuthorizationRecord* record) {
    std::lock_guard lock(registryMutex());
    return registry().count(record) > 0;
}

authorization::Interposer* interposer() { return authorization::currentInterposer.load(); }

bool runsAsRoot() {
    bool isRoot = false;
    if (auto* i = interposer(); i && i->runsAsRoot(&isRoot)) return isRoot;
    return geteuid() == 0;
}

std::string sudoPath() {
    if (auto* i = interposer()) {
        std::string path = i->sudoPath();
        if (!path.empty()) return path;
    }
    return "/usr/bin/sudo";
}

int openDevNull(int flags) { return ::open("/dev/null", flags | O_CLOEXEC); }

// The child's standard input: a socket, so that writing to a child that has already
// gone gives an error instead of SIGPIPE.
struct InputChannel {
    int ours = -1, theirs = -1;
    InputChannel() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            theirs = fds[1];
        }
    }
    ~InputChannel() {
        closeTheirs();
        closeOurs();
    }
    void closeTheirs() {
        if (theirs >= 0) ::close(theirs);
        theirs = -1;
    }
    void closeOurs() {
        if (ours >= 0) ::close(ours);
        ours = -1;
    }
    // Writes the password and a line end, then the rest of after (if any) from where it
    // stands, then ends the stream.
    void sendLine(const Secret& secret, int after = -1) {
        bool ok = sendAll(secret.data(), secret.size()) && sendAll("\n", 1);
        char chunk[1 << 16];
        while (ok && after >= 0) {
            ssize_t n = ::read(after, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            ok = sendAll(chunk, static_cast<size_t>(n));
        }
        ::shutdown(ours, SHUT_WR);
        closeOurs();
    }
    bool sendAll(const char* p, size_t left) {
        while (left > 0) {
            ssize_t n = ::send(ours, p, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            left -= static_cast<size_t>(n);
        }
        return true;
    }
};

// Waits for one particular child with a deadline. Anything but a clean exit 0 of that
// very child (killed, timed out, or its status taken by somebody's wait for any
// child) counts as failure: a password is only trusted on positive proof.
bool exitedCleanly(pid_t pid, std::chrono::seconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int raw = 0;
        pid_t r = waitpid(pid, &raw, WNOHANG);
        if (r == pid) return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
        if (r < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The last line sudo wrote, without its line end.
std::string lastLine(const std::string& text) {
    size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return {};
    size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
}

// Runs sudo with the arguments, the password (if any) on its standard input, its output
// discarded and what it says on standard error (never the password: it does not echo)
// in *said; true when it exits with 0.
bool runSudoCheck(const std::vector<std::string>& sudoArguments, const Secret* password, std::string* said = nullptr) {
    std::vector<std::string> argv{sudoPath()};
    argv.insert(argv.end(), sudoArguments.begin(), sudoArguments.end());
    InputChannel input;
    Pipe messages;
    int devnullOut = openDevNull(O_WRONLY);
    int devnullIn = password ? -1 : openDevNull(O_RDONLY);
    if (input.ours < 0 || devnullOut < 0 || messages.readFd() < 0) {
        if (devnullOut >= 0) ::close(devnullOut);
        if (devnullIn >= 0) ::close(devnullIn);
        return false;
    }
    pid_t pid = spawnProcess(argv[0], argv, password ? input.theirs : devnullIn, devnullOut, messages.writeFd());
    ::close(devnullOut);
    if (devnullIn >= 0) ::close(devnullIn);
    input.closeTheirs();
    messages.closeWrite();
    if (pid < 0) return false;
    if (password) input.sendLine(*password);
    const bool passed = exitedCleanly(pid, std::chrono::seconds(60));
    // Only after it ended: a few lines, far less than the pipe holds; whatever is there,
    // without waiting for anybody else who might still hold the pipe.
    ::fcntl(messages.readFd(), F_SETFL, ::fcntl(messages.readFd(), F_GETFL) | O_NONBLOCK);
    std::string text;
    char chunk[512];
    while (text.size() < 4096)
        if (size_t n = messages.read(chunk, sizeof chunk)) text.append(chunk, n); else break;
    if (said) *said = lastLine(text);
    return passed;
}

// sudo says this user may not run anything as the administrator ("... is not in the
// sudoers file", "Sorry, user ... may not run sudo on ..."): no other password helps.
bool saysNotAllowed(const std::string& said) {
    return said.find("sudoers") != std::string::npos || said.find("may not run") != std::string::npos;
}

bool passwordFitsOnOneLine(const Secret& password) {
    for (size_t i = 0; i < password.size(); ++i)
        if (password.data()[i] == '\n' || password.data()[i] == '\r' || password.data()[i] == '\0') return false;
    return true;
}

// Asks for the password until sudo accepts it, the user cancels, or the attempts are
// used up.
OSStatus obtainRightThroughSudo(AuthorizationRecord& record, const std::string& rightName) {
    authorization::PasswordRequest request;
    request.rightName = rightName;
    {
        std::lock_guard lock(dialogWords().mutex);
        request.words = dialogWords().words;
    }
    std::string said;
    for (int attempt = 1; attempt <= authorization::kMaximumPasswordAttempts; ++attempt) {
        request.attempt = attempt;
        request.previousAttemptFailed = attempt > 1;
        authorization::PasswordAnswer answer = authorization::askForAdministratorPassword(request);
        if (answer.cancelled) {
            log("Administrator rights not obtained: the password dialog was cancelled");
            return errAuthorizationCanceled;
        }
        // -k: always check the password itself, never a credential sudo cached earlier;
        // it also keeps sudo from caching this one. -p "": no prompt text on our pipes.
        said.clear();
        const bool oneLine = passwordFitsOnOneLine(answer.password);
        if (oneLine && runSudoCheck({"-S", "-k", "-v", "-p", ""}, &answer.password, &said)) {
            record.hasRight = true;
            record.asRoot = false;
            // With a rule that asks no password, sudo would hand the password line on to
            // the tool's standard input; find out now and then never send it.
            record.sudoNeedsPassword = !runSudoCheck({"-n", "-k", "true"}, nullptr);
            if (record.sudoNeedsPassword) record.password = answer.password;
            return errAuthorizationSuccess;
        }
        if (saysNotAllowed(said)) {
            log("Administrator rights not obtained: this user may not act as the administrator (sudo said: %s)",
                said.c_str());
            return errAuthorizationDenied;
        }
        log("Administrator rights not obtained at attempt %d: %s", attempt,
            oneLine ? ("sudo said: " + (said.empty() ? std::string("nothing") : said)).c_str()
                    : "the password holds a line break");
    }
    log("Administrator rights not obtained: the password was refused %d times", authorization::kMaximumPasswordAttempts);
    return errAuthorizationDenied;
}

bool isStartableTool(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

OSStatus AuthorizationCreate(AuthorizationRef* authorization) {
    if (!authorization) return errAuthorizationInvalidPointer;
    auto* record = new AuthorizationRecord;
    {
        std::lock_guard lock(registryMutex());
        registry().insert(record);
    }
    *authorization = record;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const std::string& rightName, uint32_t flags) {
    if (!authorization || !isLive(authorization)) return errAuthorizationInvalidRef;
    if (rightName.empty()) return errAuthorizationInvalidSet;
    std::lock_guard lock(authorization->mutex);

    OSStatus scripted = 0;
    if (auto* i = interposer(); i && i->copyRightsResult(&scripted)) {
        if (scripted == errAuthorizationSuccess) {
            authorization->hasRight = true;
            authorization->asRoot = runsAsRoot();
            authorization->sudoNeedsPassword = false;
        }
        return scripted;
    }

    if (authorization->hasRight) return errAuthorizationSuccess;
    if (runsAsRoot()) {
        authorization->hasRight = true;
        authorization->asRoot = true;
        return errAuthorizationSuccess;
    }
    if (!(flags & kAuthorizationFlagExtendRights)) return errAuthorizationDenied;
    if (!(flags & kAuthorizationFlagInteractionAllowed)) return errAuthorizationInteractionNotAllowed;
    return obtainRightThroughSudo(*authorization, rightName);
}

namespace {
OSStatus executeWithPrivileges(AuthorizationRef authorization, const std::string& toolPath,
                               const std::vector<std::string>& arguments, int inputFd,
                               std::shared_ptr<Pipe>* outputPipe) {
    if (outputPipe) outputPipe->reset();
    if (!authorization || !isLive(authorization)) return errAuthorizationInvalidRef;
    if (toolPath.empty() || toolPath[0] != '/') return errAuthorizationToolExecuteFailure;
    std::lock_guard lock(authorization->mutex);

    if (auto* i = interposer()) {
        OSStatus scripted = 0;
        if (i->executeResult(toolPath, arguments, &scripted)) return scripted;
        i->willExecute(toolPath, arguments);
    }
    if (!authorization->hasRight) {
        // Like the platform: executing asks for the admin right itself, with a dialog.
        if (runsAsRoot()) {
            authorization->hasRight = true;
            authorization->asRoot = true;
        } else if (OSStatus status = obtainRightThroughSudo(*authorization, "system.privilege.admin");
                   status != errAuthorizationSuccess) {
            return status;
        }
    }

    std::string tool = mapSystemPath(toolPath);
    if (!isStartableTool(tool)) return errAuthorizationToolExecuteFailure;
    // Run as the administrator, a tool that a user could replace would run that user's code.
    if (std::string why; !isOutOfUsersReach(tool, &why)) {
        log("%s is not run with administrator rights: %s", tool.c_str(), why.c_str());
        return errAuthorizationToolExecuteFailure;
    }

    auto pipe = std::make_shared<Pipe>();
    if (pipe->readFd() < 0) return errAuthorizationInternal;

    pid_t pid = -1;
    if (authorization->asRoot) {
        std::vector<std::string> argv{toolPath};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        int devnullIn = inputFd >= 0 ? -1 : openDevNull(O_RDONLY);
        pid = spawnProcess(tool, argv, inputFd >= 0 ? inputFd : devnullIn, pipe->writeFd(), -1);
        if (devnullIn >= 0) ::close(devnullIn);
    } else {
        // "--" ends sudo's options: the tool and its arguments are never read as options.
        std::vector<std::string> argv{sudoPath()};
        if (authorization->sudoNeedsPassword)
            argv.insert(argv.end(), {"-S", "-k", "-p", ""});
        else
            argv.insert(argv.end(), {"-n", "-k"});
        argv.push_back("--");
        argv.push_back(tool);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        InputChannel input;
        const bool direct = !authorization->sudoNeedsPassword && inputFd >= 0;
        int devnullIn = authorization->sudoNeedsPassword || direct ? -1 : openDevNull(O_RDONLY);
        pid = spawnProcess(argv[0], argv,
                           authorization->sudoNeedsPassword ? input.theirs : direct ? inputFd : devnullIn,
                           pipe->writeFd(), -1);
        if (devnullIn >= 0) ::close(devnullIn);
        input.closeTheirs();
        // sudo reads the password line byte by byte, so the tool finds its input after it.
        if (pid > 0 && authorization->sudoNeedsPassword) input.sendLine(authorization->password, inputFd);
    }
    pipe->closeWrite();
    if (pid < 0) return errAuthorizationToolExecuteFailure;
    if (outputPipe) *outputPipe = std::move(pipe);
    return errAuthorizationSuccess;
}
}  // namespace

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const std::string& toolPath,
                                            const std::vector<std::string>& arguments,
                                            std::shared_ptr<Pipe>* outputPipe) {
    return executeWithPrivileges(authorization, toolPath, arguments, -1, outputPipe);
}

OSStatus AuthorizationExecuteWithPrivilegesReading(AuthorizationRef authorization, const std::string& toolPath,
                                                   const std::vector<std::string>& arguments, int inputFd,
                                                   std::shared_ptr<Pipe>* outputPipe) {
    if (inputFd < 0) return errAuthorizationInvalidPointer;
    return executeWithPrivileges(authorization, toolPath, arguments, inputFd, outputPipe);
}

OSStatus AuthorizationFree(AuthorizationRef authorization, uint32_t flags) {
    (void)flags;  // the rights live only in the reference, so they always end with it
    if (!authorization) return errAuthorizationInvalidRef;
    {
        std::lock_guard lock(registryMutex());
        if (registry().erase(authorization) == 0) return errAuthorizationInvalidRef;
    }
    {
        std::lock_guard lock(authorization->mutex);
        authorization->password.clear();
        authorization->hasRight = false;
    }
    delete authorization;
    return errAuthorizationSuccess;
}

}  // namespace platform
