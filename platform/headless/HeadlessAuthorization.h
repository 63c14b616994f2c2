// Scripting the authorization services for tests on the headless backend. Unscripted,
// the services do their real work (as root: no dialog, tools run for real); the
// password dialog, having nobody to ask, answers "cancel".
#pragma once

#include <string>
#include <vector>

#include "platform/Authorization.h"

namespace platform::headless {

struct ScriptedPasswordAnswer {
    bool cancel = false;
    std::string password;
    static ScriptedPasswordAnswer cancelled() { return {true, {}}; }
    static ScriptedPasswordAnswer typed(std::string password) { return {false, std::move(password)}; }
};

struct ExecutedTool {
    std::string toolPath;
    std::vector<std::string> arguments;
};

// Each call queues one result; the next call of that service takes it instead of doing
// its work (CopyRights with 0 then holds the right).
void scriptNextCopyRights(OSStatus result);
// The tool is not started, no pipe. With a tool path, the next run of that tool whose
// arguments include the given one (any, when empty) fails; other runs go ahead.
void scriptNextExecuteFailure(OSStatus result, std::string toolPath = "", std::string argument = "");
// Answers the password dialog gives, in order; then it cancels.
void scriptPasswordAnswers(std::vector<ScriptedPasswordAnswer> answers);
// Makes the process count as a plain user (true) or root (false), whatever it is.
void pretendRunningAsRoot(bool isRoot);
// Checks passwords with (and runs tools through) this program instead of /usr/bin/sudo.
void useSudoProgram(std::string path);

// What happened since the last reset.
int passwordPromptCount();
std::vector<authorization::PasswordRequest> passwordRequests();
std::vector<ExecutedTool> executedTools();

// Forgets every script and record; the services go back to their real work.
void resetAuthorizationScript();

}  // namespace platform::headless
