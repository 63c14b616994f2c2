// In the real window: the window manager's close while the installer runs waits for the
// installation, and later starts during the download and the installation only bring
// the running window to the front.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/E2eWorld.h"

using namespace std::chrono_literals;
using e2e::World;
using testsupport::Sandbox;
namespace fs = std::filesystem;

namespace {
// This line is looked for in the output of the later process, the next one in the log of the
// process already running. Together they show both ends of the hand-over.
const char* const kSecondStartLine = "] The downloader is already running: its window was brought to the front\n";
const char* const kBroughtForwardLine = "] Another start of the downloader: window brought to the front\n";
const char* const kStagingFolder = "/Library/Caches/com.corvane.LumideskDownloader";

// The root's installer waits until the test opens the gate (at most a minute), or until
// the test's folder is gone: a test that ended early leaves no installer behind.
class InstallerGate {
public:
    // The simulated root must be laid out before a gate is made: the rename throws if the
    // installer is not there yet. It must also happen before the downloader reaches the
    // installation, or the ungated tool would run.
    explicit InstallerGate(const World& world) : dir_(world.home() + "/..") {
        const std::string tool = world.root() + "/usr/sbin/installer";
        fs::rename(tool, tool + ".gated");
        Sandbox::writeFile(tool, "#!/bin/sh\ntouch '" + started() +
                                     "'\ni=0\n"
                                     "while [ ! -e '" +
                                     open() + "' ] && [ -d '" + dir_ +
                                     "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                                     "[ -e '" +
                                     open() + "' ] || exit 1\nexec '" + tool + ".gated' \"$@\"\n");
        // The script is a newly written file and does not take over the mode of the renamed tool,
        // so it needs its execute bits set here, 0755 in all.
        fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    // A failed ASSERT leaves the test early, and this still opens the gate. Opening it a second
    // time after an explicit release only rewrites an empty file.
    ~InstallerGate() { release(); }
    bool waitUntilReached() const {
        return testsupport::waitFor([&] { return Sandbox::exists(started()); }, 90s);
    }
    void release() const { Sandbox::writeFile(open(), ""); }

private:
    std::string started() const { return dir_ + "/installer-started"; }
    std::string open() const { return dir_ + "/installer-open"; }
    std::string dir_;
};
}  // namespace

using CloseAndSecondStartTest = testsupport::SandboxedTest;

TEST_F(CloseAndSecondStartTest, TheWindowManagersCloseDuringTheInstallationWaitsAndTheNewProductReplacesTheOld) {
    World world(sandbox_, "close-during-installation");
    // The product already installed is what makes the downloader ask the cover-install question
    // answered below.
    world.layOutRoot("10.15.1", "", {"--with-installed-app"});
    InstallerGate gate(world);
    const std::string package = World::package(e2e::DriverLoads::AtInstallation);
    ASSERT_TRUE(world.startPackageServer(package)) << world.serverLog();
    world.writeChannel("Lumidesk.pkg");

    ASSERT_TRUE(world.launch());
    ASSERT_TRUE(world.clickStart());
    const std::string question = world.waitForDialog(60s);
    ASSERT_FALSE(question.empty()) << "no cover-install question\n" << world.diagnostics();
    world.pressKey(question, "Return");  // 确定: keep the games
    ASSERT_TRUE(world.waitForNoDialog(10s)) << world.diagnostics();
    // The close has to arrive while the installer is held. Sent earlier, it would meet the
    // downloader in another state and test something else.
    ASSERT_TRUE(gate.waitUntilReached()) << world.diagnostics();

    world.closeMainWindow();
    ASSERT_TRUE(world.waitForLog("] window close waits for the installation\n", 10s)) << world.diagnostics();
    world.screenshot("close-waits-for-the-installation");
    EXPECT_TRUE(world.running());
    // The newline in the pattern matters: it matches only a plain close, not the "window close
    // waits for the installation" line that was just logged.
    EXPECT_EQ(world.countInLog("] window close\n"), 0u);

    gate.release();
    e2e::expectProductLaunched(world, package);
    // The staging folder must be gone from the simulated root after the installation, even though
    // a close was requested halfway.
    EXPECT_FALSE(fs::exists(world.root() + kStagingFolder));
    e2e::settle();
    const auto statistics = world.statistics();
    EXPECT_EQ(testsupport::statisticsCodes(statistics), (std::vector<std::string>{"814", "815", "817", "818", "826"}));
    EXPECT_EQ(testsupport::statisticsSubmits(statistics), 1u);
}

TEST_F(CloseAndSecondStartTest, LaterStartsDuringTheDownloadAndTheInstallationOnlyBringTheWindowForward) {
    World world(sandbox_, "second-start");
    world.layOutRoot("10.15.1");
    InstallerGate gate(world);
    const std::string package = World::package(e2e::DriverLoads::AtInstallation);
    // Slow enough that the later start comes while the transfer runs.
    ASSERT_TRUE(world.startPackageServer(package, std::max<long long>(World::fileSize(package) / 6, 1)))
        << world.serverLog();
    world.writeChannel("Lumidesk.pkg");

    ASSERT_TRUE(world.launch());
    ASSERT_TRUE(world.clickStart());
    // A first byte in the temporary file proves that the transfer has begun before the second
    // start is made.
    ASSERT_TRUE(testsupport::waitFor([&] { return World::fileSize(world.temporaryFile()) > 0; }, 30s))
        << world.diagnostics();
    // Minimizing first gives the later check its meaning: a window already in front would pass
    // without having been brought there.
    world.minimizeMainWindow();
    ASSERT_TRUE(testsupport::waitFor([&] { return !world.mainWindowInFront(); }, 10s));

    auto duringDownload = world.launchAgain();
    ASSERT_TRUE(duringDownload->waitForExit(20s)) << duringDownload->output();
    EXPECT_EQ(duringDownload->exitStatus(), 0);
    EXPECT_NE(duringDownload->output().find(kSecondStartLine), std::string::npos) << duringDownload->output();
    EXPECT_TRUE(world.waitForLog(kBroughtForwardLine, 10s)) << world.diagnostics();
    EXPECT_TRUE(testsupport::waitFor([&] { return world.mainWindowInFront(); }, 10s)) << "the window stayed hidden";
    // The file must still be short of the whole package here, or the start did not fall within the
    // download after all.
    EXPECT_LT(World::fileSize(world.temporaryFile()), World::fileSize(package)) << "the download was over already";
    world.screenshot("brought-forward-during-the-download");

    ASSERT_TRUE(gate.waitUntilReached()) << world.diagnostics();
    auto duringInstallation = world.launchAgain();
    ASSERT_TRUE(duringInstallation->waitForExit(20s)) << duringInstallation->output();
    EXPECT_EQ(duringInstallation->exitStatus(), 0);
    EXPECT_NE(duringInstallation->output().find(kSecondStartLine), std::string::npos);
    // The log keeps the line from the start during the download, so this one makes the count 2.
    // The window was not minimized again, so the log is the evidence this time.
    EXPECT_TRUE(testsupport::waitFor([&] { return world.countInLog(kBroughtForwardLine) == 2; }, 10s))
        << world.launchLog();

    gate.release();
    e2e::expectProductLaunched(world, package);
    e2e::settle();
    // One download, one installation: the later starts added nothing.
    const auto statistics = world.statistics();
    EXPECT_EQ(testsupport::statisticsCodes(statistics), (std::vector<std::string>{"814", "815", "817", "818", "826"}));
    EXPECT_EQ(testsupport::statisticsSubmits(statistics), 1u);
    // Without a newline this pattern matches both a plain close and a waiting one, so neither may
    // have been logged.
    EXPECT_EQ(world.countInLog("] window close"), 0u);
}
