// The installation as an ordinary user, not as root: the run's process drops to a uid no
// account has, a sudo for tests (setuid root, so the tools really run as the administrator)
// checks the password, and the staging checks meet real ownership. The password goes only
// to that sudo's prompt, whatever its rules. The root is laid out
// under a umask of 000, as an administrator with a careless umask would lay it out.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Settings.h"
#include "platform/headless/Headless.h"
#include "platform/headless/HeadlessAuthorization.h"
#include "tests/support/CaseName.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/InstallRoadTest.h"
#include "tests/support/StatusTexts.h"

using namespace std::chrono_literals;
using namespace installflow;
using platform::headless::ScriptedPasswordAnswer;
using testsupport::Sandbox;
namespace fs = std::filesystem;

namespace {

constexpr int kOrdinaryUser = 61715;  // no account has it

class OrdinaryUserTest : public InstallFlowTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to install a setuid sudo and to become another user";
        const std::string folder = sandbox_.path() + "/sudo";
        fs::create_directories(folder);
        sudo_ = folder + "/sudo";
        fs::copy_file(LUMIDESK_TEST_SUDO, sudo_);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        ASSERT_EQ(::chown(sudo_.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(sudo_.c_str(), 04755), 0);
        allow(true);
    }

    void allow(bool userMayAdminister) {
        Sandbox::writeFile(sandbox_.path() + "/sudo/allowed",
                           userMayAdminister ? std::to_string(kOrdinaryUser) + "\n" : "");
    }

    void prepareUnderUmask000(const std::vector<std::string>& rootExtra = {}) {
        const mode_t old = ::umask(0);
        prepare("10.15.1", "yes", rootExtra);
        ::umask(old);
    }

    Scenario asTheUser(std::vector<ScriptedPasswordAnswer> answers) {
        Scenario s;
        s.uid = kOrdinaryUser;
        s.beforeRun = [sudo = sudo_, answers] {
            ::umask(0);
            platform::headless::useSudoProgram(sudo);
            platform::headless::scriptPasswordAnswers(answers);
        };
        return s;
    }

    std::string sudo_;
};

// Every tool of the root and every program behind one: the administrator's, and nobody
// else may change it. A wrapper runs only a program inside the root.
void expectToolsOutOfTheUsersReach(const std::string& root) {
    for (const char* tool : {"/usr/sbin/installer", "/usr/sbin/kextstat", "/bin/rm", "/usr/bin/killall", "/bin/mkdir",
                             "/bin/cp", "/bin/chmod"}) {
        const std::string path = root + tool;
        std::istringstream wrapper(Sandbox::readFile(path));
        std::string line, program;
        while (std::getline(wrapper, line))
            if (line.rfind("exec '", 0) == 0) program = line.substr(6, line.find('\'', 6) - 6);
        EXPECT_EQ(program.rfind(root + "/", 0), 0u) << tool << " runs " << program;
        for (fs::path p : {fs::path(path), fs::path(program)}) {
            for (; p.string().size() >= root.size(); p = p.parent_path()) {
                struct stat st {};
                ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
                EXPECT_EQ(st.st_uid, 0u) << p;
                EXPECT_EQ(st.st_mode & 022, 0u) << p << " can be written by others";
                if (p.string() == root) break;
            }
        }
    }
}

