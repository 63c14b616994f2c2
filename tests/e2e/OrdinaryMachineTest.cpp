// What an ordinary user's machine brings, in the real window: a channel file as an editor
// writes it, a Documents folder that takes no log file, a session that ends the downloader
// with SIGTERM, and a statistics tool that hangs when the window closes.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <sstream>

#include "tests/e2e/E2eWorld.h"
#include "tests/support/CaseName.h"
#include "tests/support/RefusingFolders.h"

using namespace std::chrono_literals;
using e2e::World;
using testsupport::Sandbox;
namespace fs = std::filesystem;

namespace {

// Lower-cases a case name for use in a World's name, so "WhileStopped" gives
// "sigterm-whilestopped". The cast to unsigned char is needed because std::tolower is undefined
// for a negative char.
std::string caseFolderName(const char* name) {
    std::string folder;
    for (const char* c = name; *c; ++c) folder += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return folder;
}

}  // namespace

// The channel file: what the editor adds is not part of the name; a leading space is.
struct ChannelCase {
    const char* name;
    // The exact bytes written to the channel file, line ends and byte order mark included.
    const char* channel;
    // True when the road must end with the product launched, false when it must stop at the failed
    // probe.
    bool downloads;
};
// GoogleTest finds this by argument-dependent lookup and prints the case by name in its messages,
// so it has to stay in the namespace of its type.
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class ChannelFileRoad : public testsupport::SandboxedTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelFileRoad, NamesThePackageAsTheUserMeantIt) {
    const ChannelCase& c = GetParam();
    World world(sandbox_, std::string("channel-") + caseFolderName(c.name));
    world.layOutRoot("10.15.1");
    const std::string package = World::package(e2e::DriverLoads::AtInstallation);
    ASSERT_TRUE(world.startPackageServer(package)) << world.serverLog();
    world.writeChannel(c.channel);

    ASSERT_TRUE(world.launch());
    ASSERT_TRUE(world.clickStart());
    if (c.downloads) {
        e2e::expectProductLaunched(world, package);
        return;
    }
    // The closing line feed is part of the match, so a longer code that starts with 3 does not
    // pass for it.
    ASSERT_TRUE(world.waitForLog("] Error Code:3\n", testsupport::kProcessDeadline)) << world.diagnostics();
    world.screenshot("probe-failed");
    // A failed probe must leave the downloader running, with no byte of a body in the temporary
    // file.
    EXPECT_TRUE(world.running());
    EXPECT_EQ(World::fileSize(world.temporaryFile()), 0);
}

// The hex escape \xBF ends at the L because L is no hex digit; a package name starting with A to F
// would be swallowed by it and need a split literal.
INSTANTIATE_TEST_SUITE_P(E2e, ChannelFileRoad,
                         ::testing::Values(ChannelCase{"FinalLineFeed", "Lumidesk.pkg\n", true},
                                           ChannelCase{"FinalCarriageReturnLineFeed", "Lumidesk.pkg\r\n", true},
                                           ChannelCase{"ByteOrderMark", "\xEF\xBB\xBFLumidesk.pkg", true},
                                           ChannelCase{"LeadingSpace", " Lumidesk.pkg", false}),
                         testsupport::caseName);

// No log file can be made: the downloader says why on its own output, and the road goes
// on as usual, the probe's header and the tools' output going to that output too.
enum class Documents { DanglingLink, Unwritable };
struct DocumentsCase {
    const char* name;
    Documents documents;
};
void PrintTo(const DocumentsCase& c, std::ostream* os) { *os << c.name; }

class NoLogFileRoad : public testsupport::SandboxedTest, public ::testing::WithParamInterface<DocumentsCase> {};

