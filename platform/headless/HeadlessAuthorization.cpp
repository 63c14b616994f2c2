/*
 * Stands between the authorization services and their real work, so that tests can decide results
 * and see what was asked. Scripting functions fill queues and settings in one shared object; the
 * services consult it through the interposer interface, and the password question takes its
 * answers from the same object. Queued results are used once, while the root setting and the sudo
 * path stay until reset. One mutex guards all of it, since services and tests may run on different
 * threads.
 */
#include "platform/headless/HeadlessAuthorization.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

namespace platform {
namespace {

// The overrides that return bool answer false when nothing is scripted and then leave their output
// argument untouched.
class ScriptedAuthorization final : public authorization::Interposer {
public:
    // Takes no lock itself, because take() does and the mutex is not recursive.
    bool copyRightsResult(OSStatus* result) override { return take(copyRights, result); }
    bool executeResult(const std::string& toolPath, const std::vector<std::string>& arguments,
                       OSStatus* result) override {
        std::lock_guard lock(mutex);
        for (auto it = execute.begin(); it != execute.end(); ++it) {
            // The oldest entry that fits wins, not simply the first in the queue. With entries for
            // tool A and then tool B, a run of B takes the second and leaves the first waiting for
            // A.
            if (!it->toolPath.empty() && it->toolPath != toolPath) continue;
            if (!it->argument.empty() && std::find(arguments.begin(), arguments.end(), it->argument) == arguments.end())
                continue;
            *result = it->result;
            // Erasing invalidates the iterator, so the function has to return at once.
            execute.erase(it);
            return true;
        }
        return false;
    }
    void willExecute(const std::string& toolPath, const std::vector<std::string>& arguments) override {
        std::lock_guard lock(mutex);
        executed.push_back({toolPath, arguments});
    }
    bool runsAsRoot(bool* isRoot) override {
        std::lock_guard lock(mutex);
        // Three states: unset means no scripted answer, which is different from a scripted false.
        if (!root) return false;
        *isRoot = *root;
        return true;
    }
    std::string sudoPath() override {
        std::lock_guard lock(mutex);
        return sudo;
    }

    authorization::PasswordAnswer answer(const authorization::PasswordRequest& request) {
        std::lock_guard lock(mutex);
        // Recorded before the answer is chosen, so prompts that end in a cancel count in
        // passwordPromptCount() too.
        requests.push_back(request);
        authorization::PasswordAnswer result;
        if (answers.empty()) return result;  // nobody at the keyboard: cancel
        headless::ScriptedPasswordAnswer next = std::move(answers.front());
        answers.pop_front();
        result.cancelled = next.cancel;
        result.password = authorization::Secret(next.password);
        return result;
    }

    // Clears scripts and records under one lock, so no other thread sees a half-reset state. The
    // interposer stays installed.
    void reset() {
        std::lock_guard lock(mutex);
        copyRights.clear();
        execute.clear();
        answers.clear();
        root.reset();
        sudo.clear();
        requests.clear();
        executed.clear();
    }

    // Results leave in the order they were queued. The caller must not hold the mutex.
    bool take(std::deque<OSStatus>& queue, OSStatus* result) {
        std::lock_guard lock(mutex);
        if (queue.empty()) return false;
        *result = queue.front();
        queue.pop_front();
        return true;
    }

    std::mutex mutex;
    struct ScriptedExecute {
        std::string toolPath, argument;
        OSStatus result;
    };
    std::deque<OSStatus> copyRights;
    std::deque<ScriptedExecute> execute;
    std::deque<headless::ScriptedPasswordAnswer> answers;
    std::optional<bool> root;
    std::string sudo;
    std::vector<authorization::PasswordRequest> requests;
    std::vector<headless::ExecutedTool> executed;
};

// Installed on first use; lives as long as the process (threads may outlive main).
ScriptedAuthorization& script() {
    // The initializer of a function-local static runs once even when several threads arrive
    // together, so just one interposer is made and set.
    static ScriptedAuthorization* s = [] {
        auto* made = new ScriptedAuthorization;
        authorization::setInterposer(made);
        return made;
    }();
    return *s;
}

}  // namespace

namespace authorization {
// Going through script() means that a password question also installs the interposer if nothing
// has done so yet.
PasswordAnswer askForAdministratorPassword(const PasswordRequest& request) { return script().answer(request); }
}  // namespace authorization

namespace headless {

void scriptNextCopyRights(OSStatus result) {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    s.copyRights.push_back(result);
}

void scriptNextExecuteFailure(OSStatus result, std::string toolPath, std::string argument) {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    // A result of 0 would script a success for a tool that never ran, so it is turned into the
    // general execute failure; other values pass unchanged.
    s.execute.push_back(
        {std::move(toolPath), std::move(argument), result == 0 ? errAuthorizationToolExecuteFailure : result});
}

void scriptPasswordAnswers(std::vector<ScriptedPasswordAnswer> answers) {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    // Replaces the answers still waiting, unlike the two functions above, which add to their
    // queues.
    s.answers.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
}

void pretendRunningAsRoot(bool isRoot) {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    s.root = isRoot;
}

void useSudoProgram(std::string path) {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    s.sudo = std::move(path);
}

int passwordPromptCount() {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.requests.size());
}

std::vector<authorization::PasswordRequest> passwordRequests() {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    // The copy is made before the lock is released, so the caller can read it while further
    // requests arrive.
    return s.requests;
}

std::vector<ExecutedTool> executedTools() {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    return s.executed;
}

void resetAuthorizationScript() { script().reset(); }

}  // namespace headless
}  // namespace platform
