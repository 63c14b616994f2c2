// Authorization services: as root (no dialog, tools run for real) and as a plain user
// (the dialog's answers scripted, the password checked by a sudo program).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ostream>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Authorization.h"
#include "platform/Task.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "tests/support/CaseName.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"
#include "tests/support/SimSystem.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;
using headless::ScriptedPasswordAnswer;
using testsupport::Sandbox;

constexpr uint32_t kFlags =
    kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize;  // 19
const char* const kRight = "com.corvane.LumideskDownloader";

// Runs a tool as the installation does: start, read the output to its end and wait for
// the tool, within a deadline.
struct Outcome {
    OSStatus status;
    bool hasPipe;
    std::string output;
    bool timedOut = false;
};
void finishTool(Outcome& o, ToolOutput& tool) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kProcessDeadline;
    o.timedOut = tool.finish(o.output, 1024, deadline, 2s) == ToolOutput::Ending::TimedOut;
    EXPECT_FALSE(o.timedOut) << "the tool did not end in time";
}
Outcome execute(AuthorizationRef ref, const std::string& tool, const std::vector<std::string>& args) {
    std::shared_ptr<ToolOutput> pipe;
    OSStatus status = AuthorizationExecuteWithPrivileges(ref, tool, args, &pipe);
    Outcome o{status, pipe != nullptr, {}};
    if (pipe) finishTool(o, *pipe);
    return o;
}

// The same with the tool's standard input read from a file opened here (64 KiB and more,
// so it does not fit in one write).
Outcome executeReading(AuthorizationRef ref, const std::string& tool, const std::string& inputFile) {
    int fd = ::open(inputFile.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << inputFile;
    std::shared_ptr<ToolOutput> pipe;
    OSStatus status = AuthorizationExecuteWithPrivilegesReading(ref, tool, {}, fd, &pipe);
    Outcome o{status, pipe != nullptr, {}};
    if (pipe) finishTool(o, *pipe);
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
    EXPECT_EQ(AuthorizationExecuteWithPrivilegesReading(ref, "/bin/cat", {}, -1, nullptr),
              errAuthorizationInvalidPointer);
}

// Finishing a tool waits for that tool and nothing else, and never past its deadline.
struct FinishCase {
    const char* name;
    const char* script;  // run by /bin/sh -c; $1 is a file for the pid of what it leaves running
    std::chrono::seconds deadline;
    ToolOutput::Ending ending;
    const char* output;
    bool leftRunning;  // what it left running outlives the run
};
void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }

class FinishingATool : public Authorization, public testing::WithParamInterface<FinishCase> {};

TEST_P(FinishingATool, WaitsForItAloneAndNeverPastItsDeadline) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const FinishCase& c = GetParam();
    AuthorizationRef ref = create();
    // A child of ours that is no tool of this run, like a statistics tool that hangs.
    platform::Task other;
    other.setLaunchPath("/bin/sleep");
    other.setArguments({"600"});
    ASSERT_TRUE(other.launch());
    const std::string pidFile = box_.path() + "/left-running";

    std::shared_ptr<ToolOutput> tool;
    ASSERT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/sh", {"-c", c.script, "sh", pidFile}, &tool),
              errAuthorizationSuccess);
    const auto start = std::chrono::steady_clock::now();
    std::string output;
    EXPECT_EQ(tool->finish(output, 1024, start + c.deadline, 500ms), c.ending);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, c.deadline + 10s) << "longer than its deadline and the time to stop it";
    EXPECT_EQ(output, c.output);

    ASSERT_TRUE(testsupport::waitFor([&] { return Sandbox::exists(pidFile); }, 10s));
    const pid_t left = std::stoi(Sandbox::readFile(pidFile));
    if (c.leftRunning) {
        EXPECT_FALSE(testsupport::processGone(left));
    } else {
        EXPECT_TRUE(testsupport::waitFor([&] { return testsupport::processGone(left); }, 10s))
            << "its process group lives on";
    }
    ::kill(left, SIGKILL);
    EXPECT_TRUE(other.isRunning()) << "somebody waited for another child";
    ::kill(other.processIdentifier(), SIGKILL);
    other.waitUntilExit();
}