TEST_P(NoLogFileRoad, DownloadsAndInstallsAsUsual) {
    World world(sandbox_, std::string("no-log-") + caseFolderName(GetParam().name));
    world.layOutRoot("10.15.1");
    const std::string package = World::package(e2e::DriverLoads::AtInstallation);
    ASSERT_TRUE(world.startPackageServer(package)) << world.serverLog();
    world.writeChannel("Lumidesk.pkg");
    const std::string documents = world.home() + "/Documents";
    std::error_code ec;
    // The name has to be free first, since create_symlink throws when something already stands
    // there.
    fs::remove_all(documents, ec);
    // Held at test scope so that the folder stays unwritable until the test ends. Being declared
    // after world, it is destroyed before world is.
    std::optional<testsupport::UnwritableFolder> unwritable;
    // The target "gone" is not created here, so the name Documents is taken but leads nowhere.
    if (GetParam().documents == Documents::DanglingLink) fs::create_symlink(world.home() + "/gone", documents);
    if (GetParam().documents == Documents::Unwritable) {
        unwritable.emplace(documents);
        // GTEST_SKIP returns from the test body, so nothing is launched when the folder cannot be
        // made unwritable.
        if (!unwritable->available()) GTEST_SKIP() << unwritable->why();
    }

    ASSERT_TRUE(world.launch());
    EXPECT_TRUE(world.withoutLogFile()) << world.diagnostics();
    EXPECT_TRUE(world.launchLogPath().empty());
    ASSERT_TRUE(world.clickStart());

    e2e::expectProductLaunched(world, package);
    const std::string output = world.launchLog();
    // Exactly one such line: the failure is told once, however much is logged afterwards.
    EXPECT_EQ(world.countInLog("] Log file could not be made: "), 1u) << output;
    EXPECT_NE(output.find("HTTP/1.1 200 OK"), std::string::npos) << "the probe's header went nowhere";
    EXPECT_NE(output.find("Install Lumidesk Success:"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(E2e, NoLogFileRoad,
                         ::testing::Values(DocumentsCase{"DocumentsADanglingLink", Documents::DanglingLink},
                                           DocumentsCase{"DocumentsNotWritable", Documents::Unwritable}),
                         testsupport::caseName);

// SIGTERM outside an installation is the close button: "13" once, status 0, soon. At the
// cover-install question nothing has changed yet: the question goes, and so does the run.
enum class When { Downloading, Stopped, QuestionOpen };
struct TerminationCase {
    const char* name;
    When when;
};
void PrintTo(const TerminationCase& c, std::ostream* os) { *os << c.name; }

class TerminationRoad : public testsupport::SandboxedTest, public ::testing::WithParamInterface<TerminationCase> {};

TEST_P(TerminationRoad, RunsTheCloseSequence) {
    const When when = GetParam().when;
    World world(sandbox_, std::string("sigterm-") + caseFolderName(GetParam().name));
    // The cover-install question needs an older application in the root; the other two cases start
    // without one.
    world.layOutRoot(
        "10.15.1", "",
        when == When::QuestionOpen ? std::vector<std::string>{"--with-installed-app"} : std::vector<std::string>{});
    const std::string package = World::package(e2e::DriverLoads::AtInstallation);
    // For the question the package has to arrive whole, so that case passes 0 where the others
    // pass a slow throttle. The slow transfer keeps the download unfinished while the test waits
    // for its first bytes, stops it or sends the signal.
    ASSERT_TRUE(world.startPackageServer(package, when == When::QuestionOpen ? 0 : World::slowThrottle(package)))
        << world.serverLog();
    world.writeChannel("Lumidesk.pkg");
    const std::string info = world.root() + "/Applications/Lumidesk.app/Contents/Info.plist";
    // Read before the launch, to be compared after the exit; only the question case uses it.
    const std::string olderInfo = Sandbox::readFile(info);

    ASSERT_TRUE(world.launch());
    ASSERT_TRUE(world.clickStart());
    if (when == When::QuestionOpen) {
        ASSERT_FALSE(world.waitForDialog(testsupport::kWindowDeadline).empty()) << "no cover-install question\n"
                                                                                << world.diagnostics();
    } else {
        // A first byte on disk shows that the transfer itself is under way, past the probe.
        ASSERT_TRUE(testsupport::waitFor([&] { return World::fileSize(world.temporaryFile()) > 0; },
                                         testsupport::kProcessDeadline))
            << world.diagnostics();
    }
    if (when == When::Stopped) {
        world.click(e2e::kLowerButton);
        // The signal must find the download already stopped, so the test waits until the transfer
        // has returned; otherwise this case could turn into the Downloading one.
        ASSERT_TRUE(world.waitForLog("] SyncDownload Return Code:", testsupport::kProcessDeadline))
            << world.diagnostics();
    }
    world.screenshot("before-sigterm");

    world.terminate();
    ASSERT_TRUE(world.waitForExit(30s)) << world.diagnostics();
    EXPECT_EQ(world.exitStatus(), 0);
    // The process is already gone here and the submit may be recorded after it, hence a wait and
    // not a single look.
    EXPECT_TRUE(world.waitForStatistic("13", testsupport::kProcessDeadline));
    // Gives a second submit the time to show up; without the pause the count of one could pass too
    // early.
    e2e::settle();
    EXPECT_EQ(testsupport::statisticsSubmits(world.statistics()), 1u);
    EXPECT_EQ(world.countInLog("] window close\n"), 1u) << world.launchLog();
    if (when == When::QuestionOpen) {
        EXPECT_EQ(world.countInLog("] installation not begun: the window closes\n"), 1u) << world.launchLog();
        EXPECT_EQ(Sandbox::readFile(info), olderInfo) << "the older application was touched";
        EXPECT_EQ(testsupport::statisticsCodes(world.statistics()), (std::vector<std::string>{"814", "815"}));
    } else {
        // A file shorter than the package shows that the run ended in the middle of the transfer
        // and not after it.
        EXPECT_LT(World::fileSize(world.temporaryFile()), World::fileSize(package));
    }
}

INSTANTIATE_TEST_SUITE_P(E2e, TerminationRoad,
                         ::testing::Values(TerminationCase{"WhileDownloading", When::Downloading},
                                           TerminationCase{"WhileStopped", When::Stopped},
                                           TerminationCase{"WhileTheCoverInstallQuestionIsOpen", When::QuestionOpen}),
                         testsupport::caseName);

namespace {
// The bundle's statistics tool, for one test, hangs for a minute on every record command
// (recording nothing); put back afterwards, the hung ones stopped.
class HungStatisticsTool {
public:
    // Changes the bundle in place: the real tool is moved aside and a script takes its name. The
    // bundle path is fixed at build time, so no other test may use the same bundle while this
    // object lives.
    explicit HungStatisticsTool(const World& world) : pids_(world.home() + "/../hung-statistics-pids") {
        fs::rename(tool_, real_);
        // With 14 as first argument the script notes its process id and becomes sleep. exec keeps
        // that id, so the destructor's kill reaches the sleep itself. Any other command, the
        // submit "13" among them, goes to the real tool with its arguments unchanged.
        Sandbox::writeFile(tool_, "#!/bin/sh\nif [ \"$1\" = 14 ]; then echo $$ >> '" + pids_ +
                                      "'; exec sleep 60; fi\nexec '" + real_ + "' \"$@\"\n");
        // Mode 755; without the execute bits the script could not be started in the tool's place.
        fs::permissions(tool_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    // Puts the real tool back first, replacing the script, so that later calls no longer hang, and
    // then kills the noted processes. The error code keeps rename from throwing out of a
    // destructor.
    ~HungStatisticsTool() {
        std::error_code ec;
        fs::rename(real_, tool_, ec);
        std::istringstream pids(Sandbox::readFile(pids_));
        // Only positive ids are signalled: kill takes 0 as the caller's whole process group and -1
        // as every process it may signal.
        for (int pid = 0; pids >> pid;)
            if (pid > 0) ::kill(pid, SIGKILL);
    }

private:
    // Members are initialised in the order of declaration and real_ is built from tool_, so tool_
    // must stay first.
    const std::string tool_ = std::string(LUMIDESK_E2E_BUNDLE_DIR) + "/Contents/MacOS/WebStatistics";
    const std::string real_ = tool_ + ".real";
    const std::string pids_;
};
}  // namespace

using OrdinaryMachineTest = testsupport::SandboxedTest;

TEST_F(OrdinaryMachineTest, AHungStatisticsToolNeitherHoldsTheWindowNorKeepsTheProcess) {
    World world(sandbox_, "hung-statistics-at-close");
    world.layOutRoot("10.15.1");
    const std::string package = World::package(e2e::DriverLoads::AtInstallation);
    ASSERT_TRUE(world.startPackageServer(package, World::slowThrottle(package))) << world.serverLog();
    world.writeChannel("Lumidesk.pkg");
    // In place before the launch, so that the first record command already meets the script.
    HungStatisticsTool hung(world);

    ASSERT_TRUE(world.launch());
    ASSERT_TRUE(world.clickStart());  // "814" hangs
    ASSERT_TRUE(
        testsupport::waitFor([&] { return World::fileSize(world.temporaryFile()) > 0; }, testsupport::kProcessDeadline))
        << world.diagnostics();

    world.closeMainWindow();
    // Nothing waits for the hung tool: the window and the process go at once, and the
    // submit is started beside the tool that still hangs.
    ASSERT_TRUE(world.waitForExit(5s)) << world.diagnostics();
    EXPECT_EQ(world.exitStatus(), 0);
    EXPECT_FALSE(world.mainWindowListed());
    // The script passes "13" on to the real tool, so the submit is recorded although the record
    // command before it still hangs.
    EXPECT_TRUE(world.waitForStatistic("13", testsupport::kProcessDeadline));
}
