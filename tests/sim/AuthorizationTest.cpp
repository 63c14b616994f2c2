// Authorization services: as root (no dialog, tools run for real) and as a plain user
// (the dialog's answers scripted, the password checked by a sudo program).
#include <gtest/gtest.h>
#include <fcntl.h>

#include <ostream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <chrono>
#include <thread>

#include "platform/Authorization.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "tests/support/SimSystem.h"
#include "tests/support/CaseName.h"
#include "tests/support/Sandbox.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;
using headless::ScriptedPasswordAnswer;
using testsupport::Sandbox;

constexpr uint32_t kFlags = kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights |
                            kAuthorizationFlagPreAuthorize;  // 19
const char* const kRight = "com.corvane.LumideskDownloader";

// Reads the pipe to its end, giving up at the deadline.
std::string readAll(Pipe& pipe, std::chrono::milliseconds deadline = testsupport::kProcessDeadline) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + deadline;
    char buffer[1024];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "the tool's output did not end in time";
            return out;
        }
        pollfd p{pipe.readFd(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        size_t n = pipe.read(buffer, sizeof buffer);
        if (n == 0) return out;
        out.append(buffer, n);
    }
}

// Waits for every child, as the installation does, with a deadline.
void reapChildren(std::chrono::milliseconds deadline = testsupport::kProcessDeadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        pid_t r = waitpid(-1, nullptr, WNOHANG);
        if (r < 0 && errno == ECHILD) return;
        if (r == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                ADD_FAILURE() << "a child did not end in time";
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
}

// Runs a tool as the installation does: start, read the output to its end, wait.
struct Outcome {
    OSStatus status;
    bool hasPipe;
    std::string output;
};
Outcome execute(AuthorizationRef ref, const std::string& tool, const std::vector<std::string>& args) {
    std::shared_ptr<Pipe> pipe;
    OSStatus status = AuthorizationExecuteWithPrivileges(ref, tool, args, &pipe);
    Outcome o{status, pipe != nullptr, {}};
    if (pipe) o.output = readAll(*pipe);
    reapChildren();
    return o;
}

// The same with the tool's standard input read from a file opened here (64 KiB and more,
// so it does not fit in one write).
Outcome executeReading(AuthorizationRef ref, const std::string& tool, const std::string& inputFile) {
    int fd = ::open(inputFile.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << inputFile;
    std::shared_ptr<Pipe> pipe;
    OSStatus status = AuthorizationExecuteWithPrivilegesReading(ref, tool, {}, fd, &pipe);
    Outcome o{status, pipe != nullptr, {}};
    if (pipe) o.output = readAll(*pipe);
    reapChildren();
    if (fd >= 0) ::close(fd);
    return o;
}

std::string largeInput() {
    std::string text;
    for (int i = 0; text.size() < 200 * 1024; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

class Authorization : public testing::Test {
protected:
    void SetUp() override { headless::resetAuthorizationScript(); }
    void TearDown() override {
        if (ref_) AuthorizationFree(ref_, kAuthorizationFlagDestroyRights);
        headless::resetAuthorizationScript();
    }
    AuthorizationRef create() {
        EXPECT_EQ(AuthorizationCreate(&ref_), errAuthorizationSuccess);
        return ref_;
    }
    Sandbox box_;
    AuthorizationRef ref_ = nullptr;
};

TEST_F(Authorization, RootNeedsNoDialogAndRunsToolsWithTheirArgumentsAsGiven) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    AuthorizationRef ref = create();
    ASSERT_EQ(AuthorizationCopyRights(ref, kRight, kFlags), errAuthorizationSuccess);
    EXPECT_EQ(headless::passwordPromptCount(), 0);

    // No shell: quotes, variables, separators and patterns reach the tool untouched.
    Outcome o = execute(ref, "/bin/echo", {"a  b", "$HOME;", "`id`", "*", "|cat"});
    EXPECT_EQ(o.status, errAuthorizationSuccess);
    EXPECT_EQ(o.output, "a  b $HOME; `id` * |cat\n");
    // The tool's standard input is empty, not ours.
    EXPECT_EQ(execute(ref, "/bin/cat", {}).output, "");
}

TEST_F(Authorization, AToolReadsTheOpenFileItIsGiven) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    AuthorizationRef ref = create();
    const std::string input = largeInput();
    Sandbox::writeFile(box_.path() + "/input", input);
    Outcome cat = executeReading(ref, "/bin/cat", box_.path() + "/input");
    EXPECT_EQ(cat.status, errAuthorizationSuccess);
    EXPECT_EQ(cat.output, input);
    EXPECT_EQ(AuthorizationExecuteWithPrivilegesReading(ref, "/bin/cat", {}, -1, nullptr), errAuthorizationInvalidPointer);
}

TEST_F(Authorization, SystemToolsResolveInsideTheSystemRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    testsupport::sim::makeRoot(box_.root(), "10.13.6", "");
    AuthorizationRef ref = create();
    ASSERT_EQ(AuthorizationCopyRights(ref, kRight, kFlags), errAuthorizationSuccess);
    Outcome o = execute(ref, "/usr/sbin/kextstat", {"-b", "com.corvane.emu.kext.VBoxDrv"});
    EXPECT_EQ(o.status, errAuthorizationSuccess);
    EXPECT_EQ(o.output.rfind("Index Refs Address", 0), 0u) << o.output;
    ASSERT_EQ(headless::executedTools().size(), 1u);
    EXPECT_EQ(headless::executedTools()[0].toolPath, "/usr/sbin/kextstat");
}

TEST_F(Authorization, AToolThatCannotStartGivesAStatusAndNoPipe) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // A root without tools, a plain file that is not executable, and a folder.
    Sandbox::writeFile(box_.root() + "/Library/Application Support/CorvaneEmu/VirtualBoxStartup.sh", "echo hi\n");
    chmod((box_.root() + "/Library/Application Support/CorvaneEmu/VirtualBoxStartup.sh").c_str(), 0644);
    std::filesystem::create_directories(box_.root() + "/Applications/Lumidesk.app");
    AuthorizationRef ref = create();
    ASSERT_EQ(AuthorizationCopyRights(ref, kRight, kFlags), errAuthorizationSuccess);
    for (const char* tool : {"/usr/sbin/kextstat", "/bin/no-such-tool",
                             "/Library/Application Support/CorvaneEmu/VirtualBoxStartup.sh",
                             "/Applications/Lumidesk.app", "relative/tool"}) {
        std::shared_ptr<Pipe> pipe = std::make_shared<Pipe>();  // must come back empty
        OSStatus status = AuthorizationExecuteWithPrivileges(ref, tool, {"restart"}, &pipe);
        EXPECT_NE(status, errAuthorizationSuccess) << tool;
        EXPECT_EQ(pipe, nullptr) << tool;
    }
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // nothing was started
}

TEST_F(Authorization, ReferencesAreCheckedAndFreedOnce) {
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(&ref), errAuthorizationSuccess);
    EXPECT_EQ(AuthorizationCopyRights(ref, "", kFlags), errAuthorizationInvalidSet);
    EXPECT_EQ(AuthorizationFree(ref, kAuthorizationFlagDestroyRights), errAuthorizationSuccess);
    EXPECT_EQ(AuthorizationFree(ref, kAuthorizationFlagDestroyRights), errAuthorizationInvalidRef);
    EXPECT_EQ(AuthorizationCopyRights(ref, kRight, kFlags), errAuthorizationInvalidRef);
    std::shared_ptr<Pipe> pipe;
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/echo", {}, &pipe), errAuthorizationInvalidRef);
    EXPECT_EQ(pipe, nullptr);
    EXPECT_EQ(AuthorizationCreate(nullptr), errAuthorizationInvalidPointer);
}