TEST_F(OrdinaryUserTest, TheWholeRoadPassesTheStagingChecksAndStartsTheProduct) {
    prepareUnderUmask000();
    expectToolsOutOfTheUsersReach(sandbox_.root());

    Outcome o = runScenario(asTheUser({ScriptedPasswordAnswer::typed("s3cret")}));

    ASSERT_TRUE(o.ended) << o.log;
    EXPECT_EQ(o.exitStatus, 0) << o.failure << "\n" << o.log;
    EXPECT_EQ(o.log.find("Package staging failed"), std::string::npos) << o.log;
    EXPECT_TRUE(hasLogLine(o.log, "Install Lumidesk Success:installer: Package name is Lumidesk", true)) << o.log;
    Statistics s = statistics(3, 1);
    EXPECT_EQ(s.codes, (std::vector<std::string>{"817", "818", "826"}));
    EXPECT_EQ(s.submits, 1);

    // Installed by the administrator, started by the user.
    struct stat st {};
    ASSERT_EQ(::stat((app() + "/Contents/MacOS/Lumidesk").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_TRUE(testsupport::waitFor([&] { return !productsStarted().empty(); }, 10s)) << "no product";
    const int pid = productsStarted().back();
    EXPECT_TRUE(productRunsFromRoot(pid));
    ASSERT_EQ(::stat(("/proc/" + std::to_string(pid)).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(kOrdinaryUser));
}

// The staging folder and the copy in it at every step, before and after each tool,
// with the tools running under a umask of 000: nobody but the administrator can write
// either at any point, and the folder opens only once the copy's mode is final.
TEST_F(OrdinaryUserTest, TheStagedCopyIsClosedToOthersAtEveryStep) {
    prepareUnderUmask000();
    const std::string folder = stagingFolder();
    const std::string copy = sandbox_.root() + testsupport::kStagedPackage;
    const std::string record = sandbox_.path() + "/modes";
    for (const char* tool : {"/bin/rm", "/bin/mkdir", "/bin/cp", "/bin/chmod"}) {
        const std::string note = "for p in '" + folder + "' '" + copy +
                                 "'; do [ -e \"$p\" ] && stat -c \"$1 %n %a %u\" \"$p\"; done >> '" + record + "'";
        replaceTool(tool,
                    "note() { " + note + "; }\nnote before\n\"$REAL\" \"$@\"; status=$?\nnote after\nexit $status");
    }

    Outcome o = runScenario(asTheUser({ScriptedPasswordAnswer::typed("s3cret")}));
    ASSERT_TRUE(o.ended) << o.log;
    EXPECT_EQ(o.exitStatus, 0) << o.failure << "\n" << o.log;

    std::istringstream lines(Sandbox::readFile(record));
    std::string when, path, line;
    std::string folderMode;
    std::vector<std::string> folderModes;
    int copies = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string mode, owner;
        in >> when >> path >> mode >> owner;
        EXPECT_EQ(owner, "0") << line;
        if (path == folder) {
            folderMode = mode;
            if (folderModes.empty() || folderModes.back() != mode) folderModes.push_back(mode);
            EXPECT_TRUE(mode == "700" || mode == "755") << line;
        } else {
            ++copies;
            // Inside a folder of 700 nobody else reaches it; once the folder is open it is 644.
            EXPECT_TRUE(folderMode == "700" || mode == "644") << line << " in a folder of " << folderMode;
            EXPECT_EQ(std::stoi(mode, nullptr, 8) & 022, 0) << line;
        }
    }
    EXPECT_EQ(folderModes, (std::vector<std::string>{"700", "755"})) << Sandbox::readFile(record);
    EXPECT_GT(copies, 0) << Sandbox::readFile(record);
}

// A sudoers rule that lets the copy into the staging folder run without a password, while
// everything else needs one: sudo hands the tool its input without asking, so the password
// must not be in it, and the copy is the package byte for byte.
TEST_F(OrdinaryUserTest, ARuleWithoutPasswordForTheCopyNeverGivesItThePassword) {
    prepareUnderUmask000();
    const std::string cp = fs::canonical(sandbox_.root() + "/bin/cp").string();
    Sandbox::writeFile(sandbox_.path() + "/sudo/nopasswd", cp + "\n");
    // What the copy begins with, noted right after it was made.
    const std::string begins = sandbox_.path() + "/copy-begins";
    replaceTool("/bin/cp", "\"$REAL\" \"$@\"; status=$?\nhead -c 16 '" + sandbox_.root() + "'\"$2\" > '" + begins +
                               "'\nexit $status");
    const std::string package = Sandbox::readFile(temporaryFile());

    Outcome o = runScenario(asTheUser({ScriptedPasswordAnswer::typed("s3cret")}));

    ASSERT_TRUE(o.ended) << o.log;
    EXPECT_EQ(Sandbox::readFile(begins), package.substr(0, 16)) << "the copy does not begin as the package";
    EXPECT_EQ(Sandbox::readFile(begins).find("s3cret"), std::string::npos);
    EXPECT_EQ(o.exitStatus, 0) << o.failure << "\n" << o.log;
    EXPECT_TRUE(hasLogLine(o.log, "Install Lumidesk Success:installer: Package name is Lumidesk", true)) << o.log;
    EXPECT_EQ(o.log.find("s3cret"), std::string::npos) << "the password is in the log";
}

// An installer that does not end, and ignores SIGTERM, holds an ordinary user's run no
// longer than the tool deadline either. Run as the administrator it is out of this user's
// reach (the test's sudo becomes it): the time limit on the administrator's side ends it,
// and only then does the run end and put the older application back.
TEST_F(OrdinaryUserTest, AnInstallerThatDoesNotEndIsEndedAtTheDeadlineBeforeTheRunEnds) {
    prepareUnderUmask000({"--with-installed-app"});
    const std::string pidFile = sandbox_.path() + "/hung-pid";
    replaceTool("/usr/sbin/installer", "echo $$ > '" + pidFile + "'\ntrap '' TERM\nwhile :; do sleep 1; done");
    Scenario s = asTheUser({ScriptedPasswordAnswer::typed("s3cret")});
    s.beforeRun = [before = s.beforeRun] {
        before();
        platform::Settings settings = platform::settings();
        settings.toolDeadlineSeconds = 8;
        platform::setSettingsForTesting(settings);
        platform::headless::scriptAlertAnswers({1000});  // keep the games
    };

    Outcome o = runScenario(s, 90s);
    ASSERT_TRUE(Sandbox::exists(pidFile)) << o.log;
    const pid_t hung = std::stoi(Sandbox::readFile(pidFile));
    const bool goneAtTheEnd = testsupport::processGone(hung);
    ::kill(hung, SIGKILL);

    EXPECT_TRUE(goneAtTheEnd) << "the administrator's installer outlived the run";
    ASSERT_TRUE(settledOnOnePhase(o));
    EXPECT_EQ(o.phases[0].status, testsupport::texts::kInstallFailed);
    EXPECT_EQ(o.phases[0].visibleButtons, kOnlyRetry);
    EXPECT_TRUE(hasLogLine(o.log, "/usr/sbin/installer did not end within 8 seconds: stopped")) << o.log;
    EXPECT_NE(appInfo().find("<string>0.9</string>"), std::string::npos) << "the older application is gone";
}

struct RefusalCase {
    const char* name;
    bool mayAdminister;
    std::vector<ScriptedPasswordAnswer> answers;
    const char* why;  // the log line that says why
    bool preAuthFailed;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class OrdinaryUserRefusal : public OrdinaryUserTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each refusal offers the continue-install button, says why in the log, and removes or
// installs nothing: no privileged tool has run.
TEST_P(OrdinaryUserRefusal, OffersContinueInstallAndTouchesNothing) {
    const RefusalCase& c = GetParam();
    allow(c.mayAdminister);
    prepareUnderUmask000({"--with-installed-app"});
    const std::string downloaded = Sandbox::readFile(temporaryFile());
    const std::string installed = appInfo();

    Outcome o = runScenario(asTheUser(c.answers));

    ASSERT_TRUE(settledOnOnePhase(o));
    EXPECT_EQ(o.phases[0].status, testsupport::texts::kRightsRefused);
    EXPECT_EQ(o.phases[0].visibleButtons, kOnlyContinueInstall);
    EXPECT_TRUE(hasLogLine(o.log, c.why, true)) << o.log;
    EXPECT_EQ(hasLogLine(o.log, "Pre-auth failed"), c.preAuthFailed) << o.log;
    EXPECT_TRUE(o.phases[0].tools.empty());
    EXPECT_TRUE(o.phases[0].staging.empty());
    EXPECT_EQ(Sandbox::readFile(temporaryFile()), downloaded);
    EXPECT_EQ(appInfo(), installed);
    EXPECT_FALSE(Sandbox::exists(stagingFolder()));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, OrdinaryUserRefusal,
    ::testing::Values(
        RefusalCase{
            "NoSudoRights",
            false,
            {ScriptedPasswordAnswer::typed("s3cret")},
            "Administrator rights not obtained: this user may not act as the administrator (sudo said: Sorry, user",
            true},
        RefusalCase{"WrongPasswordThreeTimes",
                    true,
                    {ScriptedPasswordAnswer::typed("wrong1"), ScriptedPasswordAnswer::typed("wrong2"),
                     ScriptedPasswordAnswer::typed("wrong3")},
                    "Administrator rights not obtained: the password was refused 3 times",
                    true},
        RefusalCase{"Cancel",
                    true,
                    {ScriptedPasswordAnswer::cancelled()},
                    "Administrator rights not obtained: the password dialog was cancelled",
                    false}),
    testsupport::caseName);

}  // namespace