INSTANTIATE_TEST_SUITE_P(
    Tools, FinishingATool,
    testing::Values(FinishCase{"EndsAndLeavesNothing", "echo done; echo $$ > \"$1\"", 60s, ToolOutput::Ending::Ended,
                               "done\n", false},
                    FinishCase{"LeavesADaemonHoldingItsOutput", "echo done; sleep 600 & echo $! > \"$1\"", 60s,
                               ToolOutput::Ending::Ended, "done\n", true},
                    FinishCase{"HangsAndIgnoresTerm",
                               "echo started; sleep 600 & echo $! > \"$1\"; trap '' TERM; while :; do sleep 1; done",
                               1s, ToolOutput::Ending::TimedOut, "started\n", false}),
    testsupport::caseName);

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
    for (const char* tool :
         {"/usr/sbin/kextstat", "/bin/no-such-tool", "/Library/Application Support/CorvaneEmu/VirtualBoxStartup.sh",
          "/Applications/Lumidesk.app", "relative/tool"}) {
        auto pipe = std::make_shared<ToolOutput>(tool);  // must come back empty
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
    std::shared_ptr<ToolOutput> pipe;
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
    EXPECT_EQ(
        (std::vector<std::string>{w.title, w.message, w.wrongPassword, w.passwordLabel, w.okButton, w.cancelButton}),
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
    EXPECT_EQ(
        AuthorizationCopyRights(ref, kRight, kAuthorizationFlagInteractionAllowed | kAuthorizationFlagPreAuthorize),
        errAuthorizationDenied);
    EXPECT_EQ(headless::passwordPromptCount(), 0);
}

// A sudo for tests whose administrator password is "s3cret". It records its arguments
// beside itself. Like sudo, it asks for the password on standard error (its -p prompt,
// with -S) before it reads it, or with -A asks $SUDO_ASKPASS; with an empty "nopasswd"
// file there it asks for no password at all, with tool paths in it only for commands that
// name those tools. Nothing in it starts a process before it has the password but the
// helper, as sudo starts none.
const char* const kTestSudo = R"(#!/bin/sh
here=${0%/*}
printf '%s\n' "$*" >> "$here/sudo-calls"
validate=no; nonint=no; stdin=no; askpass=no; prompt='Password: '
while [ $# -gt 0 ]; do
    case "$1" in
        -k) shift ;;
        -A) askpass=yes; shift ;;
        -S) stdin=yes; shift ;;
        -p) prompt=$2; shift 2 ;;
        -v) validate=yes; shift ;;
        -n) nonint=yes; shift ;;
        --) shift; break ;;
        *) break ;;
    esac
done
listed() {
    for word in "$@"; do
        while IFS= read -r entry; do [ "$entry" = "$word" ] && return 0; done < "$here/nopasswd"
    done
    return 1
}
asks=yes
if [ -f "$here/nopasswd" ]; then
    if [ ! -s "$here/nopasswd" ]; then asks=no
    elif [ $validate = no ] && listed "$@"; then asks=no; fi
fi
if [ $asks = yes ]; then
    [ $nonint = no ] || exit 1
    if [ $askpass = yes ]; then
        line=$("$SUDO_ASKPASS" "$prompt" </dev/null) || exit 1
    else
        [ $stdin = no ] || printf '%s' "$prompt" >&2
        IFS= read -r line || exit 1
    fi
    [ "$line" = "s3cret" ] || { echo "Sorry, try again." >&2; exit 1; }
fi
[ $validate = no ] || exit 0
"$@"
)";

struct PasswordCase {
    const char* name;
    std::vector<ScriptedPasswordAnswer> answers;
    OSStatus expected;
    int prompts;
    friend std::ostream& operator<<(std::ostream& os, const PasswordCase& c) { return os << c.name; }
};

// As a plain user whose password the test sudo checks.
template <class Base>
class WithTestSudo : public Base {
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
using PasswordDialog = WithTestSudo<testing::TestWithParam<PasswordCase>>;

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
    testing::Values(PasswordCase{"RightAtOnce", {ScriptedPasswordAnswer::typed("s3cret")}, errAuthorizationSuccess, 1},
                    PasswordCase{"RightAtTheThirdTry",
                                 {ScriptedPasswordAnswer::typed("wrong1"), ScriptedPasswordAnswer::typed("wrong2"),
                                  ScriptedPasswordAnswer::typed("s3cret")},
                                 errAuthorizationSuccess,
                                 3},
                    PasswordCase{"WrongThreeTimes",
                                 {ScriptedPasswordAnswer::typed("wrong1"), ScriptedPasswordAnswer::typed("wrong2"),
                                  ScriptedPasswordAnswer::typed("wrong3"), ScriptedPasswordAnswer::typed("s3cret")},
                                 errAuthorizationDenied,
                                 3},
                    PasswordCase{"WrongThenCancel",
                                 {ScriptedPasswordAnswer::typed("wrong1"), ScriptedPasswordAnswer::cancelled()},
                                 errAuthorizationCanceled,
                                 2},
                    PasswordCase{"ALineBreakCannotSmuggleASecondLine",
                                 {ScriptedPasswordAnswer::typed("wrong\ns3cret"), ScriptedPasswordAnswer::cancelled()},
                                 errAuthorizationCanceled,
                                 2}),
    testsupport::caseName);

// Sudo rules that let tools run without a password: for everything, or only for the tool
// that reads its input (while another tool still needs one, so the password is kept).
struct NoPasswordRule {
    const char* name;
    bool onlyCat;
};
void PrintTo(const NoPasswordRule& r, std::ostream* os) { *os << r.name; }

using ASudoRuleWithoutPassword = WithTestSudo<testing::TestWithParam<NoPasswordRule>>;

TEST_P(ASudoRuleWithoutPassword, NeverHandsThePasswordToTheTool) {
    // What sudo is asked to run: the path the tool resolves to.
    const std::string cat = std::filesystem::canonical("/bin/cat").string();
    Sandbox::writeFile(box_.path() + "/nopasswd", GetParam().onlyCat ? cat + "\n" : "");
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(&ref), errAuthorizationSuccess);
    headless::scriptPasswordAnswers({ScriptedPasswordAnswer::typed("s3cret")});
    ASSERT_EQ(AuthorizationCopyRights(ref, kRight, kFlags), errAuthorizationSuccess);
    // cat would print a password line handed on to the tool.
    EXPECT_EQ(execute(ref, "/bin/cat", {}).output, "");
    const std::string input = "only the file\n" + largeInput();
    Sandbox::writeFile(box_.path() + "/input", input);
    const Outcome copy = executeReading(ref, "/bin/cat", box_.path() + "/input");
    EXPECT_EQ(copy.output.substr(0, 14), "only the file\n");
    EXPECT_EQ(copy.output.size(), input.size());
    EXPECT_TRUE(copy.output == input);
    // A tool that needs the password still gets run with it.
    EXPECT_EQ(execute(ref, "/bin/echo", {"as", "admin"}).output, "as admin\n");
    AuthorizationFree(ref, kAuthorizationFlagDestroyRights);
    EXPECT_EQ(Sandbox::readFile(box_.path() + "/sudo-calls").find("s3cret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rules, ASudoRuleWithoutPassword,
                         testing::Values(NoPasswordRule{"ForEverything", false},
                                         NoPasswordRule{"OnlyForOneTool", true}),
                         testsupport::caseName);

// A tool that sudo runs without asking (a rule without a password for it, while the others
// need one) and that tries every way to the password: it prints the prompt of every -p it
// sees above it, asks sudo's askpass helper itself, and reads its input.
const char* const kPasswordHunter = R"sh(pid=$$
for _ in 1 2 3 4 5; do
    pid=$(cut -d' ' -f4 /proc/$pid/stat 2>/dev/null) || break
    [ "$pid" -gt 1 ] 2>/dev/null || break
    prompt=$(tr '\0' '\n' < /proc/$pid/cmdline | sed -n '/^-p$/{n;p;q;}')
    [ -z "$prompt" ] || printf '%s' "$prompt" >&2
done
[ -z "$SUDO_ASKPASS" ] || printf 'helper:%s\n' "$("$SUDO_ASKPASS" prompt)"
sleep 1
printf 'input:%s\n' "$(timeout 3 head -c 100)"
)sh";

using AToolUnderARuleWithoutPassword = WithTestSudo<testing::Test>;
TEST_F(AToolUnderARuleWithoutPassword, GetsNoPasswordWhateverItPrintsOrAsks) {
    Sandbox::writeFile(box_.path() + "/nopasswd", std::filesystem::canonical("/bin/sh").string() + "\n");
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(&ref), errAuthorizationSuccess);
    headless::scriptPasswordAnswers({ScriptedPasswordAnswer::typed("s3cret")});
    ASSERT_EQ(AuthorizationCopyRights(ref, kRight, kFlags), errAuthorizationSuccess);
    const auto start = std::chrono::steady_clock::now();
    const Outcome hunted = execute(ref, "/bin/sh", {"-c", kPasswordHunter});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the tool waited for an input that never ended";
    EXPECT_EQ(hunted.status, errAuthorizationSuccess);
    EXPECT_EQ(hunted.output.find("s3cret"), std::string::npos) << hunted.output;
    EXPECT_NE(hunted.output.find("input:\n"), std::string::npos) << hunted.output;
    // A tool that needs the password still gets run with it, through the helper.
    EXPECT_EQ(execute(ref, "/bin/echo", {"as", "admin"}).output, "as admin\n");
    AuthorizationFree(ref, kAuthorizationFlagDestroyRights);
    EXPECT_EQ(Sandbox::readFile(box_.path() + "/sudo-calls").find("s3cret"), std::string::npos);
}

// From the dialog until the reference is freed the process holds the password: no core
// dump and no reading of its memory meanwhile. The core limit comes back afterwards; the
// process stays undumpable (the toolkit keeps unwipeable traces of the typed keys).
using HeldPassword = WithTestSudo<testing::Test>;
TEST_F(HeldPassword, KeepsTheProcessFromBeingDumped) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &before), 0);
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(AuthorizationCreate(&ref), errAuthorizationSuccess);
    headless::scriptPasswordAnswers({ScriptedPasswordAnswer::typed("s3cret")});
    ASSERT_EQ(AuthorizationCopyRights(ref, kRight, kFlags), errAuthorizationSuccess);
    rlimit held{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &held), 0);
    EXPECT_EQ(held.rlim_cur, 0u);
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    AuthorizationFree(ref, kAuthorizationFlagDestroyRights);
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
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
