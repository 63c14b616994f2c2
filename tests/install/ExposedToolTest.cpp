// A tool that a user could replace is never run with administrator rights: the tool, and
// every folder up to the real "/", must be the administrator's alone. A simulated root
// inside a user's folder counts as exposed, whatever the root's own modes say.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/headless/Headless.h"
#include "tests/support/CaseName.h"
#include "tests/support/InstallRoadTest.h"

using namespace installflow;
using testsupport::Sandbox;
namespace fs = std::filesystem;

namespace {
constexpr uid_t kAnotherUser = 61715;  // no account has it

struct ExposedToolCase {
    const char* name;
    std::function<void(const Sandbox&)> expose;
    const char* refusedTool;  // the tool whose start is refused
    const char* why;          // the end of the reason logged
};
void PrintTo(const ExposedToolCase& c, std::ostream* os) { *os << c.name; }

class ExposedTool : public InstallRoadTest, public ::testing::WithParamInterface<ExposedToolCase> {};
}  // namespace

TEST_P(ExposedTool, IsNotRunAndTheOlderProductStays) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to own files as the administrator";
    const ExposedToolCase c = GetParam();
    prepare("10.15.1", "yes", {"--with-installed-app"});
    c.expose(sandbox_);
    Scenario scenario;
    scenario.beforeRun = [] { platform::headless::scriptAlertAnswers({1000}); };

    Outcome o = runScenario(scenario);
    (void)::chown(sandbox_.path().c_str(), 0, 0);  // the sandbox removes what it made

    ASSERT_TRUE(settledOnOnePhase(o));
    EXPECT_EQ(o.phases[0].status, "安装Lumidesk失败了，请联系反馈群或者重新尝试进行安装");
    EXPECT_EQ(o.phases[0].visibleButtons, kNone);
    const std::string refused = sandbox_.root() + c.refusedTool + " is not run with administrator rights: ";
    const size_t line = o.log.find(refused);
    ASSERT_NE(line, std::string::npos) << o.log;
    EXPECT_EQ(o.log.compare(o.log.find('\n', line) - std::string(c.why).size(), std::string(c.why).size(), c.why), 0)
        << o.log.substr(line, o.log.find('\n', line) - line);
    EXPECT_EQ(o.log.find("installer: Package name is"), std::string::npos) << "an installer ran";
    EXPECT_NE(appInfo().find("<string>0.9</string>"), std::string::npos) << "the older application is gone";
    EXPECT_FALSE(Sandbox::exists(sandbox_.root() + "/Applications/.Lumidesk.app.previous"));
    Statistics s = statistics(std::string(c.refusedTool) == "/usr/sbin/installer" ? 2 : 1, 0);
    EXPECT_EQ(std::count(s.codes.begin(), s.codes.end(), "822"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExposedTool,
    ::testing::Values(
        ExposedToolCase{"TheRootInsideAUsersFolder",
                        [](const Sandbox& s) { ASSERT_EQ(::chown(s.path().c_str(), kAnotherUser, kAnotherUser), 0); },
                        "/bin/rm", "is not owned by the administrator"},
        ExposedToolCase{"ARemoverAnyoneMayChange",
                        [](const Sandbox& s) { ASSERT_EQ(::chmod((s.root() + "/bin/rm").c_str(), 0777), 0); },
                        "/bin/rm", "/bin/rm can be written by others"},
        // The sticky bit keeps entries of a folder in their owners' hands; a file it is
        // set on is still anyone's to write.
        ExposedToolCase{"AStickyRemoverAnyoneMayChange",
                        [](const Sandbox& s) { ASSERT_EQ(::chmod((s.root() + "/bin/rm").c_str(), 01777), 0); },
                        "/bin/rm", "/bin/rm can be written by others"},
        ExposedToolCase{
            "AStickyInstallerItsGroupMayWrite",
            [](const Sandbox& s) { ASSERT_EQ(::chmod((s.root() + "/usr/sbin/installer").c_str(), 01775), 0); },
            "/usr/sbin/installer", "/usr/sbin/installer can be written by others"},
        ExposedToolCase{"AnInstallerOwnedByAUser",
                        [](const Sandbox& s) {
                            ASSERT_EQ(::chown((s.root() + "/usr/sbin/installer").c_str(), kAnotherUser, kAnotherUser),
                                      0);
                        },
                        "/usr/sbin/installer", "/usr/sbin/installer is not owned by the administrator"},
        ExposedToolCase{"ARemoverThatIsAUsersLink",
                        [](const Sandbox& s) {
                            fs::rename(s.root() + "/bin/rm", s.root() + "/bin/rm.real");
                            fs::create_symlink(s.root() + "/bin/rm.real", s.root() + "/bin/rm");
                            ASSERT_EQ(::lchown((s.root() + "/bin/rm").c_str(), kAnotherUser, kAnotherUser), 0);
                        },
                        "/bin/rm", "/bin/rm is a symbolic link"}),
    testsupport::caseName);