TEST_F(Authorization, ScriptedResultsReplaceOneCallEach) {
    headless::pretendRunningAsRoot(true);
    std::string victim = box_.path() + "/victim";
    Sandbox::writeFile(victim, "x");
    AuthorizationRef ref = create();

    headless::scriptNextCopyRights(errAuthorizationDenied);
    EXPECT_EQ(AuthorizationCopyRights(ref, kRight, kFlags), errAuthorizationDenied);
    EXPECT_EQ(AuthorizationCopyRights(ref, kRight, kFlags), errAuthorizationSuccess);

    headless::scriptNextExecuteFailure(errAuthorizationToolExecuteFailure);
    Outcome failed = execute(ref, "/bin/rm", {"-f", victim});
    EXPECT_EQ(failed.status, errAuthorizationToolExecuteFailure);
    EXPECT_FALSE(failed.hasPipe);
    EXPECT_TRUE(Sandbox::exists(victim));
    EXPECT_TRUE(headless::executedTools().empty());

    if (geteuid() != 0) return;  // the real run needs real rights
    Outcome ran = execute(ref, "/usr/bin/rm", {"-f", victim});
    EXPECT_EQ(ran.status, errAuthorizationSuccess);
    EXPECT_TRUE(ran.hasPipe);
    EXPECT_FALSE(Sandbox::exists(victim));
    ASSERT_EQ(headless::executedTools().size(), 1u);
    EXPECT_EQ(headless::executedTools()[0].arguments, (std::vector<std::string>{"-f", victim}));
}

