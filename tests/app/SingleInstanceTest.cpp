// One downloader per user, with the real bundle as separate processes (offscreen): a
// later start only brings the running window forward, and a killed downloader's lock
// does not outlive it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "tests/support/CaseName.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::Sandbox;

namespace {
const char* const kSecondStartLine = "] The downloader is already running: its window was brought to the front\n";
const char* const kBroughtForwardLine = "] Another start of the downloader: window brought to the front\n";

template <class Base = ::testing::Test>
class SingleInstanceBase : public Base {
protected:
    std::unique_ptr<ChildProcess> start() {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{std::string(LUMIDESK_BUNDLE_DIR) + "/Contents/MacOS/LumideskDownloader"},
            std::map<std::string, std::string>{{"HOME", home()}, {"QT_QPA_PLATFORM", "offscreen"}});
    }
    virtual std::string home() const { return sandbox.home(); }
    std::vector<std::string> logFiles() const {
        std::vector<std::string> logs;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(home() + "/Documents", ec))
            logs.push_back(e.path().string());
        return logs;
    }
    // The running downloader's log holds the line (its log file exists once it has launched).
    bool waitForLogLine(const std::string& line) const {
        return testsupport::waitFor(
            [&] {
                for (const auto& log : logFiles())
                    if (Sandbox::readFile(log).find(line) != std::string::npos) return true;
                return false;
            },
            15s);
    }
    // Whether a process holds the per-user guard (a lock we cannot take ourselves).
    bool guardHeld() const {
        const std::string lock = home() + "/Library/Application Support/com.corvane.LumideskDownloader/instance.lock";
        int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    }
    bool waitUntilLaunched() const {
        return testsupport::waitFor([&] { return !logFiles().empty(); }, 15s);
    }
    Sandbox sandbox;
};
using SingleInstanceTest = SingleInstanceBase<>;

// A home at any depth: past about a hundred bytes its socket's path no longer fits a
// socket address.
struct HomeCase {
    const char* name;
    size_t depth;  // bytes of folders below the sandbox's home
};
void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.name; }

class ALaterStart : public SingleInstanceBase<::testing::TestWithParam<HomeCase>> {
protected:
    std::string home() const override {
        std::string h = sandbox.home();
        while (h.size() < sandbox.home().size() + GetParam().depth) h += "/deeper-and-deeper";
        return h;
    }
};
}  // namespace

TEST_P(ALaterStart, BringsTheRunningWindowForwardAndEndsWithStatusZero) {
    auto first = start();
    ASSERT_TRUE(waitUntilLaunched()) << first->output();

    auto second = start();
    ASSERT_TRUE(second->waitForExit(15s)) << second->output();
    EXPECT_EQ(second->exitStatus(), 0);
    EXPECT_NE(second->output().find(kSecondStartLine), std::string::npos) << second->output();
    EXPECT_TRUE(waitForLogLine(kBroughtForwardLine)) << first->output();
    EXPECT_EQ(logFiles().size(), 1u) << "the later start made a log file of its own";
    EXPECT_TRUE(first->running());
    EXPECT_TRUE(testsupport::statisticsLines(home()).empty());

    // Outside an installation SIGTERM is the application's quit.
    first->kill(SIGTERM);
    ASSERT_TRUE(first->waitForExit(15s)) << first->output();
    EXPECT_EQ(first->exitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(Homes, ALaterStart,
                         ::testing::Values(HomeCase{"Shallow", 0}, HomeCase{"DeeperThanASocketAddressHolds", 120}),
                         testsupport::caseName);

TEST_F(SingleInstanceTest, AKilledDownloaderDoesNotBlockTheNextStart) {
    auto killed = start();
    ASSERT_TRUE(waitUntilLaunched()) << killed->output();
    killed->kill(SIGKILL);
    ASSERT_TRUE(killed->waitForExit(10s));
    EXPECT_EQ(killed->exitStatus(), 128 + SIGKILL);
    EXPECT_FALSE(guardHeld()) << "the system did not release the killed one's lock";

    auto next = start();
    ASSERT_TRUE(testsupport::waitFor([&] { return guardHeld(); }, 15s)) << next->output();
    // The next one runs and holds the guard: a start after it is the later one.
    auto later = start();
    ASSERT_TRUE(later->waitForExit(20s)) << later->output();
    EXPECT_EQ(later->exitStatus(), 0);
    EXPECT_NE(later->output().find(kSecondStartLine), std::string::npos) << later->output() << next->output();
    EXPECT_TRUE(waitForLogLine(kBroughtForwardLine)) << next->output();
    EXPECT_TRUE(next->running()) << next->output();
}
