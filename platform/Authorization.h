// Authorization services: obtain administrator rights once, then run tools with them.
//
// A process that already runs as root has the rights without asking. Otherwise the
// backend's password dialog asks for an administrator's password, which is checked
// for real with sudo and kept, wiped on free, only for the privileged runs of this
// reference; while it is held the process is kept from dumping its memory. Sudo gets it
// from its askpass helper alone (SudoConversation): never on a command line, never through
// a channel the tool shares, never logged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Secret.h"
#include "platform/ToolOutput.h"

namespace platform {

using OSStatus = int32_t;

struct AuthorizationRecord;
using AuthorizationRef = AuthorizationRecord*;

constexpr OSStatus errAuthorizationSuccess = 0;
constexpr OSStatus errAuthorizationInvalidSet = -60001;
constexpr OSStatus errAuthorizationInvalidRef = -60002;
constexpr OSStatus errAuthorizationInvalidPointer = -60004;
constexpr OSStatus errAuthorizationDenied = -60005;
constexpr OSStatus errAuthorizationCanceled = -60006;
constexpr OSStatus errAuthorizationInteractionNotAllowed = -60007;
constexpr OSStatus errAuthorizationInternal = -60008;
constexpr OSStatus errAuthorizationToolExecuteFailure = -60031;
constexpr OSStatus errAuthorizationBadAddress = -60033;

constexpr uint32_t kAuthorizationFlagDefaults = 0;
constexpr uint32_t kAuthorizationFlagInteractionAllowed = 1;
constexpr uint32_t kAuthorizationFlagExtendRights = 2;
constexpr uint32_t kAuthorizationFlagPartialRights = 4;
constexpr uint32_t kAuthorizationFlagDestroyRights = 8;
constexpr uint32_t kAuthorizationFlagPreAuthorize = 16;

// A new reference holding no rights.
OSStatus AuthorizationCreate(AuthorizationRef* authorization);

// Obtains the named right. Without kAuthorizationFlagExtendRights only a right already
// held counts; without kAuthorizationFlagInteractionAllowed no dialog may be shown.
// The user cancelling the dialog gives errAuthorizationCanceled; a password that is
// still wrong after the dialog's last retry gives errAuthorizationDenied.
OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const std::string& rightName, uint32_t flags);

// Starts the tool (a system path resolves inside the system root, and links and ".." are
// resolved once: the file judged out of users' reach is the file run) with the argument
// vector, as the administrator, never through a shell. On success *outputPipe holds the
// read end of the tool's standard output and the one process to finish (ToolOutput): the
// tool's time limit (the tool deadline setting, kept as the administrator), or sudo, which
// waits for it. The tool's standard error is ours and its standard input is empty. A
// password goes to sudo only through its askpass helper, never to the tool. A tool that
// cannot be started gives a non-zero status and no pipe.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const std::string& toolPath,
                                            const std::vector<std::string>& arguments,
                                            std::shared_ptr<ToolOutput>* outputPipe);

// The same, with the tool's standard input read from inputFd (a file the caller opened and
// keeps open until the run is finished), so the tool gets the very bytes of that open file,
// never whatever a path names by then.
OSStatus AuthorizationExecuteWithPrivilegesReading(AuthorizationRef authorization, const std::string& toolPath,
                                                   const std::vector<std::string>& arguments, int inputFd,
                                                   std::shared_ptr<ToolOutput>* outputPipe);

// Releases the reference; with kAuthorizationFlagDestroyRights its rights are given up
// at once. The remembered password is wiped either way.
OSStatus AuthorizationFree(AuthorizationRef authorization, uint32_t flags);

namespace authorization {

// What the password dialog says. The program that asks for rights gives the words; the
// platform has none of its own.
struct PasswordDialogWords {
    std::string title;
    std::string message;        // what the rights are for
    std::string wrongPassword;  // shown after a password that was not accepted
    std::string passwordLabel;  // before the field
    std::string okButton;
    std::string cancelButton;
};
// Any thread: the words of every password dialog from now on.
void setPasswordDialogWords(PasswordDialogWords words);

struct PasswordRequest {
    std::string rightName;
    PasswordDialogWords words;
    int attempt = 1;  // 1 for the first ask, then 2, 3 after a wrong password
    bool previousAttemptFailed = false;
};

struct PasswordAnswer {
    bool cancelled = true;
    Secret password;
};

// The password dialog. Defined by the backend the program links (like backend()); it
// may be called on any thread and returns once the user has answered.
PasswordAnswer askForAdministratorPassword(const PasswordRequest& request);

// For tests: lets a backend script the services. Every hook may decline (nullopt /
// false), and then the services do their real work.
class Interposer {
public:
    virtual ~Interposer() = default;
    // A scripted result for the next CopyRights, or nothing.
    virtual bool copyRightsResult(OSStatus* result) {
        (void)result;
        return false;
    }
    // A scripted start failure for this Execute, or nothing.
    virtual bool executeResult(const std::string& toolPath, const std::vector<std::string>& arguments,
                               OSStatus* result) {
        (void)toolPath;
        (void)arguments;
        (void)result;
        return false;
    }
    // Told of every tool a caller asks to run (after any scripted failure).
    virtual void willExecute(const std::string& toolPath, const std::vector<std::string>& arguments) {
        (void)toolPath;
        (void)arguments;
    }
    // Whether the process counts as root (default: geteuid() == 0).
    virtual bool runsAsRoot(bool* isRoot) {
        (void)isRoot;
        return false;
    }
    // The sudo to check passwords with and to run tools through (default /usr/bin/sudo).
    virtual std::string sudoPath() { return {}; }
};
void setInterposer(Interposer* interposer);

// How many times a password is asked for before the right is denied.
constexpr int kMaximumPasswordAttempts = 3;

}  // namespace authorization
}  // namespace platform