TEST_F(Authorization, CancellingTheDialogGivesCanceled) {
    headless::pretendRunningAsRoot(false);
    headless::useSudoProgram(box_.path() + "/no-sudo-should-run");
    AuthorizationRef ref = create();
    // The dialog says what its caller gave it to say.
    authorization::setPasswordDialogWords({"title", "message", "wrong", "label", "ok", "cancel"});
    headless::scriptPasswordAnswers({ScriptedPasswordAnswer::cancelled()});
    EXPECT_EQ(AuthorizationCopyRights(ref, kRight, kFlags), errAuthorizationCanceled);
    // Unscripted, nobody is there to answer: that is a cancel as well.
    EXPECT_EQ(AuthorizationCopyRights(ref, kRight, kFlags), errAuthorizationCanceled);
    auto requests = headless::passwordRequests();
    ASSERT_EQ(requests.size(), 2u);
    const authorization::PasswordDialogWords& w = requests[0].words;
    EXPECT_EQ((std::vector<std::string>{w.title, w.message, w.wrongPassword, w.passwordLabel, w.okButton,
                                        w.cancelButton}),
              (std::vector<std::string>{"title", "message", "wrong", "label", "ok", "cancel"}));
    EXPECT_EQ(requests[0].rightName, kRight);
    EXPECT_FALSE(requests[0].previousAttemptFailed);
    // Without the right nothing runs.
    headless::scriptPasswordAnswers({ScriptedPasswordAnswer::cancelled()});
    Outcome o = execute(ref, "/bin/echo", {"x"});
    EXPECT_EQ(o.status, errAuthorizationCanceled);
    EXPECT_FALSE(o.hasPipe);
}

TEST_F(Authorization, FlagsWithoutInteractionOrExtensionShowNoDialog) {
    headless::pretendRunningAsRoot(false);
    AuthorizationRef ref = create();
    headless::scriptPasswordAnswers({ScriptedPasswordAnswer::typed("s3cret")});
    EXPECT_EQ(AuthorizationCopyRights(ref, kRight, kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize),
              errAuthorizationInteractionNotAllowed);
    EXPECT_EQ(AuthorizationCopyRights(ref, kRight,
                                      kAuthorizationFlagInteractionAllowed | kAuthorizationFlagPreAuthorize),
              errAuthorizationDenied);
    EXPECT_EQ(headless::passwordPromptCount(), 0);
}

// A sudo for tests whose administrator password is "s3cret". It records its arguments
// beside itself; with a "nopasswd" file there it asks for no password at all.
const char* const kTestSudo = R"(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$*" >> "$here/sudo-calls"
validate=no; nonint=no
while [ $# -gt 0 ]; do
    case "$1" in
        -S|-k) shift ;;
        -p) shift 2 ;;
        -v) validate=yes; shift ;;
        -n) nonint=yes; shift ;;
        --) shift; break ;;
        *) break ;;
    esac
done
if [ ! -f "$here/nopasswd" ]; then
    [ $nonint = no ] || exit 1
    IFS= read -r line || exit 1
    [ "$line" = "s3cret" ] || { echo "Sorry, try again." >&2; exit 1; }
fi
[ $validate = no ] || exit 0
exec "$@"
)";

struct PasswordCase {
    const char* name;
    std::vector<ScriptedPasswordAnswer> answers;
    OSStatus expected;
    int prompts;
    friend std::ostream& operator<<(std::ostream& os, const PasswordCase& c) { return os << c.name; }
};

class PasswordDialog : public testing::TestWithParam<PasswordCase> {
protected:
    void SetUp() override {
        headless::resetAuthorizationScript();
        headless::pretendRunningAsRoot(false);
        sudo_ = box_.path() + "/sudo";
        Sandbox::writeFile(sudo_, kTestSudo);
        chmod(sudo_.c_str(), 0755);
        headless::useSudoProgram(sudo_);
    }
    void TearDown() override { headless::resetAuthorizationScript(); }
    Sandbox box_;
    std::string sudo_;
};

