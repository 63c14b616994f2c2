#include "platform/Authorization.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/ProtectedPath.h"
#include "platform/Settings.h"
#include "platform/SudoConversation.h"

namespace platform {

struct AuthorizationRecord {
    std::mutex mutex;
    bool hasRight = false;
    bool asRoot = false;  // the rights are the process's own: tools run directly
    bool sudoNeedsPassword = true;
    authorization::Secret password;  // only while sudoNeedsPassword; wiped on free
};

namespace authorization {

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

// Waits for one particular child with a deadline. Anything but a clean exit 0 of that
// very child (killed, timed out, or its status lost) counts as failure: a password is
// only trusted on positive proof.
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

// Runs sudo with the arguments, its output discarded and its input empty; the password (if
// any) goes to it only through its askpass helper. What sudo says on standard error (never
// the password) is in *said; true when it exits with 0.
bool runSudoCheck(const std::vector<std::string>& sudoArguments, const Secret* password, std::string* said = nullptr) {
    std::vector<std::string> argv{sudoPath()};
    std::unique_ptr<SudoConversation> conversation;
    std::vector<std::string> environment;
    if (password) {
        std::string why;
        const std::string helper = SudoConversation::helperPath(&why);
        if (helper.empty()) {
            log("The password cannot be handed to sudo: its helper %s", why.c_str());
            return false;
        }
        conversation = std::make_unique<SudoConversation>(*password);
        if (!conversation->ready()) return false;
        environment = conversation->environment(helper);
        argv.push_back("-A");
    }
    argv.insert(argv.end(), sudoArguments.begin(), sudoArguments.end());
    int messages[2] = {-1, -1};
    const int devnullIn = openDevNull(O_RDONLY);
    const int devnullOut = openDevNull(O_WRONLY);
    const bool opened = pipe2(messages, O_CLOEXEC) == 0 && devnullIn >= 0 && devnullOut >= 0;
    pid_t pid = -1;
    if (opened) pid = spawnProcess(argv[0], argv, devnullIn, devnullOut, messages[1], false, environment);
    for (int fd : {devnullIn, devnullOut, messages[1]})
        if (fd >= 0) ::close(fd);
    if (pid < 0) {
        if (messages[0] >= 0) ::close(messages[0]);
        return false;
    }
    if (!conversation) conversation = std::make_unique<SudoConversation>(Secret());
    conversation->start(pid, messages[0], SudoConversation::Messages::Keep);
    const bool passed = exitedCleanly(pid, std::chrono::seconds(60));
    // Whatever it said is there by now, without waiting for anybody else who might still
    // hold the pipe.
    conversation->finish(std::chrono::milliseconds(500));
    if (said) *said = conversation->lastLine();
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
    const authorization::PasswordMemory typing;  // from the dialog on, whatever the answer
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
        // it also keeps sudo from caching this one.
        said.clear();
        const bool oneLine = passwordFitsOnOneLine(answer.password);
        if (oneLine && runSudoCheck({"-k", "-v"}, &answer.password, &said)) {
            record.hasRight = true;
            record.asRoot = false;
            // Where sudo asks no password at all, the tools run without one being kept or
            // talked about; otherwise each run answers only sudo's own prompt with it.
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
    log("Administrator rights not obtained: the password was refused %d times",
        authorization::kMaximumPasswordAttempts);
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
// The time limit every tool runs under, on the administrator's side: a tool that ignores
// SIGTERM, or that sudo's user cannot signal at all, still ends at its deadline.
const char* const kTimeLimitProgram = "/usr/bin/timeout";

std::chrono::seconds toolDeadline() {
    const auto seconds = settings().toolDeadlineSeconds;
    return std::chrono::seconds(seconds > 0 ? seconds : 600);
}

// Starts the tool at its resolved path (what was checked is what runs) under its time
// limit, which leads a process group of its own: as root directly; through sudo otherwise,
// which gets the password from its askpass helper alone. The tool's input is the given
// file or empty, its standard error ours; the password is never on either.
pid_t spawnTool(AuthorizationRecord& record, const std::string& timeLimit, const std::string& tool,
                const std::vector<std::string>& arguments, int inputFd, ToolOutput& output,
                std::unique_ptr<SudoConversation>* conversation) {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    if (!record.asRoot) {
        // "--" ends sudo's options: the tool and its arguments are never read as options.
        argv = {sudoPath(), "-n", "-k", "--"};
        if (record.sudoNeedsPassword) {
            std::string why;
            const std::string helper = SudoConversation::helperPath(&why);
            if (helper.empty()) {
                log("The password cannot be handed to sudo: its helper %s", why.c_str());
                return -1;
            }
            *conversation = std::make_unique<SudoConversation>(record.password, timeLimit);
            if (!(*conversation)->ready()) return -1;
            environment = (*conversation)->environment(helper);
            argv = {sudoPath(), "-A", "-k", "--"};
        }
    }
    const std::string killAfter = std::to_string(ToolOutput::kKillAfter.count()) + "s";
    argv.insert(argv.end(), {timeLimit, "-k", killAfter, std::to_string(toolDeadline().count()) + "s", tool});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const int devnullIn = inputFd >= 0 ? -1 : openDevNull(O_RDONLY);
    const pid_t pid =
        spawnProcess(argv[0], argv, inputFd >= 0 ? inputFd : devnullIn, output.writeFd(), -1, true, environment);
    if (devnullIn >= 0) ::close(devnullIn);
    if (pid >= 0 && *conversation) (*conversation)->start(pid, -1, SudoConversation::Messages::PassOn);
    return pid;
}

OSStatus executeWithPrivileges(AuthorizationRef authorization, const std::string& toolPath,
                               const std::vector<std::string>& arguments, int inputFd,
                               std::shared_ptr<ToolOutput>* outputPipe) {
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

    const std::string mapped = mapSystemPath(toolPath);
    if (!isStartableTool(mapped)) return errAuthorizationToolExecuteFailure;
    // Run as the administrator, a tool that a user could replace would run that user's code.
    // The path is resolved once; the file judged is the file run.
    std::string tool;
    if (std::string why; !resolveToolOutOfUsersReach(mapped, &tool, &why)) {
        log("%s is not run with administrator rights: %s", mapped.c_str(), why.c_str());
        return errAuthorizationToolExecuteFailure;
    }
    if (!isStartableTool(tool)) return errAuthorizationToolExecuteFailure;
    std::string timeLimit;
    if (std::string why; !resolveToolOutOfUsersReach(kTimeLimitProgram, &timeLimit, &why)) {
        log("%s is not run with administrator rights: its time limit %s: %s", mapped.c_str(), kTimeLimitProgram,
            why.c_str());
        return errAuthorizationToolExecuteFailure;
    }

    auto output = std::make_shared<ToolOutput>(toolPath);
    if (output->readFd() < 0) return errAuthorizationInternal;
    std::unique_ptr<SudoConversation> conversation;
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = spawnTool(*authorization, timeLimit, tool, arguments, inputFd, *output, &conversation);
    if (pid < 0) return errAuthorizationToolExecuteFailure;
    output->attach(pid, started + toolDeadline(), std::move(conversation));
    if (outputPipe) *outputPipe = std::move(output);
    return errAuthorizationSuccess;
}
}  // namespace

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const std::string& toolPath,
                                            const std::vector<std::string>& arguments,
                                            std::shared_ptr<ToolOutput>* outputPipe) {
    return executeWithPrivileges(authorization, toolPath, arguments, -1, outputPipe);
}

OSStatus AuthorizationExecuteWithPrivilegesReading(AuthorizationRef authorization, const std::string& toolPath,
                                                   const std::vector<std::string>& arguments, int inputFd,
                                                   std::shared_ptr<ToolOutput>* outputPipe) {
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
