// Processes that fail around the downloader: a statistics tool that is missing or kills
// itself, a privileged installer that dies by a signal in the middle of a line, and the
// downloader itself killed with SIGKILL in the middle of a download.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/headless/HeadlessAuthorization.h"
#include "tests/support/CaseName.h"
#include "tests/support/InstallRoadTest.h"

using namespace std::chrono_literals;
using namespace testsupport;  // the road, its buttons and texts
using testsupport::Sandbox;
namespace fs = std::filesystem;

namespace {

std::string somePackage() {
    std::string bytes(300 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

struct StatisticsCase {
    const char* name;
    const char* script;  // nullptr: no statistics tool at all
};
void PrintTo(const StatisticsCase& c, std::ostream* os) { *os << c.name; }
class BrokenStatisticsTool : public RoadTest, public ::testing::WithParamInterface<StatisticsCase> {};

}  // namespace

TEST_P(BrokenStatisticsTool, LeavesTheDownloadUntouched) {
    const StatisticsCase c = GetParam();
    std::string tool;
    if (c.script) {
        tool = sandbox_.path() + "/WebStatistics";
        Sandbox::writeFile(tool, c.script);
        fs::permissions(tool, fs::perms::owner_all);
    }
    useStatisticsTool(tool);
    expectRoadPassesInChild(
        [&] {
            const std::string package = somePackage();
            Sandbox::writeFile(sandbox_.packageFolder() + "/Lumidesk.pkg", package);
            sandbox_.startServer({}, static_cast<int64_t>(package.size()));
            platform::headless::scriptNextCopyRights(-60006);
            openWindow();
            click("start_button");  // "814"
            ASSERT_TRUE(waitUntil([&] { return counted() > 0; }));
            click("stop_button");
            ASSERT_TRUE(settleAt(kStopped));
            sandbox_.stopServer();
            click("continue_button");  // the probe fails: "821"
            ASSERT_TRUE(settleAt(kProbeFailed));
            EXPECT_EQ(fileSize(temporaryFile()), counted());
        },
        120s);
}

INSTANTIATE_TEST_SUITE_P(Tools, BrokenStatisticsTool,
                         ::testing::Values(StatisticsCase{"Missing", nullptr},
                                           StatisticsCase{"KillsItself", "#!/bin/sh\nkill -SEGV $$\n"},
                                           StatisticsCase{"HangsOn", "#!/bin/sh\nexec sleep 600\n"}),
                         testsupport::caseName);

// ---- the installer dies by a signal halfway through a line of output ----

namespace {
struct DyingInstallerCase {
    const char* name;
    const char* body;   // the installer's replacement; "$REAL" is the installer
    bool judgedFailed;  // by the words in what it wrote before dying
};
void PrintTo(const DyingInstallerCase& c, std::ostream* os) { *os << c.name; }
class DyingInstaller : public installflow::InstallRoadTest, public ::testing::WithParamInterface<DyingInstallerCase> {};
}  // namespace

TEST_P(DyingInstaller, IsJudgedByTheOutputItLeft) {
    using namespace installflow;
    prepare("10.15.1", "yes");
    replaceTool("/usr/sbin/installer", GetParam().body);

    Outcome o = runScenario(Scenario{});

    ASSERT_TRUE(o.ended) << "the run waited for a dead tool\n" << o.log;
    if (GetParam().judgedFailed) {
        ASSERT_TRUE(endedRefused(o));
        EXPECT_TRUE(hasLogLine(o.log, "Install Lumidesk failed:installer: Error - the package is dam"));
    } else {
        // Nothing in the half line says it failed: the run goes on and launches the product.
        EXPECT_EQ(o.exitStatus, 0) << o.failure << "\n" << o.log;
        EXPECT_TRUE(hasLogLine(o.log, "Install Lumidesk Success:installer: The install was succ")) << o.log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, DyingInstaller,
    ::testing::Values(DyingInstallerCase{"HalfAnErrorLine",
                                         "printf 'installer: Error - the package is dam'\nkill -KILL $$", true},
                      DyingInstallerCase{"HalfASuccessLineAfterInstalling",
                                         "\"$REAL\" \"$@\" >/dev/null 2>&1\nprintf 'installer: The install was succ'\n"
                                         "kill -KILL $$",
                                         false}),
    testsupport::caseName);

// ---- the downloader killed mid-download, then started again ----

namespace {
// Processes that still hold the file open.
std::vector<int> holdersOf(const std::string& file) {
    std::vector<int> pids;
    DIR* proc = ::opendir("/proc");
    while (proc && (errno = 0, true)) {
        dirent* e = ::readdir(proc);
        if (!e) break;
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
            if (fs::read_symlink(fd.path(), ec) == file) pids.push_back(pid);
    }
    if (proc) ::closedir(proc);
    return pids;
}
}  // namespace

using KilledDownloader = RoadTest;

// Each run is a process of its own on this road, as a downloader started again is.
TEST_F(KilledDownloader, StartsAgainFromTheFirstByteWithNothingLeftOpen) {
    const std::string package = somePackage();
    const std::string tmp = temporaryFile();
    const std::string receiving = sandbox_.path() + "/receiving";

    // The first run: throttled, so that it is killed in the middle.
    ForkedChild first([&] {
        Sandbox::writeFile(sandbox_.packageFolder() + "/Lumidesk.pkg", package);
        sandbox_.startServer({}, static_cast<int64_t>(package.size()) / 4);
        openWindow();
        click("start_button");
        ASSERT_TRUE(waitUntil([&] { return counted() > 0; }));
        Sandbox::writeFile(receiving, "");
        waitUntil([] { return false; }, 60s);  // killed long before
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return Sandbox::exists(receiving); }, 30s)) << first.output();
    first.kill(SIGKILL);
    ASSERT_TRUE(first.finish(testsupport::kProcessDeadline));
    EXPECT_EQ(first.exitStatus(), 128 + SIGKILL);
    const int64_t left = fileSize(tmp);
    EXPECT_GT(left, 0);
    EXPECT_LT(left, static_cast<int64_t>(package.size()));
    EXPECT_TRUE(holdersOf(tmp).empty());

    // The second run in the same home: a new download from byte 0.
    expectRoadPassesInChild(
        [&] {
            sandbox_.startServer();
            platform::headless::scriptNextCopyRights(-60006);
            openWindow();
            click("start_button");
            ASSERT_TRUE(settleAt(kRightsRefused, 60s)) << status();
            EXPECT_EQ(difference(Sandbox::readFile(tmp), package), "");
            const auto gets = sandbox_.gets();
            ASSERT_EQ(gets.size(), 1u);
            EXPECT_EQ(gets[0].range, "") << "the leftover bytes were not resumed";
            EXPECT_EQ(holdersOf(tmp), std::vector<int>{}) << "the finished transfer left its file open";
        },
        120s);
}