TEST_P(PasswordDialog, ChecksThePasswordAndLetsTheUserRetry) {
    const PasswordCase& c = GetParam();
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(&ref), errAuthorizationSuccess);
    headless::scriptPasswordAnswers(c.answers);
    EXPECT_EQ(AuthorizationCopyRights(ref, kRight, kFlags), c.expected);

    auto requests = headless::passwordRequests();
    ASSERT_EQ(static_cast<int>(requests.size()), c.prompts);
    for (int i = 0; i < c.prompts; ++i) {
        EXPECT_EQ(requests[i].attempt, i + 1);
        EXPECT_EQ(requests[i].previousAttemptFailed, i > 0);
    }
    if (c.expected == errAuthorizationSuccess) {
        // The tool runs through sudo; the password is spent on sudo, the tool reads nothing.
        Outcome echo = execute(ref, "/bin/echo", {"as", "admin"});
        EXPECT_EQ(echo.status, errAuthorizationSuccess);
        EXPECT_EQ(echo.output, "as admin\n");
        EXPECT_EQ(execute(ref, "/bin/cat", {}).output, "");
        // Given a file, the tool reads exactly its bytes, after the password sudo took.
        const std::string input = largeInput();
        Sandbox::writeFile(box_.path() + "/input", input);
        EXPECT_EQ(executeReading(ref, "/bin/cat", box_.path() + "/input").output, input);
    }
    AuthorizationFree(ref, kAuthorizationFlagDestroyRights);

    std::string calls = Sandbox::readFile(box_.path() + "/sudo-calls");
    EXPECT_EQ(calls.find("s3cret"), std::string::npos) << "a password on a command line";
    EXPECT_EQ(calls.find("wrong"), std::string::npos) << "a password on a command line";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PasswordDialog,
    testing::Values(
        PasswordCase{"RightAtOnce", {ScriptedPasswordAnswer::typed("s3cret")}, errAuthorizationSuccess, 1},
        PasswordCase{"RightAtTheThirdTry",
                     {ScriptedPasswordAnswer::typed("wrong1"), ScriptedPasswordAnswer::typed("wrong2"),
                      ScriptedPasswordAnswer::typed("s3cret")},
                     errAuthorizationSuccess, 3},
        PasswordCase{"WrongThreeTimes",
                     {ScriptedPasswordAnswer::typed("wrong1"), ScriptedPasswordAnswer::typed("wrong2"),
                      ScriptedPasswordAnswer::typed("wrong3"), ScriptedPasswordAnswer::typed("s3cret")},
                     errAuthorizationDenied, 3},
        PasswordCase{"WrongThenCancel",
                     {ScriptedPasswordAnswer::typed("wrong1"), ScriptedPasswordAnswer::cancelled()},
                     errAuthorizationCanceled, 2},
        PasswordCase{"ALineBreakCannotSmuggleASecondLine",
                     {ScriptedPasswordAnswer::typed("wrong\ns3cret"), ScriptedPasswordAnswer::cancelled()},
                     errAuthorizationCanceled, 2}),
    testsupport::caseName);

TEST_F(PasswordDialog, ASudoRuleWithoutPasswordNeverGetsThePasswordLine) {
    Sandbox::writeFile(box_.path() + "/nopasswd", "");
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(&ref), errAuthorizationSuccess);
    headless::scriptPasswordAnswers({ScriptedPasswordAnswer::typed("s3cret")});
    ASSERT_EQ(AuthorizationCopyRights(ref, kRight, kFlags), errAuthorizationSuccess);
    // cat would print a password line handed on to the tool.
    EXPECT_EQ(execute(ref, "/bin/cat", {}).output, "");
    Sandbox::writeFile(box_.path() + "/input", "only the file\n");
    EXPECT_EQ(executeReading(ref, "/bin/cat", box_.path() + "/input").output, "only the file\n");
    AuthorizationFree(ref, kAuthorizationFlagDestroyRights);
}

TEST_F(PasswordDialog, RealSudoChecksAndRuns) {
    if (geteuid() != 0 || access("/usr/bin/sudo", X_OK) != 0) GTEST_SKIP() << "needs root and sudo";
    // Root passes sudo's check with any password: this shows the real sudo takes our
    // way of handing it over and of running a tool.
    headless::useSudoProgram("");
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(&ref), errAuthorizationSuccess);
    headless::scriptPasswordAnswers({ScriptedPasswordAnswer::typed("anything")});
    ASSERT_EQ(AuthorizationCopyRights(ref, kRight, kFlags), errAuthorizationSuccess);
    EXPECT_EQ(execute(ref, "/bin/echo", {"via", "sudo"}).output, "via sudo\n");
    // And a tool reading an open file gets its bytes through the real sudo too.
    const std::string input = largeInput();
    Sandbox::writeFile(box_.path() + "/input", input);
    EXPECT_EQ(executeReading(ref, "/bin/cat", box_.path() + "/input").output, input);
    AuthorizationFree(ref, kAuthorizationFlagDestroyRights);
}

}  // namespace
